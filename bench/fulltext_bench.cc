// Full-text search on the WordNet glosses (one document per synset, read from the wordnet-base
// data files) beside SQLite FTS5 (bm25(), ORDER BY rank LIMIT 10, tokenizer unicode61 with
// remove_diacritics 0) and Xapian (BM25Weight k1 1.2, b 0.75, no stemming; documents get Vuqra's
// own tokens as terms, so all three rank the same words). Prints the build time of each, the
// top-10 latency p50/p99 per query class (one rare term, one common term, two-term OR, two-term
// match_all, a two-letter prefix) with Vuqra's ratio to each peer, and overlap@10 with Xapian.
// Vuqra's search hands back each hit's row, its text included, while the peers above give ids
// only; a second Xapian database stores each gloss as document data and reads it for every hit,
// which is the like-for-like figure (the "xap+text" columns).
// All three run in memory; with `--file DIR` all three run on files under DIR instead: Vuqra on the
// on-disk engine (its build time includes a compaction into one sorted table), SQLite on a
// database file, Xapian on a disk database. A plain harness (no Google Benchmark): one build each.
// For profiling, `--class TEXT` keeps the classes whose name starts with TEXT, `--rounds N` times
// each class's queries N times over (percentiles over all rounds), `--vuqra-only` skips the peers.
//   fulltext_bench [--file DIR] [--class TEXT] [--rounds N] [--vuqra-only] [queries per class]

#include <fmt/format.h>
#include <sqlite3.h>
#include <xapian.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/on_disk.h"
#include "core/db.h"
#include "core/relational/db/write.h"
#include "core/relational/ddl/migrate.h"
#include "core/relational/fulltext/tokenizer.h"
#include "core/relational/schema/schema_builder.h"
#include "core/relational/search/fulltext_lifecycle.h"
#include "core/relational/search/text_search.h"
#include "storage-lsm/db/lsm_storage_backend.h"
#include "storage-mem/mem_storage.h"

namespace vuqra::fulltext {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kTopK = 10;
constexpr uint32_t kSeed = 19;
constexpr size_t kDefaultQueries = 200;
const char* const kWordnetDir = "/usr/share/wordnet";
const char* const kParts[] = {"noun", "verb", "adj", "adv"};

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

template <typename T>
T check(Result<T> result) {
  if (!result.ok()) throw std::runtime_error(result.error().to_string());
  return std::move(result).value();
}

// The gloss of every synset, in file order; ids are positions + 1.
std::vector<std::string> read_glosses() {
  std::vector<std::string> glosses;
  for (const char* part : kParts) {
    std::ifstream file(fmt::format("{}/data.{}", kWordnetDir, part));
    if (!file) throw std::runtime_error(fmt::format("wordnet: no data.{}", part));
    std::string line;
    while (std::getline(file, line)) {
      if (line.starts_with("  ")) continue;  // the licence header
      const size_t bar = line.find(" | ");
      if (bar == std::string::npos) continue;
      glosses.push_back(line.substr(bar + 3));
    }
  }
  return glosses;
}

struct Query {
  std::string vuqra;  // the query text as Vuqra reads it
  std::vector<std::string> words;
  bool match_all = false;
  bool prefix = false;
};

struct QueryClass {
  std::string name;
  std::vector<Query> queries;
};

// Queries drawn from the corpus' own term frequencies, the same for all three engines.
std::vector<QueryClass> make_queries(const std::vector<std::string>& glosses, size_t count) {
  std::map<std::string, uint64_t> df;
  for (const std::string& g : glosses) {
    std::vector<std::string> tokens = tokenize(g);
    std::sort(tokens.begin(), tokens.end());
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    for (const std::string& t : tokens) ++df[t];
  }
  auto ascii = [](const std::string& t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  };
  auto band = [&](uint64_t lo, uint64_t hi) {
    std::vector<std::string> out;
    for (const auto& [term, n] : df) {
      if (n >= lo && n <= hi && ascii(term)) out.push_back(term);
    }
    return out;
  };
  const std::vector<std::string> rare = band(3, 10);
  const std::vector<std::string> common = band(2000, 20000);
  const std::vector<std::string> middle = band(200, 3000);
  std::set<std::string> prefixes;
  for (const auto& [term, n] : df) {
    if (term.size() >= 3 && ascii(term) && n >= 50) prefixes.insert(term.substr(0, 2));
  }
  const std::vector<std::string> prefix_list(prefixes.begin(), prefixes.end());
  std::mt19937 rng(kSeed);
  auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  std::vector<QueryClass> classes = {{"1 rare term", {}},
                                     {"1 common term", {}},
                                     {"2-term OR", {}},
                                     {"2-term match_all", {}},
                                     {"2-letter prefix", {}}};
  for (size_t i = 0; i < count; ++i) {
    const std::string r = pick(rare);
    classes[0].queries.push_back({r, {r}});
    const std::string c = pick(common);
    classes[1].queries.push_back({c, {c}});
    const std::string a = pick(middle);
    const std::string b = pick(middle);
    classes[2].queries.push_back({a + " " + b, {a, b}});
    const std::string x = pick(common);
    const std::string y = pick(middle);
    classes[3].queries.push_back({x + " " + y, {x, y}, true});
    const std::string p = pick(prefix_list);
    classes[4].queries.push_back({p + "*", {p}, false, true});
  }
  return classes;
}

using Ranking = std::vector<int64_t>;

// One engine: how it loads the glosses and answers a query with its top ids.
struct Engine {
  virtual ~Engine() = default;
  virtual void build(const std::vector<std::string>& glosses) = 0;
  virtual Ranking search(const Query& q) = 0;
};

template <StorageBackend Backend>
class VuqraEngine : public Engine {
 public:
  explicit VuqraEngine(std::shared_ptr<Backend> backend) : backend_(backend), db_(backend) {}

