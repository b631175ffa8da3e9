// The two searches through the exported C ABI beside the same searches called directly (the core
// level, through the relational read view), in memory: search_text on the WordNet glosses (one
// row per synset, read from the wordnet-base files) with one- and two-term queries, and
// search_vector on clustered 128-dimensional vectors (100k rows by default) through the HNSW
// index at the smallest ef_search whose recall@10 against the exact scan reaches 0.95 (over the
// first 200 queries), and by exact scan. Both databases are loaded alike (the C ABI one through
// insert_many), so their storage and indexes look the same to the searches. Each call is timed
// alone; the table gives p50 and p99 of both levels and the boundary's share of the p50 (C ABI /
// core - 1). The C ABI side pays what a host pays: encoding arguments, cloning its handle, the
// call, decoding and freeing the hits.
// `--file DIR` runs both levels on the on-disk engine instead, each in its own store under DIR
// (the C ABI one through the exported open(path)), compacted after the load and after each index
// is built.
//   ffi_search_bench [--file DIR] [vector rows] [queries]
// A plain harness: building the indexes takes far too long to repeat.
// Thread-safety: single-threaded.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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

#include "bench/ffi_host.h"
#include "bench/on_disk.h"
#include "core/db.h"
#include "core/relational/ddl/table_ddl.h"
#include "core/relational/fulltext/tokenizer.h"
#include "core/relational/schema/catalog.h"
#include "core/relational/search/fulltext_lifecycle.h"
#include "core/relational/search/vector_lifecycle.h"
#include "core/relational/txn/views.h"
#include "ffi/convert/table_records.h"
#include "ffi/convert/types.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/generated/vuqra_ffi.h"
#include "ffi/runtime/boundary_reader.h"
#include "ffi/runtime/boundary_writer.h"
#include "storage-lsm/db/lsm_storage_backend.h"
#include "storage-mem/mem_storage.h"

namespace vuqra::ffi {
namespace {

using namespace bench_host;

constexpr int kNameWidth = 34;  // of the first column of the table

using Rows = std::vector<std::vector<float>>;

constexpr uint32_t kLimit = 10;
constexpr size_t kRowsPerWrite = 1000;
constexpr size_t kDefaultVectorRows = 100'000;
constexpr size_t kDim = 128;
constexpr size_t kClusters = 64;
constexpr int kDefaultQueries = 500;
constexpr int kRecallQueries = 200;
constexpr uint32_t kM = 16;
constexpr uint32_t kEfConstruction = 200;
constexpr uint32_t kEfs[] = {16, 32, 64, 128, 256, 512};
constexpr double kTargetRecall = 0.95;
constexpr uint32_t kSeed = 23;
const char* const kWordnetDir = "/usr/share/wordnet";
const char* const kParts[] = {"noun", "verb", "adj", "adv"};

template <typename T>
T value_of(Result<T> result) {
  if (!result.ok()) {
    fmt::print(stderr, "{}\n", result.error().to_string());
    std::abort();
  }
  return std::move(result).value();
}

// ---- the host side of the C ABI ----

template <typename Fn>
auto call(Fn&& fn) {
  CallStatus s = fresh_status();
  auto result = fn(&s);
  check(s.code == 0);
  return result;
}

class Host {
 public:
  // In memory, or in a store at `path` when it is not empty.
  explicit Host(const std::string& path) {
    db_ = call([&](CallStatus* s) {
      return path.empty() ? vuqra_ffi_fn_constructor_vuqraengine_in_memory(s)
                          : vuqra_ffi_fn_constructor_vuqraengine_open(text(path), s);
    });
  }
  ~Host() {
    CallStatus s = fresh_status();
    vuqra_ffi_fn_free_vuqraengine(db_, &s);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  uint64_t handle() {
    CallStatus s = fresh_status();
    return vuqra_ffi_fn_clone_vuqraengine(db_, &s);
  }

 private:
  uint64_t db_ = 0;
};

FfiTableSchema schema(std::string name, std::string column, FfiColumnKind kind) {
  FfiTableSchema s;
  s.name = std::move(name);
  s.columns = {FfiColumn{"id", FfiColumnKind{FfiColumnKind::Int{}}, false, false, std::nullopt},
               FfiColumn{std::move(column), std::move(kind), true, false, std::nullopt}};
  s.primary_key = "id";
  return s;
}

// Where both levels' databases live: in memory, or in one store each under a directory.
class Stores {
 public:
  explicit Stores(std::string dir) : dir_(std::move(dir)) {}
  bool on_disk() const { return !dir_.empty(); }
  // The core level's store, and the C ABI's path ("" in memory), fresh for each search kind.
  std::shared_ptr<LsmStorageBackend> core_store(std::string_view kind) {
    scratch_.push_back(std::make_unique<bench::ScratchDir>(dir_, fmt::format("{}-core", kind)));
    return bench::open_store(*scratch_.back());
  }
  std::string abi_path(std::string_view kind) {
    if (!on_disk()) return "";
    scratch_.push_back(std::make_unique<bench::ScratchDir>(dir_, fmt::format("{}-abi", kind)));
    return scratch_.back()->file("store.vuqra");
  }

