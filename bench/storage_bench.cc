// In-memory engine costs: single-row commits at growing tree sizes (must stay nearly flat),
// snapshot point reads and 100-key scans, one 100k-put transaction and the memory of 1M small
// keys, each beside std::map doing the same work as the floor.
// Thread-safety: single-threaded; the allocation counters below assume so.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "storage-mem/mem_storage.h"

// Live heap bytes (usable size plus an 8-byte chunk header per block) and their peak, counted
// only while a memory benchmark runs (so the timed benchmarks pay nothing). The benchmark runs
// on one thread and frees, while counting, only blocks it made while counting.
namespace {
bool g_counting = false;
int64_t g_live_bytes = 0;
int64_t g_peak_bytes = 0;

int64_t block_bytes(void* p) { return static_cast<int64_t>(malloc_usable_size(p) + 8); }

void* counted_malloc(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (g_counting) {
    g_live_bytes += block_bytes(p);
    g_peak_bytes = std::max(g_peak_bytes, g_live_bytes);
  }
  return p;
}

void counted_free(void* p) {
  if (p == nullptr) return;
  if (g_counting) g_live_bytes -= block_bytes(p);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return counted_malloc(size); }
void* operator new[](std::size_t size) { return counted_malloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace vuqra {
namespace {

constexpr std::string_view kTree = "rows";
constexpr uint64_t kKeyStride = 1000;  // stored keys are i * kKeyStride, so new keys fit between

// An 8-byte big-endian key, as row keys are.
std::string key_of(uint64_t n) {
  std::string key(8, '\0');
  for (int i = 7; i >= 0; --i, n >>= 8) key[static_cast<size_t>(i)] = static_cast<char>(n & 0xff);
  return key;
}

std::string value_of(uint64_t n) { return "value-" + std::to_string(n % 1000000000); }

// One engine per size, loaded once and shared by the benchmarks that only read or that leave
// the size as they found it.
std::shared_ptr<MemoryStorageBackend> loaded_engine(uint64_t keys) {
  static std::map<uint64_t, std::shared_ptr<MemoryStorageBackend>> engines;
  auto& engine = engines[keys];
  if (!engine) {
    engine = std::make_shared<MemoryStorageBackend>();
    constexpr uint64_t kBatch = 100000;
    for (uint64_t start = 0; start < keys; start += kBatch) {
      MemWriteTx tx = std::move(engine->begin_write()).value();
      for (uint64_t i = start; i < std::min(keys, start + kBatch); ++i) {
        tx.put(kTree, key_of(i * kKeyStride), value_of(i));
      }
      (void)std::move(tx).commit();
    }
  }
  return engine;
}

std::map<std::string, std::string>& loaded_map(uint64_t keys) {
  static std::map<uint64_t, std::map<std::string, std::string>> maps;
  auto& map = maps[keys];
  if (map.empty()) {
    for (uint64_t i = 0; i < keys; ++i) map.emplace(key_of(i * kKeyStride), value_of(i));
  }
  return map;
}

// Single-row commits: each commit inserts one random new key or deletes the one inserted by
// the commit before, so the tree stays at its size however many iterations run.
double g_commit_ns_at_10k = 0;

void BM_SingleRowCommit(benchmark::State& state) {
  uint64_t keys = static_cast<uint64_t>(state.range(0));
  std::shared_ptr<MemoryStorageBackend> engine = loaded_engine(keys);
  std::mt19937_64 rng(1);
  std::string inserted;
  int64_t commits = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    MemWriteTx tx = std::move(engine->begin_write()).value();
    if (inserted.empty()) {
      inserted = key_of(rng() % (keys * kKeyStride) | 1);  // odd: never a stored key
      tx.put(kTree, inserted, "new row value");
    } else {
      tx.del(kTree, std::exchange(inserted, std::string()));
    }
    benchmark::DoNotOptimize(std::move(tx).commit());
    ++commits;
  }
  double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(commits);
  if (keys == 10000) g_commit_ns_at_10k = ns;
  if (!inserted.empty()) {  // leave the engine as loaded
    MemWriteTx tx = std::move(engine->begin_write()).value();
    tx.del(kTree, inserted);
    (void)std::move(tx).commit();
  }
  if (g_commit_ns_at_10k > 0) state.counters["x_vs_10k"] = ns / g_commit_ns_at_10k;
}
BENCHMARK(BM_SingleRowCommit)->Arg(10000)->Arg(100000)->Arg(1000000);

// The floor: the same insert/erase alternation on a std::map of the same size.
void BM_StdMapInsertErase(benchmark::State& state) {
  uint64_t keys = static_cast<uint64_t>(state.range(0));
  auto& map = loaded_map(keys);
  std::mt19937_64 rng(1);
  std::string inserted;
  for (auto _ : state) {
    if (inserted.empty()) {
      inserted = key_of(rng() % (keys * kKeyStride) | 1);
      map.emplace(inserted, "new row value");
    } else {
      map.erase(std::exchange(inserted, std::string()));
    }
  }
  if (!inserted.empty()) map.erase(inserted);
}
BENCHMARK(BM_StdMapInsertErase)->Arg(10000)->Arg(100000)->Arg(1000000);

void BM_PointRead(benchmark::State& state) {
  uint64_t keys = static_cast<uint64_t>(state.range(0));
  MemReadTx tx = std::move(loaded_engine(keys)->begin_read()).value();
  std::mt19937_64 rng(2);
  for (auto _ : state) {
    auto value = tx.get(kTree, key_of((rng() % keys) * kKeyStride));
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_PointRead)->Arg(1000000);

// Point reads of dense row keys as tables store them (a tag byte, then the id's 8 big-endian
// bytes, so neighbouring keys share their first 8 bytes), values lent in place: the cost of one
// descent. 100k rows stay in the caches' reach, 1M do not.
std::string row_key_of(uint64_t id) {
  constexpr char kIntTag = 0x02;
  return kIntTag + key_of(id);
}

void BM_PointReadDenseRowKeys(benchmark::State& state) {
  const uint64_t rows = static_cast<uint64_t>(state.range(0));
  constexpr std::string_view kRowTree = "dense-rows";
  static std::map<uint64_t, std::shared_ptr<MemoryStorageBackend>> engines;
  auto& engine = engines[rows];
  if (!engine) {
    engine = std::make_shared<MemoryStorageBackend>();
    MemWriteTx tx = std::move(engine->begin_write()).value();
    const std::string row(60, 'r');
    for (uint64_t id = 1; id <= rows; ++id) tx.put(kRowTree, row_key_of(id), row);
    (void)std::move(tx).commit();
  }
  std::vector<std::string> probes;
  std::mt19937_64 rng(5);
  for (int i = 0; i < 4096; ++i) probes.push_back(row_key_of(rng() % rows + 1));
  MemReadTx tx = std::move(engine->begin_read()).value();
  size_t next = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    auto found = tx.visit(kRowTree, probes[next++ % probes.size()],
                          [&](std::string_view value) { bytes += value.size(); });
    benchmark::DoNotOptimize(found);
  }
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_PointReadDenseRowKeys)->Arg(100000)->Arg(1000000);

void BM_StdMapFind(benchmark::State& state) {
  uint64_t keys = static_cast<uint64_t>(state.range(0));
  auto& map = loaded_map(keys);
  std::mt19937_64 rng(2);
  for (auto _ : state) {
    auto it = map.find(key_of((rng() % keys) * kKeyStride));
    std::string value = it->second;  // a read hands out a copy, as the engine's does
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_StdMapFind)->Arg(1000000);

void BM_RangeScan100(benchmark::State& state) {
  uint64_t keys = static_cast<uint64_t>(state.range(0));
  MemReadTx tx = std::move(loaded_engine(keys)->begin_read()).value();
  std::mt19937_64 rng(3);
  for (auto _ : state) {
    uint64_t first = rng() % (keys - 100);
    auto pairs = tx.range(kTree, Included{key_of(first * kKeyStride)},
                          Excluded{key_of((first + 100) * kKeyStride)});
    benchmark::DoNotOptimize(pairs);
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_RangeScan100)->Arg(1000000);

void BM_StdMapScan100(benchmark::State& state) {
  uint64_t keys = static_cast<uint64_t>(state.range(0));
  auto& map = loaded_map(keys);
  std::mt19937_64 rng(3);
  for (auto _ : state) {
    uint64_t first = rng() % (keys - 100);
    std::vector<KeyValue> pairs;
    auto end = map.lower_bound(key_of((first + 100) * kKeyStride));
    for (auto it = map.lower_bound(key_of(first * kKeyStride)); it != end; ++it) {
      pairs.push_back({it->first, it->second});
    }
    benchmark::DoNotOptimize(pairs);
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_StdMapScan100)->Arg(1000000);

// One transaction of 100k puts in random key order into an empty engine, commit included.
void BM_PutTransaction100k(benchmark::State& state) {
  constexpr uint64_t kPuts = 100000;
  std::vector<uint64_t> order(kPuts);
  for (uint64_t i = 0; i < kPuts; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937_64(4));
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = std::make_shared<MemoryStorageBackend>();
    state.ResumeTiming();
    MemWriteTx tx = std::move(engine->begin_write()).value();
    for (uint64_t n : order) tx.put(kTree, key_of(n * kKeyStride), value_of(n));
    benchmark::DoNotOptimize(std::move(tx).commit());
    state.PauseTiming();
    engine.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPuts);
}
BENCHMARK(BM_PutTransaction100k)->Unit(benchmark::kMillisecond);

void BM_StdMapPut100k(benchmark::State& state) {
  constexpr uint64_t kPuts = 100000;
  std::vector<uint64_t> order(kPuts);
  for (uint64_t i = 0; i < kPuts; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937_64(4));
  for (auto _ : state) {
    auto map = std::make_unique<std::map<std::string, std::string>>();
    for (uint64_t n : order) map->insert_or_assign(key_of(n * kKeyStride), value_of(n));
    benchmark::DoNotOptimize(map);
    state.PauseTiming();
    map.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPuts);
}
BENCHMARK(BM_StdMapPut100k)->Unit(benchmark::kMillisecond);

// Memory of 1M small keys (8-byte key, ~12-byte value): the bytes held once loaded, and the
// peak while loading. The engine loads in commits of `batch` keys (1 = one commit per key; the
// whole million in one transaction holds its pending writes beside the tree at the peak).
void BM_Memory1M(benchmark::State& state) {
  constexpr uint64_t kKeys = 1000000;
  uint64_t batch = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) {
    g_live_bytes = g_peak_bytes = 0;
    g_counting = true;
    auto engine = std::make_shared<MemoryStorageBackend>();
    for (uint64_t start = 0; start < kKeys; start += batch) {
      MemWriteTx tx = std::move(engine->begin_write()).value();
      for (uint64_t i = start; i < std::min(kKeys, start + batch); ++i) {
        tx.put(kTree, key_of(i * kKeyStride), value_of(i));
      }
      (void)std::move(tx).commit();
    }
    g_counting = false;
    state.counters["held_bytes_per_key"] =
        static_cast<double>(g_live_bytes) / static_cast<double>(kKeys);
    state.counters["peak_MB"] = static_cast<double>(g_peak_bytes) / 1e6;
  }
}
BENCHMARK(BM_Memory1M)
    ->Arg(1)
    ->Arg(1000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_StdMapMemory1M(benchmark::State& state) {
  constexpr uint64_t kKeys = 1000000;
  for (auto _ : state) {
    g_live_bytes = g_peak_bytes = 0;
    g_counting = true;
    std::map<std::string, std::string> map;
    for (uint64_t i = 0; i < kKeys; ++i) map.emplace(key_of(i * kKeyStride), value_of(i));
    g_counting = false;
    state.counters["held_bytes_per_key"] =
        static_cast<double>(g_live_bytes) / static_cast<double>(kKeys);
    state.counters["peak_MB"] = static_cast<double>(g_peak_bytes) / 1e6;
  }
}
BENCHMARK(BM_StdMapMemory1M)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vuqra
