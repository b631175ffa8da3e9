// Vector index: build and approximate search on Gaussian-cluster vectors, beside hnswlib on the
// same data with the same parameters (M 16, efConstruction 200, one thread). Prints, per ef,
// recall@10 against exact search and queries per second of both, with their ratio, and the
// build's inserts per second and peak memory. Rates are per second of CPU time.
//   ann_bench [--file DIR] [rows] [dim] [euclidean|cosine] [queries]
//   ann_bench duplicates [rows] [dim]
// With `--file DIR` Vuqra's index lives on the on-disk engine in a store under DIR (its build
// time includes a compaction into one sorted table, so that searches read from the file); the
// peer stays in memory, as it has no other form.
// Vuqra is measured twice: as a search runs in the database (each query opens the index afresh
// on a snapshot; what searches decode is shared through the process's caches, which the queries
// of the first ef fill) and with one opened index reused by every query. Then Vuqra alone:
// recall after removing 20% of the rows and after five rounds of replacing 10%.
// A plain harness (no Google Benchmark): a build takes far too long to repeat.

#include <fmt/format.h>
#include <hnswlib/hnswlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/cpu_clock.h"
#include "bench/on_disk.h"
#include "core/big_endian.h"
#include "core/relational/ann/ann_meta.h"
#include "core/relational/ann/distance.h"
#include "core/relational/ann/hnsw.h"
#include "core/relational/ann/registry.h"
#include "core/relational/ann/shared_graph_caches.h"
#include "core/relational/schema/keys.h"
#include "core/sortable_key.h"
#include "core/value.h"
#include "storage-lsm/db/lsm_storage_backend.h"
#include "storage-mem/mem_storage.h"