 private:
  std::string dir_;
  std::vector<std::unique_ptr<bench::ScratchDir>> scratch_;
};

// Compacts both stores on disk, as they settle after a load or an index build.
template <StorageBackend Backend>
void settle(Backend& core, Host& host) {
  if constexpr (std::is_same_v<Backend, LsmStorageBackend>) {
    bench::settle(core);
    call([&](CallStatus* s) {
      vuqra_ffi_fn_method_vuqraengine_compact(host.handle(), s);
      return 0;
    });
  }
}

// Creates the table in both databases and loads the same rows, kRowsPerWrite per write.
template <StorageBackend Backend>
void load(const Db<Backend>& db, Host& host, const FfiTableSchema& table,
          const std::vector<FfiMap<FfiPropValue>>& rows) {
  FfiResult<TableSchema> converted = schema_from_ffi(table);
  check(converted.ok());
  const TableSchema core_schema = std::move(converted).value();
  value_of(db.write_tx([&](auto& batch) { return create_table_in(batch.tx(), core_schema); }));
  check(call([&](CallStatus* s) {
          return vuqra_ffi_fn_method_vuqraengine_create_table(host.handle(),
                                                              encode<FfiTableSchema>(table), s);
        }) == 1);
  for (size_t at = 0; at < rows.size(); at += kRowsPerWrite) {
    const std::vector<FfiMap<FfiPropValue>> chunk(
        rows.begin() + at, rows.begin() + std::min(rows.size(), at + kRowsPerWrite));
    std::vector<ColumnMap> core_rows;
    for (const auto& row : chunk) core_rows.push_back(ffi_props_to_core(row));
    value_of(db.write_tx([&](auto& batch) -> Result<std::vector<PropValue>> {
      VUQ_ASSIGN_OR_RETURN(auto t, RelBatchView(batch.tx()).table_named(table.name));
      return t.insert_bulk(std::move(core_rows));
    }));
    decode<Sequence<FfiPropValue>>(call([&](CallStatus* s) {
      return vuqra_ffi_fn_method_vuqraengine_insert_many(
          host.handle(), text(table.name), encode<Sequence<StringMap<FfiPropValue>>>(chunk), s);
    }));
  }
}

// ---- search_text on the WordNet glosses ----

std::vector<std::string> read_glosses() {
  std::vector<std::string> glosses;
  for (const char* part : kParts) {
    std::ifstream file(fmt::format("{}/data.{}", kWordnetDir, part));
    if (!file) {
      fmt::print(stderr, "wordnet: no {}/data.{} (Debian package wordnet-base)\n", kWordnetDir,
                 part);
      std::exit(1);
    }
    std::string line;
    while (std::getline(file, line)) {
      if (line.starts_with("  ")) continue;  // the licence header
      const size_t bar = line.find(" | ");
      if (bar != std::string::npos) glosses.push_back(line.substr(bar + 3));
    }
  }
  return glosses;
}

// Words of the glosses themselves, drawn alike for both levels: one term, or two terms (OR).
std::vector<std::string> text_queries(const std::vector<std::string>& glosses, int n, int terms) {
  std::mt19937 rng(kSeed);
  std::vector<std::string> out;
  while (static_cast<int>(out.size()) < n) {
    std::string q;
    for (int t = 0; t < terms; ++t) {
      std::vector<std::string> tokens = fulltext::tokenize(glosses[rng() % glosses.size()]);
      if (tokens.empty()) continue;
      q += (q.empty() ? "" : " ") + tokens[rng() % tokens.size()];
    }
    if (!q.empty()) out.push_back(std::move(q));
  }
  return out;
}

template <StorageBackend Backend>
void bench_text(const std::shared_ptr<Backend>& backend, Host& host, int queries) {
  const std::vector<std::string> glosses = read_glosses();
  std::vector<FfiMap<FfiPropValue>> rows;
  rows.reserve(glosses.size());
  for (size_t i = 0; i < glosses.size(); ++i) {
    rows.push_back(FfiMap<FfiPropValue>::from_unique_entries(
        {"id", "gloss"}, {FfiPropValue{FfiPropValue::Int{static_cast<int64_t>(i + 1)}},
                          FfiPropValue{FfiPropValue::Str{glosses[i]}}}));
  }
  const Db<Backend> db(backend);
  const FfiTableSchema table = schema("glosses", "gloss", FfiColumnKind{FfiColumnKind::Str{}});
  const auto start = Clock::now();
  load(db, host, table, rows);
  value_of(db.write_tx([&](auto& batch) {
    return fulltext::create_fulltext_index_in(batch.tx(), "glosses", "gloss");
  }));
  check(call([&](CallStatus* s) {
          return vuqra_ffi_fn_method_vuqraengine_create_fulltext_index(
              host.handle(), text("glosses"), text("gloss"), s);
        }) == 1);
  settle(*backend, host);
  fmt::print("search_text: {} glosses, loaded and indexed twice in {:.1f}s\n", glosses.size(),
             micros_of(Clock::now() - start) / 1e6);

  for (const int terms : {1, 2}) {
    const std::vector<std::string> qs = text_queries(glosses, queries, terms);
    compare(
        kNameWidth,
        fmt::format("search_text ({} term{}, limit {})", terms, terms > 1 ? "s" : "", kLimit),
        queries,
        [&](int i) {
          value_of(db.read_tx([&](auto& tx) {
            return RelReadView(tx).search_text("glosses", "gloss", qs[i], kLimit, false, nullptr);
          }));
        },
        [&](int i) {
          decode<Sequence<FfiScoredRow>>(call([&](CallStatus* s) {
            return vuqra_ffi_fn_method_vuqraengine_search_text(
                host.handle(), text("glosses"), text("gloss"), text(qs[i]), kLimit, 0,
                encode<Sequence<FfiExprNode>>({}), s);
          }));
        });
  }
}

// ---- search_vector on clustered vectors ----

Rows clustered(size_t count, std::mt19937& rng, const Rows& centres) {
  std::normal_distribution<float> offset(0, 1.0f);
  std::uniform_int_distribution<size_t> pick(0, centres.size() - 1);
  Rows out(count, std::vector<float>(kDim));
  for (auto& row : out) {
    const auto& c = centres[pick(rng)];
    for (size_t k = 0; k < kDim; ++k) row[k] = c[k] + offset(rng);
  }
  return out;
}

std::vector<int64_t> hit_ids(const std::vector<ScoredRow>& hits) {
  std::vector<int64_t> out;
  for (const ScoredRow& h : hits) out.push_back(*h.row.pk.as_int());
  return out;
}

template <StorageBackend Backend>
void bench_vector(const std::shared_ptr<Backend>& backend, Host& host, size_t rows_count,
                  int queries) {
  std::mt19937 rng(kSeed);
  std::normal_distribution<float> centre(0, 1.0f);
  Rows centres(kClusters, std::vector<float>(kDim));
  for (auto& c : centres) {
    for (float& x : c) x = centre(rng);
  }
  const Rows data = clustered(rows_count, rng, centres);
  const Rows qs = clustered(static_cast<size_t>(queries), rng, centres);
  std::vector<FfiMap<FfiPropValue>> rows;
  rows.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    std::vector<FfiPropValue> items;
    for (float x : data[i]) items.push_back(FfiPropValue{FfiPropValue::Float{x}});
    rows.push_back(FfiMap<FfiPropValue>::from_unique_entries(
        {"id", "vec"}, {FfiPropValue{FfiPropValue::Int{static_cast<int64_t>(i + 1)}},
                        FfiPropValue{FfiPropValue::List{std::move(items)}}}));
  }
  const Db<Backend> db(backend);
  const FfiTableSchema table = schema("vectors", "vec", FfiColumnKind{FfiColumnKind::List{}});
  const auto start = Clock::now();
  load(db, host, table, rows);
  rows.clear();
  value_of(db.write_tx([&](auto& batch) {
    return ann::create_in(batch.tx(), "vectors", "vec", kM, kEfConstruction,
                          ann::VectorMetric::Cosine);
  }));
  const FfiVectorMetric cosine{FfiVectorMetric::Cosine{}};
  check(call([&](CallStatus* s) {
          return vuqra_ffi_fn_method_vuqraengine_create_vector_index(
              host.handle(), text("vectors"), text("vec"), encode<FfiVectorMetric>(cosine), kM,
              kEfConstruction, s);
        }) == 1);
  settle(*backend, host);
  fmt::print("search_vector: {} x {} vectors, loaded and indexed twice in {:.1f}s\n", rows_count,
             kDim, micros_of(Clock::now() - start) / 1e6);

