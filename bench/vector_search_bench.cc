// Vector search over a table, in memory: the exact scan beside a plain brute-force loop over the
// same floats held contiguously (the vectors' bytes read once, the physical limit); the index
// backfill's time and peak memory; approximate search end to end beside the index search alone;
// and filtered searches at 50%, 5% and 0.5% selectivity with limits 10 and 100, checked against
// the exact scan. Latencies are of the process's CPU time.
//   vector_search_bench [--file DIR] [rows] [dim] [queries] [exact|filtered]
// With `exact` no index is built: the scans only. With `filtered` only the filtered searches with
// limit 10 follow the backfill, so that a profile of the run shows little else. With `--file DIR` the table lives on the on-disk
// engine in a store under DIR, compacted after the load and again after the backfill, so that
// the searches read from the file.
// A plain harness (no Google Benchmark): building the index takes far too long to repeat.

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bench/cpu_clock.h"
#include "bench/on_disk.h"
#include "core/db.h"
#include "core/relational/ann/hnsw.h"
#include "core/relational/db/write.h"
#include "core/relational/ddl/table_ddl.h"
#include "core/relational/schema/catalog.h"
#include "core/relational/schema/schema_builder.h"
#include "core/relational/search/vector_lifecycle.h"
#include "core/relational/search/vector_search.h"
#include "core/value.h"
#include "storage-lsm/db/lsm_storage_backend.h"
#include "storage-mem/mem_storage.h"