  void build(const std::vector<std::string>& glosses) override {
    // The rows first, then the index over them in its own transaction: the build reads the
    // stored table in one pass. Both count in the build time; the index alone is printed too.
    check(db_.write_tx([&](typename Db<Backend>::WriteBatch& batch) -> Result<bool> {
      VUQ_TRY(ensure_table_in(batch.tx(), schema_));
      for (size_t i = 0; i < glosses.size(); ++i) {
        VUQ_TRY(write_row_in(batch.tx(), schema_, PropValue(static_cast<int64_t>(i + 1)),
                             ColumnMap{{"gloss", PropValue(glosses[i])}}, false));
      }
      return true;
    }));
    const auto index_start = std::chrono::steady_clock::now();
    check(db_.write_tx([&](typename Db<Backend>::WriteBatch& batch) -> Result<bool> {
      return create_fulltext_index_in(batch.tx(), "glosses", "gloss");
    }));
    fmt::print("  vuqra index over stored rows: {:.2f} s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - index_start)
                   .count());
    bench::settle_if_on_disk(*backend_);
  }

  Ranking search(const Query& q) override {
    std::vector<ScoredRow> hits = check(db_.read_tx([&](typename Backend::ReadTx& tx) {
      return search_text_in(tx, schema_, "gloss", q.vuqra, kTopK, q.match_all, nullptr);
    }));
    Ranking ids;
    ids.reserve(hits.size());
    for (const ScoredRow& hit : hits) ids.push_back(*hit.row.pk.as_int());
    return ids;
  }

 private:
  std::shared_ptr<Backend> backend_;
  Db<Backend> db_;
  TableSchema schema_ = check(TableSchemaBuilder("glosses", "id")
                                  .column(ColumnSchema{"id", ColumnKind::Int, false, false, {}})
                                  .column(ColumnSchema{"gloss", ColumnKind::Str, false, false, {}})
                                  .build());
};

class SqliteEngine : public Engine {
 public:
  // ":memory:", or a database file.
  explicit SqliteEngine(std::string path) : path_(std::move(path)) {}
  ~SqliteEngine() override {
    sqlite3_finalize(stmt_);
    sqlite3_close(db_);
  }