  auto core_search = [&](int i, VectorSearchOptions options) {
    return value_of(db.read_tx([&](auto& tx) {
      return RelReadView(tx).search_vector_with("vectors", "vec", qs[i], kLimit,
                                                ann::VectorMetric::Cosine, nullptr, options);
    }));
  };
  auto abi_search = [&](int i, bool exact, std::optional<uint32_t> ef_search) {
    decode<Sequence<FfiScoredRow>>(call([&](CallStatus* s) {
      return vuqra_ffi_fn_method_vuqraengine_search_vector(
          host.handle(), text("vectors"), text("vec"), encode<Sequence<float>>(qs[i]), kLimit,
          encode<FfiVectorMetric>(cosine), encode<Sequence<FfiExprNode>>({}), exact ? 1 : 0,
          encode<Optional<uint32_t>>(ef_search), s);
    }));
  };
  const int recall_queries = std::min(queries, kRecallQueries);
  std::vector<std::vector<int64_t>> truth;
  for (int i = 0; i < recall_queries; ++i) {
    truth.push_back(hit_ids(core_search(i, {std::nullopt, true})));
  }
  uint32_t ef = kEfs[std::size(kEfs) - 1];
  for (const uint32_t candidate : kEfs) {
    size_t found = 0;
    for (int i = 0; i < recall_queries; ++i) {
      const std::vector<int64_t> got = hit_ids(core_search(i, {candidate, false}));
      const std::set<int64_t> want(truth[i].begin(), truth[i].end());
      for (int64_t id : got) found += want.count(id);
    }
    const double recall =
        static_cast<double>(found) / (static_cast<double>(recall_queries) * kLimit);
    fmt::print("  ef_search {:>3}: recall@{} {:.3f}\n", candidate, kLimit, recall);
    if (recall >= kTargetRecall) {
      ef = candidate;
      break;
    }
  }
  // Both indexes decode the graph nodes a search reaches on first use and keep them: one untimed
  // pass over every query on both levels, so that neither is timed with a colder cache.
  for (int i = 0; i < queries; ++i) {
    core_search(i, {ef, false});
    abi_search(i, false, ef);
  }

