// What a host does around each call of the exported C ABI in the benchmarks (encode the
// arguments, check the status, decode and free the result), and the per-call timing that sets
// the C ABI beside the core level. Stateless helpers; single-threaded use.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ffi/convert/value_encoding.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/generated/vuqra_ffi.h"
#include "ffi/runtime/boundary_reader.h"
#include "ffi/runtime/boundary_writer.h"

namespace vuqra::ffi::bench_host {

using Clock = std::chrono::steady_clock;

inline void check(bool ok) {
  if (!ok) std::abort();
}

inline CallStatus fresh_status() { return CallStatus{0, ByteBuffer{0, 0, nullptr}}; }

// Requires success; a failure's text (printable bytes shown) ends the run with an exception.
inline void must_ok(const CallStatus& s, std::string_view what) {
  if (s.code == 0) return;
  std::string detail;
  for (uint64_t i = 0; i < s.error_buf.len; ++i) {
    const auto c = static_cast<char>(s.error_buf.data[i]);
    detail += c >= ' ' && c <= '~' ? c : '.';
  }
  throw std::runtime_error(fmt::format("{}: status {}: {}", what, s.code, detail));
}

template <typename T>
ByteBuffer encode(const CppOf<T>& value) {
  BoundaryWriter w;
  Codec<T>::write(w, value);
  return std::move(w).finish().release();
}

// A top-level string argument: its bytes alone.
inline ByteBuffer text(std::string_view s) {
  BoundaryWriter w;
  w.put_raw(s);
  return std::move(w).finish().release();
}

// Decodes a result and frees its buffer, as a host must.
template <typename T>
CppOf<T> decode(ByteBuffer buf) {
  BoundaryReader r(std::span<const uint8_t>(buf.data, buf.len));
  auto value = Codec<T>::read(r);
  check(value.ok());
  CallStatus s = fresh_status();
  ffi_vuqra_ffi_buffer_free(buf, &s);
  return std::move(*value);
}

// Reads a result in place, as a C host reads one: numbers by value, text and bytes as views into
// the result's buffer (valid until it is freed), nothing allocated. A result that runs short
// aborts the benchmark.
class InPlaceReader {
 public:
  explicit InPlaceReader(const ByteBuffer& buf) : at_(buf.data), end_(buf.data + buf.len) {}

  template <std::integral I>
  I integer() {
    check(static_cast<size_t>(end_ - at_) >= sizeof(I));
    std::make_unsigned_t<I> v = 0;
    for (size_t i = 0; i < sizeof(I); ++i) v = static_cast<decltype(v)>((v << 8) | at_[i]);
    at_ += sizeof(I);
    return static_cast<I>(v);
  }
  double f64() { return std::bit_cast<double>(integer<uint64_t>()); }
  size_t length() {
    const int32_t n = integer<int32_t>();
    check(n >= 0);
    return static_cast<size_t>(n);
  }
  std::string_view bytes(size_t n) {
    check(static_cast<size_t>(end_ - at_) >= n);
    const std::string_view out(reinterpret_cast<const char*>(at_), n);
    at_ += n;
    return out;
  }
  std::string_view string() { return bytes(length()); }
  bool at_end() const { return at_ == end_; }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
};

// A scalar FfiPropValue read in place.
struct ScalarView {
  int32_t tag = 0;         // the wire tag (kPropValueTag)
  int64_t integer = 0;     // Int, Timestamp; Bool as 0 or 1
  double number = 0;       // Float
  std::string_view bytes;  // Str, Bytes; Uuid's 16 bytes
};

// Aborts on a list or a map, which no benchmarked result holds.
inline ScalarView read_scalar(InPlaceReader& r) {
  using F = FfiPropValue;
  ScalarView v;
  v.tag = r.integer<int32_t>();
  switch (v.tag) {
    case kPropValueTag<F::Null>:
      break;
    case kPropValueTag<F::Int>:
    case kPropValueTag<F::Timestamp>:
      v.integer = r.integer<int64_t>();
      break;
    case kPropValueTag<F::Bool>:
      v.integer = r.integer<uint8_t>();
      break;
    case kPropValueTag<F::Float>:
      v.number = r.f64();
      break;
    case kPropValueTag<F::Str>:
    case kPropValueTag<F::Bytes>:
      v.bytes = r.string();
      break;
    case kPropValueTag<F::Uuid>:
      v.bytes = r.bytes(2 * sizeof(uint64_t));
      break;
    default:
      check(false);
  }
  return v;
}

// Calls visit(column, value) for an FfiRow's primary key (column "") and each of its columns.
template <typename Visit>
void read_row(InPlaceReader& r, Visit&& visit) {
  visit(std::string_view(), read_scalar(r));
  for (size_t n = r.length(); n > 0; --n) {
    const std::string_view column = r.string();
    visit(column, read_scalar(r));
  }
}

// An Optional<FfiRow> result read in place, then freed: whether it held a row.
template <typename Visit>
bool read_optional_row(ByteBuffer buf, Visit&& visit) {
  InPlaceReader r(buf);
  const bool present = r.integer<uint8_t>() == 1;
  if (present) read_row(r, visit);
  check(r.at_end());
  CallStatus s = fresh_status();
  ffi_vuqra_ffi_buffer_free(buf, &s);
  return present;
}

// A Sequence<FfiRow> result read in place, then freed: its number of rows.
template <typename Visit>
size_t read_rows(ByteBuffer buf, Visit&& visit) {
  InPlaceReader r(buf);
  const size_t count = r.length();
  for (size_t i = 0; i < count; ++i) read_row(r, visit);
  check(r.at_end());
  CallStatus s = fresh_status();
  ffi_vuqra_ffi_buffer_free(buf, &s);
  return count;
}

// A Sequence<FfiPropValue> result of scalars (keys) read in place, then freed: its count.
inline size_t read_scalars(ByteBuffer buf) {
  InPlaceReader r(buf);
  const size_t count = r.length();
  for (size_t i = 0; i < count; ++i) read_scalar(r);
  check(r.at_end());
  CallStatus s = fresh_status();
  ffi_vuqra_ffi_buffer_free(buf, &s);
  return count;
}

struct Percentiles {
  double p50_us = 0;
  double p99_us = 0;
};

inline double micros_of(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

inline Percentiles percentiles(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  const auto at = [&](double q) { return us[static_cast<size_t>(q * (us.size() - 1))]; };
  return Percentiles{at(0.50), at(0.99)};
}

// Runs `core(i)` and `abi(i)` in turn `n` times, timing each call alone, and prints one row of
// both levels' p50 and p99 with the name padded to `name_width`: the two levels share the
// machine's moments, so their ratio holds on a busy machine.
template <typename Core, typename Abi>
void compare(int name_width, const std::string& name, int n, Core&& core, Abi&& abi) {
  std::vector<double> core_us;
  std::vector<double> abi_us;
  core_us.reserve(static_cast<size_t>(n));
  abi_us.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto start = Clock::now();
    core(i);
    core_us.push_back(micros_of(Clock::now() - start));
    start = Clock::now();
    abi(i);
    abi_us.push_back(micros_of(Clock::now() - start));
  }
  const Percentiles c = percentiles(std::move(core_us));
  const Percentiles a = percentiles(std::move(abi_us));
  fmt::print("{:<{}} {:>11.1f} {:>11.1f} {:>11.1f} {:>11.1f} {:>+8.0f}%\n", name, name_width,
             c.p50_us, c.p99_us, a.p50_us, a.p99_us, (a.p50_us / c.p50_us - 1) * 100);
}

}  // namespace vuqra::ffi::bench_host