namespace vuqra::ann {
namespace {

constexpr uint32_t kM = 16;
constexpr uint32_t kEfConstruction = 200;
constexpr size_t kK = 10;
constexpr size_t kClusters = 256;
constexpr size_t kSeed = 100;
constexpr size_t kEfs[] = {16, 32, 64, 128, 256};
constexpr std::string_view kTable = "bench";
constexpr std::string_view kColumn = "vec";
constexpr uint64_t kIntSignBit = uint64_t{1} << 63;

// Rates are per second of CPU time (see cpu_clock.h).
using Clock = bench::CpuClock;
using Rows = std::vector<std::vector<float>>;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The process's peak resident set, and its reset (Linux).
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}
long current_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// `count` points around kClusters centres: centre components N(0, 1), offsets N(0, 1).
Rows clustered(size_t count, size_t dim, std::mt19937& rng, const Rows& centres) {
  std::normal_distribution<float> offset(0, 1.0f);
  std::uniform_int_distribution<size_t> pick(0, centres.size() - 1);
  Rows out(count, std::vector<float>(dim));
  for (auto& row : out) {
    const auto& c = centres[pick(rng)];
    for (size_t k = 0; k < dim; ++k) row[k] = c[k] + offset(rng);
  }
  return out;
}

// The exact top kK row numbers of each query over the prepared rows.
std::vector<std::vector<uint32_t>> exact_top(VectorMetric metric, const Rows& rows,
                                             const Rows& queries) {
  std::vector<std::span<const float>> spans(rows.begin(), rows.end());
  std::vector<std::vector<uint32_t>> out;
  std::vector<float> d(rows.size());
  std::vector<uint32_t> order(rows.size());
  for (const auto& q : queries) {
    dist_many(metric, q, spans, d);
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::partial_sort(order.begin(), order.begin() + kK, order.end(), [&](uint32_t a, uint32_t b) {
      return d[a] < d[b] || (d[a] == d[b] && a < b);
    });
    out.emplace_back(order.begin(), order.begin() + kK);
  }
  return out;
}

double recall(const std::vector<std::vector<uint32_t>>& truth,
              const std::vector<std::vector<uint32_t>>& found) {
  size_t hits = 0;
  for (size_t q = 0; q < truth.size(); ++q) {
    const std::set<uint32_t> t(truth[q].begin(), truth[q].end());
    for (size_t i = 0; i < std::min(kK, found[q].size()); ++i) hits += t.count(found[q][i]);
  }
  return static_cast<double>(hits) / static_cast<double>(kK * truth.size());
}

uint32_t row_of_pk(std::string_view pk) {
  return static_cast<uint32_t>(read_be64(pk) ^ kIntSignBit);
}

std::vector<uint32_t> rows_of(const std::vector<std::string>& pks) {
  std::vector<uint32_t> rows;
  for (const std::string& pk : pks) rows.push_back(row_of_pk(pk));
  return rows;
}

struct Sweep {
  std::vector<double> recall;
  std::vector<double> qps;
};

template <typename Search>
Sweep sweep(const Rows& queries, const std::vector<std::vector<uint32_t>>& truth, Search&& search) {
  Sweep s;
  for (const size_t ef : kEfs) {
    std::vector<std::vector<uint32_t>> found(queries.size());
    const auto start = Clock::now();
    for (size_t q = 0; q < queries.size(); ++q) found[q] = search(queries[q], ef);
    s.qps.push_back(static_cast<double>(queries.size()) / seconds_since(start));
    s.recall.push_back(recall(truth, found));
  }
  return s;
}

// Recall@10 at ef 64 of the committed index over the rows still live, and its count.
template <StorageBackend Backend>
void report_live(Backend& backend, VectorMetric metric, const Rows& prepared,
                 const std::vector<bool>& live, const Rows& queries, const char* what) {
  constexpr size_t kChurnEf = 64;
  std::vector<uint32_t> ids;
  Rows vecs;
  for (uint32_t i = 0; i < prepared.size(); ++i) {
    if (!live[i]) continue;
    ids.push_back(i);
    vecs.push_back(prepared[i]);
  }
  std::vector<std::vector<uint32_t>> truth = exact_top(metric, vecs, queries);
  for (auto& t : truth) {
    for (uint32_t& r : t) r = ids[r];
  }
  typename Backend::ReadTx snapshot = std::move(backend.begin_read()).value();
  Hnsw index = std::move(Hnsw::load(snapshot, kTable, kColumn).value()).value();
  std::vector<std::vector<uint32_t>> found;
  for (const auto& q : queries)
    found.push_back(rows_of(index.search(snapshot, q, kChurnEf).value()));
  fmt::print("{}: recall@10 at ef {} {:.4f}, count {} (rows live {})\n", what, kChurnEf,
             recall(truth, found), index.ann_meta().count, ids.size());
}

// Removes every fifth row in one write transaction, then replaces a tenth of the live rows with
// new vectors in each of five more, reporting recall after the removals and after the rounds.
template <StorageBackend Backend>
int churn(Backend& backend, VectorMetric metric, Rows& prepared, const Rows& queries,
          std::mt19937& rng, const Rows& centres) {
  std::vector<bool> live(prepared.size(), true);
  auto in_tx = [&](auto&& change) {
    typename Backend::WriteTx tx = std::move(backend.begin_write()).value();
    Hnsw index = std::move(Hnsw::load(tx, kTable, kColumn).value()).value();
    for (uint32_t i = 0; i < prepared.size(); ++i) {
      if (!live[i]) continue;
      const std::string pk = sortable_encode(PropValue(static_cast<int64_t>(i))).value();
      if (!change(index, tx, i, pk)) return false;
    }
    index.save(tx);
    return std::move(tx).commit().ok();
  };
  const bool removed = in_tx([&](Hnsw& index, auto& tx, uint32_t i, const std::string& pk) {
    if (i % 5 != 0) return true;
    live[i] = false;
    return index.remove(tx, pk).ok();
  });
  if (!removed) return 1;
  report_live(backend, metric, prepared, live, queries, "after removing 20%");
  for (size_t round = 0; round < 5; ++round) {
    size_t n = 0;
    const bool replaced = in_tx([&](Hnsw& index, auto& tx, uint32_t i, const std::string& pk) {
      if (n++ % 10 != round) return true;
      const std::vector<float> fresh = clustered(1, prepared[i].size(), rng, centres)[0];
      prepared[i] = prepare(metric, fresh).value();
      return index.remove(tx, pk).ok() && index.add(tx, pk, fresh).ok();
    });
    if (!replaced) return 1;
  }
  report_live(backend, metric, prepared, live, queries, "after replacing 10% five times");
  return 0;
}

template <StorageBackend Backend>
int run(Backend& backend, size_t rows_n, size_t dim, VectorMetric metric, size_t queries_n) {
  std::mt19937 rng(kSeed);
  std::normal_distribution<float> unit(0, 1);
  Rows centres(kClusters, std::vector<float>(dim));
  for (auto& c : centres) {
    for (float& x : c) x = unit(rng);
  }
  const Rows raw = clustered(rows_n, dim, rng, centres);
  Rows queries = clustered(queries_n, dim, rng, centres);
  Rows prepared;
  for (const auto& r : raw) prepared.push_back(prepare(metric, r).value());
  for (auto& q : queries) q = prepare(metric, q).value();
  const auto truth = exact_top(metric, prepared, queries);
  const char* metric_name = metric == VectorMetric::Cosine ? "cosine" : "euclidean";
  constexpr bool kOnDisk = std::is_same_v<Backend, LsmStorageBackend>;
  fmt::print("{} rows x {} dims, {}, {} queries, M {}, efConstruction {}, one thread, Vuqra {}\n",
             rows_n, dim, metric_name, queries_n, kM, kEfConstruction,
             kOnDisk ? "on disk" : "in memory");

  // Vuqra: one write transaction, as a backfill builds an index.
  const long base_rss = current_rss_kib();
  reset_peak_rss();
  auto start = Clock::now();
  {
    typename Backend::WriteTx tx = std::move(backend.begin_write()).value();
    AnnMeta meta;
    meta.metric = static_cast<uint8_t>(metric);
    meta.m = kM;
    meta.ef_construction = kEfConstruction;
    tx.put(kMetaTree, meta_key(kTable, kColumn), encode_ann_meta(meta));
    Hnsw index = std::move(Hnsw::load(tx, kTable, kColumn).value()).value();
    // As a backfill builds: node records and changed neighbour lists are written once each, at
    // the end.
    index.defer_writes();
    for (size_t i = 0; i < raw.size(); ++i) {
      const std::string pk = sortable_encode(PropValue(static_cast<int64_t>(i))).value();
      if (Status s = index.add(tx, pk, raw[i]); !s.ok()) {
        fmt::print(stderr, "add: {}\n", s.error().to_string());
        return 1;
      }
    }
    index.write_deferred(tx);
    index.save(tx);
    if (Status s = std::move(tx).commit(); !s.ok()) return 1;
  }
  bench::settle_if_on_disk(backend);
  const double vuqra_build = seconds_since(start);
  const long vuqra_peak = peak_rss_kib() - base_rss;
  const long vuqra_kept = current_rss_kib() - base_rss;

  typename Backend::ReadTx snapshot = std::move(backend.begin_read()).value();
  auto fresh_search = [&](const std::vector<float>& q, size_t ef) {
    Hnsw index = std::move(Hnsw::load(snapshot, kTable, kColumn).value()).value();
    return rows_of(index.search(snapshot, q, ef).value());
  };
  // The first pass, at the largest ef, decodes what the sweeps visit into the shared caches:
  // timed apart, as the cost of a cold start.
  start = Clock::now();
  for (const auto& q : queries) fresh_search(q, kEfs[std::size(kEfs) - 1]);
  const double cold_qps = static_cast<double>(queries.size()) / seconds_since(start);
  const size_t cached_bytes = SharedGraphCaches::global().budget().used();
  const Sweep vuqra = sweep(queries, truth, fresh_search);
  std::optional<Hnsw> shared = Hnsw::load(snapshot, kTable, kColumn).value();
  auto warm_search = [&](const std::vector<float>& q, size_t ef) {
    return rows_of(shared->search(snapshot, q, ef).value());
  };
  const Sweep warm = sweep(queries, truth, warm_search);

  // hnswlib: under Cosine its inner-product space over the normalised rows (1 - dot, as ours).
  std::unique_ptr<hnswlib::SpaceInterface<float>> space;
  if (metric == VectorMetric::Cosine) {
    space = std::make_unique<hnswlib::InnerProductSpace>(dim);
  } else {
    space = std::make_unique<hnswlib::L2Space>(dim);
  }
  const long base_rss2 = current_rss_kib();
  reset_peak_rss();
  start = Clock::now();
  hnswlib::HierarchicalNSW<float> peer(space.get(), rows_n, kM, kEfConstruction, kSeed);
  for (size_t i = 0; i < prepared.size(); ++i) peer.addPoint(prepared[i].data(), i);
  const double peer_build = seconds_since(start);
  const long peer_peak = peak_rss_kib() - base_rss2;
  auto peer_search = [&](const std::vector<float>& q, size_t ef) {
    peer.setEf(ef);
    auto heap = peer.searchKnn(q.data(), kK);
    std::vector<uint32_t> rows(heap.size());
    for (size_t i = heap.size(); i-- > 0; heap.pop())
      rows[i] = static_cast<uint32_t>(heap.top().second);
    return rows;
  };
  const Sweep theirs = sweep(queries, truth, peer_search);

  fmt::print(
      "build: vuqra {:.0f} inserts/s (peak +{} MiB, kept +{} MiB), hnswlib {:.0f} inserts/s "
      "(peak +{} MiB), ratio {:.2f}\n",
      rows_n / vuqra_build, vuqra_peak / 1024, vuqra_kept / 1024, rows_n / peer_build,
      peer_peak / 1024, peer_build / vuqra_build);
  fmt::print("first pass at ef {} (fills the shared caches, {} MiB): vuqra {:.0f} q/s\n",
             kEfs[std::size(kEfs) - 1], cached_bytes >> 20, cold_qps);
  fmt::print("{:>5} | {:>13} {:>9} {:>12} | {:>14} {:>10} | {:>9} {:>10}\n", "ef", "vuqra recall",
             "q/s", "warm q/s", "hnswlib recall", "q/s", "q/s ratio", "warm ratio");
  for (size_t i = 0; i < std::size(kEfs); ++i) {
    fmt::print("{:>5} | {:>13.4f} {:>9.0f} {:>12.0f} | {:>14.4f} {:>10.0f} | {:>9.2f} {:>10.2f}\n",
               kEfs[i], vuqra.recall[i], vuqra.qps[i], warm.qps[i], theirs.recall[i], theirs.qps[i],
               vuqra.qps[i] / theirs.qps[i], warm.qps[i] / theirs.qps[i]);
  }
  return churn(backend, metric, prepared, queries, rng, centres);
}

// Many exact copies of one vector: 300 copies among `rows_n` clustered rows under Euclidean.
// Prints, per ef, how many copies a search for that very vector returns (ideally min(ef, 300)),
// and how many copies any node's level-0 list names at all.
int run_duplicates(size_t rows_n, size_t dim) {
  constexpr size_t kCopies = 300;
  std::mt19937 rng(kSeed);
  std::normal_distribution<float> unit(0, 1);
  Rows centres(kClusters, std::vector<float>(dim));
  for (auto& c : centres) {
    for (float& x : c) x = unit(rng);
  }
  Rows raw = clustered(rows_n, dim, rng, centres);
  const std::vector<float> copy = raw[0];
  for (size_t i = 0; i < kCopies; ++i) raw[i * (rows_n / kCopies)] = copy;
  MemoryStorageBackend backend;
  MemWriteTx tx = std::move(backend.begin_write()).value();
  AnnMeta meta;
  meta.metric = static_cast<uint8_t>(VectorMetric::Euclidean);
  meta.m = kM;
  meta.ef_construction = kEfConstruction;
  tx.put(kMetaTree, meta_key(kTable, kColumn), encode_ann_meta(meta));
  Hnsw index = std::move(Hnsw::load(tx, kTable, kColumn).value()).value();
  for (size_t i = 0; i < raw.size(); ++i) {
    const std::string pk = sortable_encode(PropValue(static_cast<int64_t>(i))).value();
    if (!index.add(tx, pk, raw[i]).ok()) return 1;
  }
  std::set<uint32_t> copies;
  for (size_t i = 0; i < kCopies; ++i) copies.insert(static_cast<uint32_t>(i * (rows_n / kCopies)));
  std::set<uint64_t> linked;
  const std::vector<KeyValue> lists =
      tx.range(links_table(kTable, kColumn), Bound(Unbounded{}), Bound(Unbounded{})).value();
  for (const KeyValue& kv : lists) {
    if (kv.key[8] != 0) continue;
    for (const uint64_t id : decode_links(kv.value)) {
      if (copies.count(static_cast<uint32_t>(id - 1))) linked.insert(id);
    }
  }
  fmt::print(
      "{} copies of one vector among {} rows x {} dims, euclidean: {} copies named by a level-0 "
      "list\n",
      kCopies, rows_n, dim, linked.size());
  for (const size_t ef : kEfs) {
    const std::vector<uint32_t> rows = rows_of(index.search(tx, copy, ef).value());
    size_t found = 0;
    for (const uint32_t row : rows) found += copies.count(row);
    fmt::print("  ef {:>3}: {:>3} copies returned (ideal {})\n", ef, found, std::min(ef, kCopies));
  }
  return 0;
}

}  // namespace
}  // namespace vuqra::ann

int main(int argc, char** argv) {
  const std::string file_dir = vuqra::bench::take_file_flag(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "duplicates") {
    return vuqra::ann::run_duplicates(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10000,
                                      argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 128);
  }
  const size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const size_t dim = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 128;
  const std::string metric = argc > 3 ? argv[3] : "euclidean";
  const size_t queries = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1000;
  const vuqra::ann::VectorMetric chosen =
      metric == "cosine" ? vuqra::ann::VectorMetric::Cosine : vuqra::ann::VectorMetric::Euclidean;
  if (file_dir.empty()) {
    vuqra::MemoryStorageBackend backend;
    return vuqra::ann::run(backend, rows, dim, chosen, queries);
  }
  const vuqra::bench::ScratchDir dir(file_dir, "ann");
  const std::shared_ptr<vuqra::LsmStorageBackend> store = vuqra::bench::open_store(dir);
  return vuqra::ann::run(*store, rows, dim, chosen, queries);
}
