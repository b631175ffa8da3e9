// On-disk engine: the open of a store that a crash left between a flush's sorted table and its
// header slot (the table lies unpublished behind the log, and the open searches it for frames
// before cutting it), beside a clean open of the same store. Tables of 2, 6 and 19 MiB, stored
// uncompressed, of rows whose values are little-endian integers, as rows of a typed table are:
// their zero bytes make frame headers that may decode and claim payloads of up to megabytes.
// Files live in a temporary directory under the working directory (a real disk, not tmpfs).
// Thread-safety: single-threaded.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/on_disk.h"
#include "storage-lsm/db/lsm_storage_backend.h"
#include "storage-lsm/env/posix_env.h"
#include "storage-lsm/log/container.h"

namespace {

using vuqra::LsmOptions;
using vuqra::LsmStorageBackend;
using Clock = std::chrono::steady_clock;

constexpr int kRowsPerCommit = 64;
constexpr size_t kIntsPerValue = 128;  // 1 KiB values
constexpr std::string_view kTree = "rows";

std::string row_value(uint64_t row) {
  std::string value(kIntsPerValue * 8, '\0');
  for (size_t i = 0; i < kIntsPerValue; ++i) {
    uint64_t v = (row * 131 + i * 7919) % 100'000;
    for (size_t b = 0; b < 8; ++b, v >>= 8) value[i * 8 + b] = static_cast<char>(v & 0xFF);
  }
  return value;
}

std::string row_key(uint64_t row) { return "row" + std::to_string(1'000'000'000 + row); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One store's file as a clean close left it, and as the crash left it.
struct Store {
  std::string clean;
  std::string crashed;
  uint64_t table_bytes = 0;
};

LsmOptions options_for(uint64_t mib) {
  return LsmOptions{.memtable_flush_bytes = mib << 20, .compression = false};
}

// A store whose one flush wrote a table of about `mib` MiB, its last write.
const Store& store_of(uint64_t mib) {
  static std::map<uint64_t, Store> built;
  if (auto it = built.find(mib); it != built.end()) return it->second;
  vuqra::bench::ScratchDir dir(".", "crashed_flush_bench");
  const std::string path = dir.file("store.vuqra");
  Store store;
  {
    auto backend = LsmStorageBackend::open_with_options(path, options_for(mib)).value();
    // The commit that fills the memtable flushes it: nothing is written behind the table then.
    for (uint64_t row = 0; backend->snapshot()->sstables.empty();) {
      vuqra::LsmWriteTx tx = backend->begin_write().value();
      for (int r = 0; r < kRowsPerCommit; ++r, ++row) tx.put(kTree, row_key(row), row_value(row));
      if (!std::move(tx).commit().ok()) throw std::runtime_error("commit failed");
    }
    store.table_bytes = backend->snapshot()->sstables.front()->length;
  }
  store.clean = read_file(path);
  // The header as it was before the flush: the store's first slot, the flush's never written.
  auto file = vuqra::PosixEnv::instance().open(path, {}).value();
  const vuqra::HeaderSlot published = vuqra::container::read_header(*file).value().value();
  if (published.slot != 1) throw std::runtime_error("the flush did not publish slot B");
  store.crashed = store.clean;
  std::fill_n(store.crashed.begin() + vuqra::kSlotBytes, vuqra::kSlotBytes, '\0');
  return built.emplace(mib, std::move(store)).first->second;
}

void open_timed(benchmark::State& state, bool crashed) {
  const uint64_t mib = static_cast<uint64_t>(state.range(0));
  const Store& store = store_of(mib);
  vuqra::bench::ScratchDir dir(".", "crashed_flush_bench");
  const std::string path = dir.file("store.vuqra");
  for (auto _ : state) {
    // An open cuts the tail it took for torn: each one starts from the file as the crash left it.
    write_file(path, crashed ? store.crashed : store.clean);
    const auto start = Clock::now();
    auto backend = LsmStorageBackend::open_with_options(path, options_for(mib));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!backend.ok()) state.SkipWithError(backend.error().to_string().c_str());
  }
  state.counters["table_MiB"] = static_cast<double>(store.table_bytes) / (1 << 20);
}

void BM_CleanOpen(benchmark::State& state) { open_timed(state, false); }
void BM_OpenAfterCrashBeforeFlushPublished(benchmark::State& state) { open_timed(state, true); }

BENCHMARK(BM_CleanOpen)->Arg(2)->Arg(6)->Arg(19)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAfterCrashBeforeFlushPublished)
    ->Arg(2)
    ->Arg(6)
    ->Arg(19)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