  compare(
      kNameWidth, fmt::format("search_vector (ef {}, limit {})", ef, kLimit), queries,
      [&](int i) {
        core_search(i, {ef, false});
      },
      [&](int i) { abi_search(i, false, ef); });
  const int exact_queries = std::max(queries / 10, 10);
  compare(
      kNameWidth, fmt::format("search_vector (exact, limit {})", kLimit), exact_queries,
      [&](int i) {
        core_search(i, {std::nullopt, true});
      },
      [&](int i) { abi_search(i, true, std::nullopt); });
}

}  // namespace
}  // namespace vuqra::ffi

int main(int argc, char** argv) {
  using namespace vuqra::ffi;
  Stores stores(vuqra::bench::take_file_flag(argc, argv));
  const size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : kDefaultVectorRows;
  const int queries = argc > 2 ? std::atoi(argv[2]) : kDefaultQueries;
  fmt::print("both levels {}\n", stores.on_disk() ? "on disk" : "in memory");
  fmt::print("{:<34} {:>11} {:>11} {:>11} {:>11} {:>9}\n", "us per call", "core p50", "core p99",
             "C ABI p50", "C ABI p99", "boundary");
  if (stores.on_disk()) {
    {
      Host host(stores.abi_path("text"));
      bench_text(stores.core_store("text"), host, queries);
    }
    Host host(stores.abi_path("vector"));
    bench_vector(stores.core_store("vector"), host, rows, queries);
    return 0;
  }
  {
    Host host("");
    bench_text(std::make_shared<vuqra::MemoryStorageBackend>(), host, queries);
  }
  Host host("");
  bench_vector(std::make_shared<vuqra::MemoryStorageBackend>(), host, rows, queries);
  return 0;
}
