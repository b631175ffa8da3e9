// Lifting top-level arguments from the forms they are passed in, and lowering results into the
// forms they are returned in. Numbers travel by value, bool as one signed byte, objects as
// handles; every other type in a ByteBuffer holding exactly one encoded value, except a top-level
// string, which is its UTF-8 bytes alone.
// Thread-safety: stateless.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "ffi/runtime/codec.h"
#include "ffi/runtime/encoded.h"
#include "ffi/runtime/handle.h"
#include "ffi/runtime/owned_buffer.h"

namespace vuqra::ffi {

// Tag of an object type returned by a constructor or method.
template <ExportedObject T>
struct Object {};

// An argument that failed to decode: reported as "Failed to convert arg '{}':\n{}".
struct LiftFailure {
  std::string_view arg;  // the argument's interface name (a literal of the generated code)
  std::string message;
};

// The text of a decoding failure, UTF-8 validation included ("invalid utf-8 sequence ..."), for
// a top-level string, which is taken whole.
LiftResult<std::string> lift_text(std::span<const uint8_t> bytes);

// Lifts a buffer argument of interface type T: a top-level string whole, anything else as one
// encoded value with nothing left over.
template <typename T>
LiftResult<CppOf<T>> lift_buffer(const OwnedBuffer& buf) {
  if (auto fault = buf.fault()) return LiftError{std::string(*fault)};
  if constexpr (std::is_same_v<T, String>) {
    return lift_text(buf.bytes());
  } else {
    BoundaryReader reader(buf.bytes());
    auto value = Codec<T>::read(reader);
    if (!value.ok()) return value;
    auto done = reader.finish();
    if (!done.ok()) return std::move(done).error();
    return value;
  }
}

// Lifts a bool argument: 0 or 1.
LiftResult<bool> lift_bool(int8_t byte);

// Lowering of results, by interface type T.
template <typename T>
struct Lower {
  using Abi = ByteBuffer;
  static ByteBuffer lower(const CppOf<T>& value) {
    BoundaryWriter writer;
    Codec<T>::write(writer, value);
    return std::move(writer).finish().release();
  }
  static ByteBuffer lower(Encoded<T>&& value) { return std::move(value).take().release(); }
};

template <>
struct Lower<String> {
  using Abi = ByteBuffer;
  static ByteBuffer lower(const std::string& text);
};

template <>
struct Lower<bool> {
  using Abi = int8_t;
  static int8_t lower(bool value) { return value ? 1 : 0; }
};

template <typename T>
requires std::is_arithmetic_v<T> &&(!std::is_same_v<T, bool>)struct Lower<T> {
  using Abi = T;
  static T lower(T value) { return value; }
};

template <ExportedObject T>
struct Lower<Object<T>> {
  using Abi = uint64_t;
  static uint64_t lower(std::unique_ptr<T> object) { return into_handle(std::move(object)); }
};

template <typename T, typename V>
typename Lower<T>::Abi lower_value(V&& value) {
  return Lower<T>::lower(std::forward<V>(value));
}

}  // namespace vuqra::ffi
