// What a host does around each call of the exported C ABI in the benchmarks (encode the
// arguments, check the status, decode and free the result), and the per-call timing that sets
// the C ABI beside the core level. Stateless helpers; single-threaded use.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ffi/boundary_reader.h"
#include "ffi/boundary_writer.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/generated/vuqra_ffi.h"

namespace vuqra::ffi::bench_host {

using Clock = std::chrono::steady_clock;

inline void check(bool ok) {
  if (!ok) std::abort();
}

inline CallStatus fresh_status() { return CallStatus{0, ByteBuffer{0, 0, nullptr}}; }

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
