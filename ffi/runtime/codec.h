// Codec<T>: reading and writing one interface type in the boundary encoding. T is a C++ number
// type for the numbers and bool, one of the tags below for the built-in compound types, or a
// generated record, enum or error type (whose codecs ffi/generated/ffi_types.h declares).
// Codec<T>::Cpp is the C++ type the value has inside the library; Codec<T>::kMinBytes the fewest
// bytes any value of T takes encoded, which bounds what a decoder reserves for a declared count.
// Numbers, strings, sequences, optionals and records also read into an existing value
// (decode_into).
// Thread-safety: stateless.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/expected.h"
#include "ffi/runtime/boundary_reader.h"
#include "ffi/runtime/boundary_writer.h"
#include "ffi/runtime/ffi_map.h"

namespace vuqra::ffi {

// Tags of the built-in interface types that have no C++ type of their own.
struct String {};      // UTF-8 text -> std::string
struct ByteString {};  // bytes (a sequence of u8) -> std::string of raw bytes
template <typename T>
struct Optional {};  // -> std::optional
template <typename T>
struct Sequence {};  // -> std::vector
template <typename T>
struct StringMap {};  // map<string, T> -> FfiMap

template <typename T>
struct Codec;

// The i32 length of a string or byte run, the count of a sequence or map.
inline constexpr size_t kLengthBytes = 4;

template <typename T>
using CppOf = typename Codec<T>::Cpp;

// Codecs that can read into an existing value (strings, sequences, optionals, records): a record
// read field by field into its place spares the temporaries and moves of read(), which matters
// for long lists of small records.
template <typename T>
concept ReadsInPlace = requires(BoundaryReader& r, CppOf<T>& out) {
  { Codec<T>::read_into(r, out) } -> std::same_as<Expected<void, LiftError>>;
};

// Reads one value of T into `out`; after a failure `out` holds a partial value.
template <typename T>
Expected<void, LiftError> decode_into(BoundaryReader& r, CppOf<T>& out) {
  if constexpr (ReadsInPlace<T>) {
    return Codec<T>::read_into(r, out);
  } else {
    auto value = Codec<T>::read(r);
    if (!value.ok()) return std::move(value).error();
    out = std::move(*value);
    return {};
  }
}

// FlatCodec<T>, for a type whose every value is a bounded run of numbers and flag bytes (numbers,
// booleans, optionals of them, records of only those): kMaxBytes, the most bytes a value takes,
// and read(cursor, out), which reads one value through a FlatCursor with no check per field. A
// sequence of such values reads each one that way while kMaxBytes remain (Codec<Sequence<T>>).
// Types that are not flat leave it undefined.
template <typename T>
struct FlatCodec;

template <typename T>
concept Flat = requires(FlatCursor& c, CppOf<T>& out) {
  { FlatCodec<T>::kMaxBytes } -> std::convertible_to<size_t>;
  FlatCodec<T>::read(c, out);
};

template <std::integral I>
requires(!std::same_as<I, bool>) struct FlatCodec<I> {
  static constexpr size_t kMaxBytes = sizeof(I);
  static void read(FlatCursor& c, I& out) { out = c.integer<I>(); }
};

template <>
struct FlatCodec<bool> {
  static constexpr size_t kMaxBytes = 1;
  static void read(FlatCursor& c, bool& out) { out = c.flag(); }
};

template <>
struct FlatCodec<float> {
  static constexpr size_t kMaxBytes = 4;
  static void read(FlatCursor& c, float& out) { out = c.f32(); }
};

template <>
struct FlatCodec<double> {
  static constexpr size_t kMaxBytes = 8;
  static void read(FlatCursor& c, double& out) { out = c.f64(); }
};

template <Flat T>
struct FlatCodec<Optional<T>> {
  static constexpr size_t kMaxBytes = 1 + FlatCodec<T>::kMaxBytes;
  static void read(FlatCursor& c, std::optional<CppOf<T>>& out) {
    if (c.flag()) {
      FlatCodec<T>::read(c, out.emplace());
    } else {
      out.reset();
    }
  }
};

template <std::integral I>
requires(!std::same_as<I, bool>) struct Codec<I> {
  using Cpp = I;
  static constexpr size_t kMinBytes = sizeof(I);
  static LiftResult<I> read(BoundaryReader& r) { return r.integer<I>(); }
  static Expected<void, LiftError> read_into(BoundaryReader& r, I& out) {
    return r.integer_into(out);
  }
  static void write(BoundaryWriter& w, I v) { w.put_int(v); }
};

template <>
struct Codec<bool> {
  using Cpp = bool;
  static constexpr size_t kMinBytes = 1;
  static LiftResult<bool> read(BoundaryReader& r) { return r.boolean(); }
  static void write(BoundaryWriter& w, bool v) { w.put_bool(v); }
};

template <>
struct Codec<float> {
  using Cpp = float;
  static constexpr size_t kMinBytes = 4;
  static LiftResult<float> read(BoundaryReader& r) { return r.f32(); }
  static void write(BoundaryWriter& w, float v) { w.put_f32(v); }
};

template <>
struct Codec<double> {
  using Cpp = double;
  static constexpr size_t kMinBytes = 8;
  static LiftResult<double> read(BoundaryReader& r) { return r.f64(); }
  static void write(BoundaryWriter& w, double v) { w.put_f64(v); }
};

template <>
struct Codec<String> {
  using Cpp = std::string;
  static constexpr size_t kMinBytes = kLengthBytes;
  static LiftResult<std::string> read(BoundaryReader& r) { return r.string(); }
  static Expected<void, LiftError> read_into(BoundaryReader& r, std::string& out) {
    return r.string_into(out);
  }
  static void write(BoundaryWriter& w, const std::string& v) { w.put_string(v); }
};

template <>
struct Codec<ByteString> {
  using Cpp = std::string;
  static constexpr size_t kMinBytes = kLengthBytes;
  static LiftResult<std::string> read(BoundaryReader& r) { return r.byte_string(); }
  static void write(BoundaryWriter& w, const std::string& v) { w.put_string(v); }
};

template <typename T>
struct Codec<Optional<T>> {
  using Cpp = std::optional<CppOf<T>>;
  static constexpr size_t kMinBytes = 1;  // the tag of an absent value
  static LiftResult<Cpp> read(BoundaryReader& r) {
    Cpp out;
    auto done = read_into(r, out);
    if (!done.ok()) return std::move(done).error();
    return out;
  }
  static Expected<void, LiftError> read_into(BoundaryReader& r, Cpp& out) {
    auto present = r.option_tag();
    if (!present.ok()) return std::move(present).error();
    if (!*present) {
      out.reset();
      return {};
    }
    if constexpr (std::is_default_constructible_v<CppOf<T>>) {
      return decode_into<T>(r, out.emplace());
    } else {
      auto value = Codec<T>::read(r);
      if (!value.ok()) return std::move(value).error();
      out.emplace(std::move(*value));
      return {};
    }
  }
  static void write(BoundaryWriter& w, const Cpp& v) {
    w.put_bool(v.has_value());
    if (v) Codec<T>::write(w, *v);
  }
};

template <typename T>
struct Codec<Sequence<T>> {
  using Cpp = std::vector<CppOf<T>>;
  static constexpr size_t kMinBytes = kLengthBytes;
  static LiftResult<Cpp> read(BoundaryReader& r) {
    Cpp out;
    auto done = read_into(r, out);
    if (!done.ok()) return std::move(done).error();
    return out;
  }
  static Expected<void, LiftError> read_into(BoundaryReader& r, Cpp& out) {
    auto count = r.length();
    if (!count.ok()) return std::move(count).error();
    out.clear();
    out.reserve(r.reserve_cap<CppOf<T>>(*count, Codec<T>::kMinBytes));
    size_t i = 0;
    if constexpr (Flat<T> && !std::is_same_v<CppOf<T>, bool>) {
      // While a whole item's bytes remain, an item is read without a check per field. The last
      // few items, and one whose flag byte is out of range, are left to the checked reads below,
      // so malformed input fails with the same text at the same item.
      FlatCursor c = r.flat_cursor();
      for (; i < *count && c.remaining() >= FlatCodec<T>::kMaxBytes; ++i) {
        const uint8_t* const item = c.at();
        FlatCodec<T>::read(c, out.emplace_back());
        if (c.bad()) {
          out.pop_back();
          c.rewind(item);
          break;
        }
      }
      r.consume(c);
    }
    for (; i < *count; ++i) {
      // Items are read in their place; std::vector<bool> has no place to read into.
      if constexpr (std::is_default_constructible_v<CppOf<T>> && !std::is_same_v<CppOf<T>, bool>) {
        auto done = decode_into<T>(r, out.emplace_back());
        if (!done.ok()) return done;
      } else {
        auto item = Codec<T>::read(r);
        if (!item.ok()) return std::move(item).error();
        out.push_back(std::move(*item));
      }
    }
    return {};
  }
  static void write(BoundaryWriter& w, const Cpp& v) {
    w.put_length(v.size());
    for (const auto& item : v) Codec<T>::write(w, item);
  }
};

template <typename T>
struct Codec<StringMap<T>> {
  using Cpp = FfiMap<CppOf<T>>;
  static constexpr size_t kMinBytes = kLengthBytes;
  static LiftResult<Cpp> read(BoundaryReader& r) {
    auto count = r.length();
    if (!count.ok()) return std::move(count).error();
    std::vector<std::string> keys;
    std::vector<CppOf<T>> values;
    // A pair's key and value are reserved together, as one item.
    struct Pair {
      std::string key;
      CppOf<T> value;
    };
    const size_t reserved = r.reserve_cap<Pair>(*count, kLengthBytes + Codec<T>::kMinBytes);
    keys.reserve(reserved);
    values.reserve(reserved);
    for (size_t i = 0; i < *count; ++i) {
      auto key = r.string_into(keys.emplace_back());
      if (!key.ok()) return std::move(key).error();
      auto value = decode_into<T>(r, values.emplace_back());
      if (!value.ok()) return std::move(value).error();
    }
    return Cpp::from_entries(std::move(keys), std::move(values));
  }
  static void write(BoundaryWriter& w, const Cpp& v) {
    w.put_length(v.size());
    for (const auto& [key, value] : v) {
      w.put_string(key);
      Codec<T>::write(w, value);
    }
  }
};

}  // namespace vuqra::ffi