namespace vuqra {
namespace {

using ann::VectorMetric;
// Times are of CPU time (see cpu_clock.h), so that latencies hold on a busy machine.
using Clock = bench::CpuClock;
using Rows = std::vector<std::vector<float>>;

constexpr std::string_view kTable = "bench";
constexpr std::string_view kColumn = "vec";
constexpr uint64_t kM = 16;
constexpr uint64_t kEfConstruction = 200;
constexpr uint64_t kLimit = 10;
constexpr uint64_t kFilteredLimit = 100;
constexpr size_t kClusters = 64;
constexpr size_t kRowsPerWrite = 10000;
constexpr int64_t kBuckets = 1000;  // the column n is row % kBuckets
constexpr size_t kEfs[] = {16, 32, 64, 128, 256, 512};
constexpr double kTargetRecall = 0.95;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = field;
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Latency {
  double p50_ms;
  double p99_ms;
};
Latency latency(std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  auto at = [&](double q) {
    return 1000 * seconds[std::min(seconds.size() - 1, static_cast<size_t>(q * seconds.size()))];
  };
  return {at(0.5), at(0.99)};
}

template <typename F>
Latency timed(size_t queries, F&& f) {
  std::vector<double> s;
  for (size_t q = 0; q < queries; ++q) {
    const auto start = Clock::now();
    f(q);
    s.push_back(seconds_since(start));
  }
  return latency(std::move(s));
}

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

std::string le_bytes(const std::vector<float>& v) {
  std::string out(v.size() * 4, '\0');
  for (size_t i = 0; i < v.size(); ++i) {
    const auto bits = std::bit_cast<uint32_t>(v[i]);
    for (size_t b = 0; b < 4; ++b) out[4 * i + b] = static_cast<char>(bits >> (8 * b));
  }
  return out;
}

// The physical limit: squared distances over one contiguous array, eight lanes at a time, then
// the best kLimit rows.
std::vector<uint32_t> brute_force(const std::vector<float>& flat, size_t dim,
                                  std::span<const float> q, std::vector<float>& d) {
  const size_t n = flat.size() / dim;
  for (size_t r = 0; r < n; ++r) {
    const float* row = flat.data() + r * dim;
    float lanes[8] = {};
    size_t k = 0;
    for (; k + 8 <= dim; k += 8) {
      for (size_t j = 0; j < 8; ++j) {
        const float x = row[k + j] - q[k + j];
        lanes[j] += x * x;
      }
    }
    float sum = 0;
    for (; k < dim; ++k) sum += (row[k] - q[k]) * (row[k] - q[k]);
    for (const float l : lanes) sum += l;
    d[r] = sum;
  }
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  std::partial_sort(order.begin(), order.begin() + kLimit, order.end(),
                    [&](uint32_t a, uint32_t b) { return d[a] < d[b] || (d[a] == d[b] && a < b); });
  order.resize(kLimit);
  return order;
}

std::vector<uint32_t> ids_of(const std::vector<ScoredRow>& hits) {
  std::vector<uint32_t> out;
  for (const ScoredRow& h : hits) out.push_back(static_cast<uint32_t>(*h.row.pk.as_int()));
  return out;
}

double recall(const std::vector<std::vector<uint32_t>>& truth,
              const std::vector<std::vector<uint32_t>>& found) {
  size_t hits = 0;
  for (size_t q = 0; q < truth.size(); ++q) {
    const std::set<uint32_t> t(truth[q].begin(), truth[q].end());
    for (const uint32_t id : found[q]) hits += t.count(id);
  }
  return static_cast<double>(hits) / static_cast<double>(kLimit * truth.size());
}

template <typename T>
T must(Result<T> r) {
  if (!r.ok()) {
    std::fprintf(stderr, "error: %s\n", r.error().to_string().c_str());
    std::exit(1);
  }
  return std::move(r).value();
}

template <StorageBackend Backend>
int run(const std::shared_ptr<Backend>& backend, size_t rows, size_t dim, size_t queries,
        bool with_index, bool filtered_only) {
  std::mt19937 rng(42);
  std::normal_distribution<float> centre(0, 1.0f);
  Rows centres(kClusters, std::vector<float>(dim));
  for (auto& c : centres) {
    for (float& x : c) x = centre(rng);
  }
  const Rows data = clustered(rows, dim, rng, centres);
  const Rows qs = clustered(queries, dim, rng, centres);
  std::vector<float> flat;
  flat.reserve(rows * dim);
  for (const auto& r : data) flat.insert(flat.end(), r.begin(), r.end());

  const Db<Backend> db(backend);
  const TableSchema schema =
      must(TableSchemaBuilder(std::string(kTable), "id")
               .column({"id", ColumnKind::Int, false, false, {}})
               .column({std::string(kColumn), ColumnKind::Bytes, true, false, {}})
               .column({"n", ColumnKind::Int, true, false, {}})
               .build());
  must(db.write_tx([&](auto& batch) { return create_table_in(batch.tx(), schema); }));
  for (size_t from = 0; from < rows; from += kRowsPerWrite) {
    must(db.write_tx([&](auto& batch) -> Result<bool> {
      for (size_t i = from; i < std::min(rows, from + kRowsPerWrite); ++i) {
        ColumnMap row{{"id", static_cast<int64_t>(i)},
                      {std::string(kColumn), PropValue(Bytes{le_bytes(data[i])})},
                      {"n", static_cast<int64_t>(i) % kBuckets}};
        VUQ_TRY(insert_in(batch.tx(), schema, std::move(row), false));
      }
      return true;
    }));
  }
  bench::settle_if_on_disk(*backend);
  fmt::print("rows {}  dim {}  queries {}  vectors {:.1f} MiB  {}\n", rows, dim, queries,
             static_cast<double>(rows * dim * 4) / (1 << 20),
             std::is_same_v<Backend, LsmStorageBackend> ? "on disk" : "in memory");

  auto search = [&](size_t q, uint64_t limit, const Expr* filter, VectorSearchOptions options) {
    return must(db.read_tx([&](typename Backend::ReadTx& tx) {
      return search_vector_in(tx, schema, kColumn, qs[q], limit, VectorMetric::Euclidean, filter,
                              options);
    }));
  };

  // Exact scan against the brute-force loop.
  std::vector<float> d(rows);
  std::vector<std::vector<uint32_t>> truth(queries);
  const Latency brute =
      timed(queries, [&](size_t q) { truth[q] = brute_force(flat, dim, qs[q], d); });
  size_t exact_agree = 0;
  const Latency exact = timed(queries, [&](size_t q) {
    exact_agree += ids_of(search(q, kLimit, nullptr, {std::nullopt, true})) == truth[q];
  });
  fmt::print(
      "exact scan   p50 {:8.2f} ms  p99 {:8.2f} ms | brute force p50 {:7.2f} ms ({:.1f} GB/s)"
      "  ratio {:.1f}x  same top {} of {}\n",
      exact.p50_ms, exact.p99_ms, brute.p50_ms,
      static_cast<double>(rows * dim * 4) / (brute.p50_ms / 1000) / 1e9,
      exact.p50_ms / brute.p50_ms, exact_agree, queries);

  // Backfill.
  if (!with_index) {
    for (const int64_t bound : {kBuckets / 2, kBuckets / 20, kBuckets / 200}) {
      const Expr filter = Expr::cmp("n", bound, CmpOp::Lt);
      const Latency e = timed(queries, [&](size_t q) {
        search(q, kFilteredLimit, &filter, {std::nullopt, true});
      });
      fmt::print("filter {:5.1f}%  limit {}  exact scan p50 {:8.2f} ms p99 {:8.2f} ms\n",
                 100.0 * static_cast<double>(bound) / kBuckets, kFilteredLimit, e.p50_ms, e.p99_ms);
    }
    return 0;
  }
  const long rss_before = status_kib("VmRSS:");
  reset_peak_rss();
  const auto build_start = Clock::now();
  must(db.write_tx([&](auto& batch) {
    return ann::create_in(batch.tx(), kTable, kColumn, kM, kEfConstruction,
                          VectorMetric::Euclidean);
  }));
  const double build_s = seconds_since(build_start);
  const long peak = status_kib("VmHWM:");
  bench::settle_if_on_disk(*backend);
  fmt::print("backfill     {:.1f} s ({:.0f} rows/s)  peak RSS +{:.1f} MiB over {:.1f} MiB before\n",
             build_s, static_cast<double>(rows) / build_s,
             static_cast<double>(peak - rss_before) / 1024, static_cast<double>(rss_before) / 1024);

  // Approximate search: end to end, and the index search alone (fresh index per query, as a
  // search opens it).
  bool reported = false;
  for (const size_t ef : filtered_only ? std::span<const size_t>() : std::span<const size_t>(kEfs)) {
    std::vector<std::vector<uint32_t>> found(queries);
    const Latency e2e = timed(queries, [&](size_t q) {
      found[q] = ids_of(search(q, kLimit, nullptr, {ef, false}));
    });
    const Latency core = timed(queries, [&](size_t q) {
      must(db.read_tx([&](typename Backend::ReadTx& tx) -> Result<bool> {
        VUQ_ASSIGN_OR_RETURN(std::optional<ann::Hnsw> index, ann::Hnsw::load(tx, kTable, kColumn));
        VUQ_ASSIGN_OR_RETURN(std::vector<std::string> pks, index->search(tx, qs[q], ef));
        return !pks.empty();
      }));
    });
    const double r = recall(truth, found);
    fmt::print(
        "approx ef {:3}  recall {:.3f}  end to end p50 {:7.3f} ms p99 {:7.3f} ms | index "
        "alone p50 {:7.3f} ms  ratio {:.2f}x{}\n",
        ef, r, e2e.p50_ms, e2e.p99_ms, core.p50_ms, e2e.p50_ms / core.p50_ms,
        !reported && r >= kTargetRecall ? "  <- recall 0.95" : "");
    reported = reported || r >= kTargetRecall;
  }

  // Filtered: n below a bound keeps that share of the rows; with limit 10 and limit 100.
  const uint64_t limits[] = {kLimit, kFilteredLimit};
  for (const uint64_t limit : std::span<const uint64_t>(limits, filtered_only ? 1 : 2)) {
    for (const int64_t bound : {kBuckets / 2, kBuckets / 20, kBuckets / 200}) {
      const Expr filter = Expr::cmp("n", bound, CmpOp::Lt);
      size_t same = 0;
      std::vector<std::vector<ScoredRow>> approx(queries);
      const Latency a =
          timed(queries, [&](size_t q) { approx[q] = search(q, limit, &filter, {}); });
      const Latency e = timed(queries, [&](size_t q) {
        same += search(q, limit, &filter, {std::nullopt, true}) == approx[q];
      });
      fmt::print(
          "filter {:5.1f}%  limit {:3}  default road p50 {:8.2f} ms p99 {:8.2f} ms | exact scan "
          "p50 {:8.2f} ms  ratio {:.2f}x | equal to the exact scan {} of {}\n",
          100.0 * static_cast<double>(bound) / kBuckets, limit, a.p50_ms, a.p99_ms, e.p50_ms,
          a.p50_ms / e.p50_ms, same, queries);
    }
  }
  return 0;
}

}  // namespace
}  // namespace vuqra

int main(int argc, char** argv) {
  const std::string file_dir = vuqra::bench::take_file_flag(argc, argv);
  const size_t rows = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  const size_t dim = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 384;
  const size_t queries = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 50;
  const std::string_view mode = argc > 4 ? std::string_view(argv[4]) : std::string_view();
  const bool with_index = mode != "exact";
  const bool filtered_only = mode == "filtered";
  if (file_dir.empty()) {
    return vuqra::run(std::make_shared<vuqra::MemoryStorageBackend>(), rows, dim, queries,
                      with_index, filtered_only);
  }
  const vuqra::bench::ScratchDir dir(file_dir, "vector-search");
  return vuqra::run(vuqra::bench::open_store(dir), rows, dim, queries, with_index, filtered_only);
}