  void build(const std::vector<std::string>& glosses) override {
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite open");
    exec("CREATE VIRTUAL TABLE g USING fts5(gloss, tokenize = 'unicode61 remove_diacritics 0')");
    exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO g(rowid, gloss) VALUES (?, ?)", -1, &insert, nullptr);
    for (size_t i = 0; i < glosses.size(); ++i) {
      sqlite3_bind_int64(insert, 1, static_cast<int64_t>(i + 1));
      sqlite3_bind_text(insert, 2, glosses[i].data(), static_cast<int>(glosses[i].size()),
                        SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec("COMMIT");
    sqlite3_prepare_v2(db_, "SELECT rowid FROM g WHERE g MATCH ? ORDER BY rank LIMIT 10", -1,
                       &stmt_, nullptr);
  }

  Ranking search(const Query& q) override {
    std::string match;
    for (const std::string& w : q.words) {
      if (!match.empty()) match += q.match_all ? " AND " : " OR ";
      match += "\"" + w + "\"" + (q.prefix ? "*" : "");
    }
    sqlite3_bind_text(stmt_, 1, match.data(), static_cast<int>(match.size()), SQLITE_TRANSIENT);
    Ranking ids;
    ids.reserve(kTopK);
    while (sqlite3_step(stmt_) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(stmt_, 0));
    sqlite3_reset(stmt_);
    return ids;
  }

 private:
  void exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error != nullptr ? error : "sqlite error";
      sqlite3_free(error);
      throw std::runtime_error(message);
    }
  }

  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class XapianEngine : public Engine {
 public:
  // In memory when `path` is empty, else a new disk database there. With `with_text`, each
  // document holds its gloss as data and a search reads the data of every hit.
  XapianEngine(const std::string& path, bool with_text)
      : db_(path, path.empty() ? Xapian::DB_BACKEND_INMEMORY : Xapian::DB_CREATE_OR_OVERWRITE),
        with_text_(with_text) {}

  void build(const std::vector<std::string>& glosses) override {
    for (size_t i = 0; i < glosses.size(); ++i) {
      Xapian::Document doc;
      for (const std::string& t : tokenize(glosses[i])) doc.add_term(t);
      if (with_text_) doc.set_data(glosses[i]);
      db_.replace_document(static_cast<Xapian::docid>(i + 1), doc);
    }
    db_.commit();
  }

  Ranking search(const Query& q) override {
    std::vector<Xapian::Query> parts;
    for (const std::string& w : q.words) {
      parts.push_back(q.prefix ? Xapian::Query(Xapian::Query::OP_WILDCARD, w) : Xapian::Query(w));
    }
    Xapian::Enquire enquire(db_);
    enquire.set_weighting_scheme(Xapian::BM25Weight(1.2, 0, 1, 0.75, 0.5));
    enquire.set_query(Xapian::Query(q.match_all ? Xapian::Query::OP_AND : Xapian::Query::OP_OR,
                                    parts.begin(), parts.end()));
    Xapian::MSet mset = enquire.get_mset(0, kTopK);
    Ranking ids;
    ids.reserve(mset.size());
    for (auto it = mset.begin(); it != mset.end(); ++it) {
      ids.push_back(*it);
      if (with_text_) text_bytes_ += it.get_document().get_data().size();
    }
    return ids;
  }

 private:
  Xapian::WritableDatabase db_;
  bool with_text_;
  size_t text_bytes_ = 0;  // keeps the data reads from being optimised away
};

struct Latency {
  double p50 = 0;
  double p99 = 0;
};

// What the command line asks beside the file directory and the query count.
struct Options {
  std::string class_prefix;
  size_t rounds = 1;
  bool vuqra_only = false;
};

// Removes the options `Options` names from argv.
Options take_options(int& argc, char** argv) {
  Options options;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--class" && i + 1 < argc) {
      options.class_prefix = argv[++i];
    } else if (arg == "--rounds" && i + 1 < argc) {
      options.rounds = std::max<size_t>(1, std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--vuqra-only") {
      options.vuqra_only = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return options;
}

Latency run(Engine& engine, const QueryClass& cls, size_t rounds, std::vector<Ranking>& rankings) {
  for (const Query& q : cls.queries) engine.search(q);  // warm-up
  std::vector<double> micros;
  for (size_t round = 0; round < rounds; ++round) {
    rankings.clear();
    for (const Query& q : cls.queries) {
      const Clock::time_point start = Clock::now();
      rankings.push_back(engine.search(q));
      micros.push_back(micros_since(start));
    }
  }
  std::sort(micros.begin(), micros.end());
  return {micros[micros.size() / 2], micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]};
}

// Mean share of the reference's top ids that the other ranking also holds.
double overlap(const std::vector<Ranking>& ours, const std::vector<Ranking>& reference) {
  double sum = 0;
  size_t counted = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    if (reference[i].empty()) continue;
    const std::set<int64_t> ref(reference[i].begin(), reference[i].end());
    size_t shared = 0;
    for (int64_t id : ours[i]) shared += ref.count(id);
    sum += static_cast<double>(shared) / static_cast<double>(ref.size());
    ++counted;
  }
  return counted == 0 ? 1.0 : sum / static_cast<double>(counted);
}

int main_impl(int argc, char** argv) {
  const std::string file_dir = bench::take_file_flag(argc, argv);
  const Options options = take_options(argc, argv);
  const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : kDefaultQueries;
  const std::vector<std::string> glosses = read_glosses();
  const std::vector<QueryClass> classes = make_queries(glosses, count);
  fmt::print("{} glosses, {} queries per class, {}\n", glosses.size(), count,
             file_dir.empty() ? "in memory" : "on disk under " + file_dir);

  std::optional<bench::ScratchDir> dir;
  std::unique_ptr<Engine> vuqra;
  if (file_dir.empty()) {
    vuqra = std::make_unique<VuqraEngine<MemoryStorageBackend>>(
        std::make_shared<MemoryStorageBackend>());
  } else {
    dir.emplace(file_dir, "fulltext");
    vuqra = std::make_unique<VuqraEngine<LsmStorageBackend>>(bench::open_store(*dir));
  }
  SqliteEngine sqlite(dir ? dir->file("fts5.sqlite") : ":memory:");
  XapianEngine xapian(dir ? dir->file("xapian") : "", false);
  XapianEngine xapian_text(dir ? dir->file("xapian_text") : "", true);
  Engine* engines[] = {vuqra.get(), &sqlite, &xapian, &xapian_text};
  const char* names[] = {"vuqra", "sqlite_fts5", "xapian", "xapian+text"};
  const size_t engine_count = options.vuqra_only ? 1 : 4;
  for (size_t e = 0; e < engine_count; ++e) {
    const Clock::time_point start = Clock::now();
    engines[e]->build(glosses);
    fmt::print("build {:<12} {:8.2f} s\n", names[e], micros_since(start) / 1e6);
  }
  if (options.vuqra_only) {
    fmt::print("\n{:<18} {:>10} {:>10}\n", "query (µs)", "vuqra p50", "p99");
  } else {
    fmt::print(
        "\n{:<18} {:>10} {:>10} {:>10} {:>10} {:>10} {:>10} {:>10} {:>10} {:>9} {:>9} {:>9} {:>9} "
        "{:>9}\n",
        "query (µs)", "vuqra p50", "p99", "fts5 p50", "p99", "xapian p50", "p99", "xap+text", "p99",
        "x/fts5", "x/xapian", "x/xap+txt", "ovl xap", "fts5 ovl");
  }
  for (const QueryClass& cls : classes) {
    if (!cls.name.starts_with(options.class_prefix)) continue;
    std::vector<Ranking> r[4];
    Latency l[4];
    for (size_t e = 0; e < engine_count; ++e) l[e] = run(*engines[e], cls, options.rounds, r[e]);
    if (options.vuqra_only) {
      fmt::print("{:<18} {:>10.2f} {:>10.2f}\n", cls.name, l[0].p50, l[0].p99);
      continue;
    }
    fmt::print(
        "{:<18} {:>10.1f} {:>10.1f} {:>10.1f} {:>10.1f} {:>10.1f} {:>10.1f} {:>10.1f} {:>10.1f} "
        "{:>9.2f} {:>9.2f} {:>9.2f} {:>9.3f} {:>9.3f}\n",
        cls.name, l[0].p50, l[0].p99, l[1].p50, l[1].p99, l[2].p50, l[2].p99, l[3].p50, l[3].p99,
        l[0].p50 / l[1].p50, l[0].p50 / l[2].p50, l[0].p50 / l[3].p50, overlap(r[0], r[2]),
        overlap(r[1], r[2]));
  }
  return 0;
}

}  // namespace
}  // namespace vuqra::fulltext

int main(int argc, char** argv) { return vuqra::fulltext::main_impl(argc, argv); }
