/*
 * Builds the float, boolean, text and byte-run readers on the header's integer(), length(), take()
 * and string_into(), and keeps the error-text builders out of the inlined hot paths. Each reader
 * passes on the first failure it meets. A failure does not rewind: byte_string() has already
 * consumed its length when take() refuses the bytes.
 */
#include "ffi/runtime/boundary_reader.h"

#include <fmt/format.h>

#include <cstring>

#include "core/utf8.h"
#include "core/value.h"

namespace vuqra::ffi {
LiftError BoundaryReader::short_of(size_t needed) const {
  return LiftError{
      fmt::format("not enough bytes remaining in buffer ({} < {})", remaining(), needed)};
}

LiftResult<float> BoundaryReader::f32() {
  auto bits = integer<uint32_t>();
  if (!bits.ok()) return std::move(bits).error();
  return std::bit_cast<float>(*bits);
}

LiftResult<double> BoundaryReader::f64() {
  auto bits = integer<uint64_t>();
  if (!bits.ok()) return std::move(bits).error();
  return std::bit_cast<double>(*bits);
}

LiftResult<bool> BoundaryReader::boolean() {
  auto b = integer<uint8_t>();
  if (!b.ok()) return std::move(b).error();
  if (*b > 1) return LiftError{"unexpected byte for Boolean"};
  return *b == 1;
}

LiftResult<std::string> BoundaryReader::byte_string() {
  auto n = length();
  if (!n.ok()) return std::move(n).error();
  // take() checks the declared length against the remaining bytes before the string is built, so a
  // false length cannot cause a large allocation.
  auto bytes = take(*n);
  if (!bytes.ok()) return std::move(bytes).error();
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

LiftResult<std::string> BoundaryReader::string() {
  std::string text;
  auto done = string_into(text);
  if (!done.ok()) return std::move(done).error();
  return text;
}

std::optional<LiftError> BoundaryReader::utf8_fault(std::string_view text) {
  if (auto bad = validate_utf8(text)) return LiftError{bad->message()};
  return std::nullopt;
}

Expected<void, LiftError> BoundaryReader::finish() const {
  if (remaining() != 0) {
    return LiftError{
        fmt::format("junk data left in buffer after lifting (count: {})", remaining())};
  }
  return {};
}

Expected<void, LiftError> BoundaryReader::enter(std::string_view type_name) {
  // Tested before the increment, so a refused enter leaves depth_ unchanged and must not be paired
  // with leave().
  if (depth_ >= kMaxValueDepth) {
    return LiftError{fmt::format("{} nests deeper than {} levels", type_name, kMaxValueDepth)};
  }
  ++depth_;
  return {};
}

}  // namespace vuqra::ffi
