// Sorted-table reads: random point lookups (hits and misses) and 10- and 10,000-key scans over a
// store of 1 or 15 sorted tables written by the table writer (16-byte keys, 100-byte values,
// 4 KiB LZ4 blocks), read newest first through the merging reads. Misses also measure the Bloom
// filters' false-positive rate against the 1 % their sizing promises. The comparison with other
// engines on whole stores comes with the engine.
// Thread-safety: single-threaded.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "storage-lsm/db/lsm_read.h"
#include "storage-lsm/db/store_key.h"
#include "storage-lsm/env/posix_env.h"
#include "storage-lsm/table/sstable_writer.h"

namespace {

constexpr uint64_t kBlockSize = 4096;
constexpr size_t kKeyBytes = 16;
constexpr size_t kValueBytes = 100;
constexpr size_t kEntries = 300000;
constexpr std::string_view kTree = "t";

std::string random_key(std::mt19937_64& rng) {
  std::string k(kKeyBytes, '\0');
  for (char& c : k) c = static_cast<char>(rng());
  return k;
}

// A store file of `tables` tables over the same key set, dealt out at random, kept open and
// removed at exit.
struct Store {
  explicit Store(int tables) {
    std::string tmpl = (std::filesystem::current_path() / "sst_read_bench_XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    auto file = vuqra::PosixEnv::instance().open(dir + "/store", {}).value();
    mapping = std::make_unique<vuqra::StoreMapping>(file);
    std::mt19937_64 rng(42);
    std::vector<std::vector<std::string>> keys(tables);
    for (size_t i = 0; i < kEntries; ++i) {
      std::string key = random_key(rng);
      hits.push_back(key);
      keys[rng() % tables].push_back(vuqra::encode_key(kTree, key));
    }
    const std::string value(kValueBytes, 'v');
    for (int t = 0; t < tables; ++t) {
      std::sort(keys[t].begin(), keys[t].end());
      std::vector<vuqra::SstEntry> entries;
      for (const std::string& k : keys[t]) entries.push_back({k, value});
      snapshot.sstables.push_back(
          vuqra::write_sstable(*mapping, t + 1, entries, entries.size(), kBlockSize, true).value());
    }
    snapshot.active = std::make_shared<vuqra::Memtable>();
    for (size_t i = 0; i < 100000; ++i) misses.push_back(random_key(rng));
  }
  ~Store() { std::filesystem::remove_all(dir); }

  std::string dir;
  std::unique_ptr<vuqra::StoreMapping> mapping;
  vuqra::ReadSnapshot snapshot;
  std::vector<std::string> hits;
  std::vector<std::string> misses;
};

Store& store(int tables) {
  static Store one(1);
  static Store fifteen(15);
  return tables == 1 ? one : fifteen;
}

void BM_PointGet(benchmark::State& state) {
  Store& s = store(static_cast<int>(state.range(0)));
  const bool hit = state.range(1) != 0;
  const std::vector<std::string>& keys = hit ? s.hits : s.misses;
  std::mt19937_64 rng(7);
  for (auto _ : state) {
    const std::string key = vuqra::encode_key(kTree, keys[rng() % keys.size()]);
    auto got = vuqra::lookup(s.snapshot, nullptr, key);
    if (!got.ok() || got->has_value() != hit) {
      state.SkipWithError("lookup gave the wrong answer");
      break;
    }
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations());
  if (!hit) {
    // Tables whose filter admits a key they do not hold, among the tables whose range it is in.
    uint64_t admitted = 0, asked = 0;
    for (const std::string& miss : s.misses) {
      const std::string key = vuqra::encode_key(kTree, miss);
      for (const auto& t : s.snapshot.sstables) {
        if (key < t->min_key || key > t->max_key) continue;
        ++asked;
        admitted += t->bloom.might_contain(key) ? 1 : 0;
      }
    }
    state.counters["bloom_fp_rate"] = static_cast<double>(admitted) / static_cast<double>(asked);
    state.counters["bloom_fp_promise"] = 0.01;
  }
}
BENCHMARK(BM_PointGet)->ArgNames({"tables", "hit"})->ArgsProduct({{1, 15}, {1, 0}});

void BM_Scan(benchmark::State& state) {
  Store& s = store(static_cast<int>(state.range(0)));
  const int64_t length = state.range(1);
  std::mt19937_64 rng(9);
  for (auto _ : state) {
    vuqra::TableScan scan = vuqra::scan_table(s.snapshot, nullptr, kTree,
                                              vuqra::Included{random_key(rng)}, vuqra::Unbounded{});
    int64_t n = 0;
    while (n < length) {
      auto item = scan.next();
      if (!item) break;
      if (!item->ok()) {
        state.SkipWithError("scan failed");
        break;
      }
      benchmark::DoNotOptimize((*item)->value.data());
      ++n;
    }
  }
  state.SetItemsProcessed(state.iterations() * length);
}
BENCHMARK(BM_Scan)->ArgNames({"tables", "keys"})->ArgsProduct({{1, 15}, {10, 10000}});

}  // namespace
