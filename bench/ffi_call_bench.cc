// The cost of one trivial call through the C ABI, as a host pays it: the entry points of
// libvuqra_ffi.so called through the dynamic linker, with a fresh clone of the handle per call
// (the call consumes the reference it is given).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "ffi/generated/vuqra_ffi.h"

namespace {

uint64_t new_engine() {
  CallStatus status{};
  uint64_t engine = vuqra_ffi_fn_constructor_vuqraengine_in_memory(&status);
  if (status.code != 0) std::abort();
  return engine;
}

// clone + is_closed: what every host call costs.
void BM_IsClosed(benchmark::State& state) {
  uint64_t engine = new_engine();
  CallStatus status{};
  for (auto _ : state) {
    uint64_t ref = vuqra_ffi_fn_clone_vuqraengine(engine, &status);
    benchmark::DoNotOptimize(vuqra_ffi_fn_method_vuqraengine_is_closed(ref, &status));
  }
  vuqra_ffi_fn_free_vuqraengine(engine, &status);
}
BENCHMARK(BM_IsClosed);

// The same call from several host threads on one engine (reference count and read lock shared).
void BM_IsClosedShared(benchmark::State& state) {
  static uint64_t engine = 0;
  if (state.thread_index() == 0) engine = new_engine();
  CallStatus status{};
  for (auto _ : state) {
    uint64_t ref = vuqra_ffi_fn_clone_vuqraengine(engine, &status);
    benchmark::DoNotOptimize(vuqra_ffi_fn_method_vuqraengine_is_closed(ref, &status));
  }
  if (state.thread_index() == 0) vuqra_ffi_fn_free_vuqraengine(engine, &status);
}
BENCHMARK(BM_IsClosedShared)->Threads(1)->Threads(4);

// The contract version: an entry point without a frame, the floor of a call.
void BM_ContractVersion(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ffi_vuqra_ffi_contract_version());
}
BENCHMARK(BM_ContractVersion);

}  // namespace
