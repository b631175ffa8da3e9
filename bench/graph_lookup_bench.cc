// Graph lookups by an indexed Int property beside the same lookups by an indexed Str property,
// as graph MATCH text through the exported C ABI's graph_query, on the in-memory engine and on
// the on-disk engine (a store in a scratch directory, compacted after its load), in one run. An
// Int lookup must also find the equal Floats, which the property index does not hold, so its cost
// beside the Str lookup's shows what that costs on the paths hosts take:
//  A. 10 labels L0..L9, each with 20k nodes (k = i, s = "s<i>"; `--nodes N` for N a label) and
//     indexes on k and s; a small write transaction (one node's `t` set, on the database handle)
//     commits before every lookup; MATCH (n:L3 {k: 21}) against MATCH (n:L3 {s: 's21'}), the
//     labels in turn, the values seeded; each label's first Int lookup is taken before the timing.
//  B. 50k P nodes (k, s as above) with indexes on k and s; one write transaction creates 1,100
//     more P nodes, one call each (as an import does before it links them), then looks nodes up
//     by k and by s inside the same transaction (graph_query on the transaction handle).
//  C. 300k P nodes whose x is a Float (i + 0.5, and a whole number on every 1000th node), with
//     indexes on x and s; a commit before every MATCH (p:P {x: 7}) against the Str lookup of the
//     same node.
// Both sides pay what a host pays: encoding the arguments, cloning the handle, the call, decoding
// the result and freeing it. The Int and Str lookups alternate, so that they share the machine's
// moments; the commits are not timed. Every answer's node count is checked: a mismatch is printed
// and the run ends with status 1. Prints p50, p99 and the mean per case in microseconds, with the
// Int/Str ratio of each.
// Usage: graph_lookup_bench [--quick] [--nodes N] [--case A|B|C] [--file DIR]
//   --quick runs a fifth of the lookups; --file puts the stores under DIR, else the temp dir.
// Thread-safety: single-threaded.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/ffi_host.h"
#include "bench/on_disk.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/generated/vuqra_ffi.h"

namespace vuqra::ffi {
namespace {

using namespace bench_host;

constexpr int kLabelsA = 10;
constexpr uint64_t kDefaultNodesA = 20'000;
constexpr uint64_t kNodesB = 50'000;
constexpr uint64_t kCreatedB = 1'100;
constexpr uint64_t kNodesC = 300'000;
// Every kWholeEvery-th node of case C holds a whole-number Float, the ones an Int finds.
constexpr uint64_t kWholeEvery = 1'000;
// Timed lookups per side (a fifth with --quick).
constexpr int kLookupsA = 300;
constexpr int kLookupsB = 200;
constexpr int kLookupsC = 200;
// Nodes per create_nodes_bulk call (one write transaction each).
constexpr size_t kChunk = 10'000;
constexpr uint64_t kSeed = 67;

bool g_quick = false;
uint64_t g_nodes_a = kDefaultNodesA;
char g_case = 0;  // 0 for all

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int lookups(int full) { return g_quick ? std::max(10, full / 5) : full; }

FfiPropValue int_value(int64_t v) { return FfiPropValue{FfiPropValue::Int{v}}; }
FfiPropValue str_value(std::string v) { return FfiPropValue{FfiPropValue::Str{std::move(v)}}; }
FfiPropValue float_value(double v) { return FfiPropValue{FfiPropValue::Float{v}}; }

using Props = FfiMap<FfiPropValue>;

// The properties of node `i` in cases A and B.
Props keyed(uint64_t i) {
  return Props::from_unique_entries(
      {"k", "s"}, {int_value(static_cast<int64_t>(i)), str_value(fmt::format("s{}", i))});
}

// A graph query's result decoded and freed, as a host reads it: its number of rows.
size_t rows_of(ByteBuffer result) { return decode<FfiQueryResult>(result).rows.size(); }

ByteBuffer no_positional() { return encode<Sequence<FfiPropValue>>({}); }
ByteBuffer no_named() { return encode<Optional<StringMap<FfiPropValue>>>(std::nullopt); }

// One database through its exported handle: in memory, or a store at a path.
class Database {
 public:
  explicit Database(const std::optional<std::string>& path) {
    CallStatus s = fresh_status();
    db_ = path ? vuqra_ffi_fn_constructor_vuqraengine_open(text(*path), &s)
               : vuqra_ffi_fn_constructor_vuqraengine_in_memory(&s);
    must_ok(s, "open");
  }
  ~Database() {
    CallStatus s = fresh_status();
    vuqra_ffi_fn_free_vuqraengine(db_, &s);
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  uint64_t handle() const {
    CallStatus s = fresh_status();
    return vuqra_ffi_fn_clone_vuqraengine(db_, &s);
  }

  // Creates `count` nodes labelled `label` with props(i); their ids in order.
  std::vector<uint64_t> load(std::string_view label, uint64_t count,
                             const std::function<Props(uint64_t)>& props) const {
    std::vector<uint64_t> ids;
    ids.reserve(count);
    for (uint64_t at = 0; at < count; at += kChunk) {
      std::vector<FfiNodeInput> chunk;
      for (uint64_t i = at; i < std::min<uint64_t>(count, at + kChunk); ++i) {
        chunk.push_back({std::string(label), props(i)});
      }
      CallStatus s = fresh_status();
      ByteBuffer out = vuqra_ffi_fn_method_vuqraengine_create_nodes_bulk(
          handle(), encode<Sequence<FfiNodeInput>>(chunk), &s);
      must_ok(s, "create_nodes_bulk");
      const std::vector<uint64_t> made = decode<Sequence<uint64_t>>(out);
      ids.insert(ids.end(), made.begin(), made.end());
    }
    return ids;
  }

  void create_index(std::string_view label, std::string_view property) const {
    CallStatus s = fresh_status();
    vuqra_ffi_fn_method_vuqraengine_create_node_index(handle(), text(label), text(property), &s);
    must_ok(s, "create_node_index");
  }

  void compact() const {
    CallStatus s = fresh_status();
    vuqra_ffi_fn_method_vuqraengine_compact(handle(), &s);
    must_ok(s, "compact");
  }

  // One small write transaction of its own, committed: node `id`'s `t` set to `value`.
  void touch(uint64_t id, int64_t value) const {
    CallStatus s = fresh_status();
    vuqra_ffi_fn_method_vuqraengine_update_node_properties(
        handle(), id,
        encode<StringMap<FfiPropValue>>(Props::from_unique_entries({"t"}, {int_value(value)})),
        encode<Sequence<String>>({}), &s);
    must_ok(s, "update_node_properties");
  }

  // Runs `query` on the last committed state; its number of rows.
  size_t query(const std::string& query) const {
    CallStatus s = fresh_status();
    ByteBuffer result = vuqra_ffi_fn_method_vuqraengine_graph_query(
        handle(), text(query), no_positional(), no_named(), &s);
    must_ok(s, query);
    return rows_of(result);
  }

 private:
  uint64_t db_ = 0;
};

// The explicit write transaction; rolled back unless it ended before.
class Transaction {
 public:
  explicit Transaction(const Database& db) {
    CallStatus s = fresh_status();
    tx_ = vuqra_ffi_fn_method_vuqraengine_begin_transaction(db.handle(), &s);
    must_ok(s, "begin_transaction");
  }
  ~Transaction() {
    CallStatus s = fresh_status();
    vuqra_ffi_fn_free_vuqratransaction(tx_, &s);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void create_node(std::string_view label, const Props& props) const {
    CallStatus s = fresh_status();
    vuqra_ffi_fn_method_vuqratransaction_create_node(handle(), text(label),
                                                     encode<StringMap<FfiPropValue>>(props), &s);
    must_ok(s, "transaction create_node");
  }

  // Runs `query` on the transaction's own view, its writes included; its number of rows.
  size_t query(const std::string& query) const {
    CallStatus s = fresh_status();
    ByteBuffer result = vuqra_ffi_fn_method_vuqratransaction_graph_query(
        handle(), text(query), no_positional(), no_named(), &s);
    must_ok(s, query);
    return rows_of(result);
  }

  void rollback() const {
    CallStatus s = fresh_status();
    vuqra_ffi_fn_method_vuqratransaction_rollback(handle(), &s);
    must_ok(s, "rollback");
  }

 private:
  uint64_t handle() const {
    CallStatus s = fresh_status();
    return vuqra_ffi_fn_clone_vuqratransaction(tx_, &s);
  }

  uint64_t tx_ = 0;
};

// ---- timing ----

// One lookup of a round: the query text and the node count it must answer.
struct Lookup {
  std::string query;
  size_t expected = 0;
};

struct Samples {
  std::vector<double> int_us;
  std::vector<double> str_us;
  bool right = true;
};

// Runs `runs` rounds after one untimed round: per round, before(), the Int lookup timed, before(),
// the Str lookup timed. A wrong count is printed and marks the samples wrong.
Samples time_lookups(int runs, const std::function<std::pair<Lookup, Lookup>(int)>& round,
                     const std::function<void()>& before,
                     const std::function<size_t(const std::string&)>& run) {
  Samples out;
  const auto one = [&](const Lookup& l, std::vector<double>* us) {
    before();
    const auto start = Clock::now();
    const size_t got = run(l.query);
    const double took = micros_of(Clock::now() - start);
    if (us) us->push_back(took);
    if (got != l.expected) {
      std::fprintf(stderr, "graph_lookup_bench: %s: %zu nodes, expected %zu\n", l.query.c_str(),
                   got, l.expected);
      out.right = false;
    }
  };
  for (int i = -1; i < runs; ++i) {
    const auto [by_int, by_str] = round(i);
    one(by_int, i >= 0 ? &out.int_us : nullptr);
    one(by_str, i >= 0 ? &out.str_us : nullptr);
  }
  return out;
}

double mean(const std::vector<double>& samples) {
  double sum = 0;
  for (const double us : samples) sum += us;
  return sum / static_cast<double>(samples.size());
}

// One row of the table: p50, p99 and mean of both sides, then Int/Str of each.
bool print_row(std::string_view name, std::string_view engine, const Samples& s) {
  const Percentiles by_int = percentiles(s.int_us);
  const Percentiles by_str = percentiles(s.str_us);
  const double i[] = {by_int.p50_us, by_int.p99_us, mean(s.int_us)};
  const double t[] = {by_str.p50_us, by_str.p99_us, mean(s.str_us)};
  fmt::print(
      "{:<42} {:<4} {:>4} {:>9.1f} {:>9.1f} {:>9.1f} {:>8.1f} {:>8.1f} {:>8.1f} {:>7.1f}x "
      "{:>7.1f}x {:>7.1f}x\n",
      name, engine, s.int_us.size(), i[0], i[1], i[2], t[0], t[1], t[2], i[0] / t[0], i[1] / t[1],
      i[2] / t[2]);
  std::fflush(stdout);
  return s.right;
}

// Reports on stderr how long a case's database took to load, beside the table on stdout.
void loaded(std::string_view engine, std::string_view what, Clock::time_point start) {
  std::fprintf(stderr, "  %s: %s loaded in %.1f s\n", std::string(engine).c_str(),
               std::string(what).c_str(), seconds_since(start));
}

// ---- the cases ----

bool case_a(const std::optional<std::string>& path, std::string_view engine) {
  const uint64_t n = g_nodes_a;
  const auto start = Clock::now();
  Database db(path);
  std::vector<std::vector<uint64_t>> ids;
  for (int l = 0; l < kLabelsA; ++l) {
    ids.push_back(db.load(fmt::format("L{}", l), n, keyed));
  }
  for (int l = 0; l < kLabelsA; ++l) {
    db.create_index(fmt::format("L{}", l), "k");
    db.create_index(fmt::format("L{}", l), "s");
  }
  if (path) db.compact();
  std::mt19937_64 rng(kSeed);
  int64_t version = 0;
  // Each label's first Int lookup reads its Floats once, which the Str lookup has no match for;
  // it is taken here, untimed, as a host's first queries after the open take it. A commit comes
  // first, as in the timed rounds: a second read of one version may be answered from the graph's
  // flat form instead, which would leave the Floats unread.
  for (int l = 0; l < kLabelsA; ++l) {
    db.touch(ids[static_cast<size_t>(l)][0], ++version);
    db.query(fmt::format("MATCH (n:L{} {{k: 0}}) RETURN n", l));
  }
  loaded(engine, "A", start);

  const Samples s = time_lookups(
      lookups(kLookupsA),
      [&](int i) {
        const int label = (i + kLabelsA) % kLabelsA;
        const uint64_t v = rng() % n;
        return std::pair{Lookup{fmt::format("MATCH (n:L{} {{k: {}}}) RETURN n", label, v), 1},
                         Lookup{fmt::format("MATCH (n:L{} {{s: 's{}'}}) RETURN n", label, v), 1}};
      },
      [&] { db.touch(ids[rng() % kLabelsA][rng() % n], ++version); },
      [&](const std::string& q) { return db.query(q); });
  return print_row(fmt::format("A {} labels x {}, commit before each", kLabelsA, n), engine, s);
}

bool case_b(const std::optional<std::string>& path, std::string_view engine) {
  const auto start = Clock::now();
  Database db(path);
  db.load("P", kNodesB, keyed);
  db.create_index("P", "k");
  db.create_index("P", "s");
  if (path) db.compact();
  loaded(engine, "B", start);

  Transaction tx(db);
  for (uint64_t i = kNodesB; i < kNodesB + kCreatedB; ++i) tx.create_node("P", keyed(i));
  std::mt19937_64 rng(kSeed + 1);
  const Samples s = time_lookups(
      lookups(kLookupsB),
      [&](int) {
        const uint64_t v = rng() % (kNodesB + kCreatedB);
        return std::pair{Lookup{fmt::format("MATCH (n:P {{k: {}}}) RETURN n", v), 1},
                         Lookup{fmt::format("MATCH (n:P {{s: 's{}'}}) RETURN n", v), 1}};
      },
      [] {}, [&](const std::string& q) { return tx.query(q); });
  tx.rollback();
  return print_row(fmt::format("B {}+{} created, in the write tx", kNodesB, kCreatedB), engine, s);
}

bool case_c(const std::optional<std::string>& path, std::string_view engine) {
  const auto start = Clock::now();
  Database db(path);
  const std::vector<uint64_t> ids = db.load("P", kNodesC, [](uint64_t i) {
    const double x =
        i % kWholeEvery == 0 ? static_cast<double>(i / kWholeEvery) : static_cast<double>(i) + 0.5;
    return Props::from_unique_entries({"x", "s"},
                                      {float_value(x), str_value(fmt::format("s{}", i))});
  });
  db.create_index("P", "x");
  db.create_index("P", "s");
  if (path) db.compact();
  loaded(engine, "C", start);

  std::mt19937_64 rng(kSeed + 2);
  int64_t version = 0;
  const Samples s = time_lookups(
      lookups(kLookupsC),
      [&](int) {
        // The one node whose x is the whole number w: node w * kWholeEvery.
        const uint64_t w = rng() % (kNodesC / kWholeEvery);
        return std::pair{
            Lookup{fmt::format("MATCH (p:P {{x: {}}}) RETURN p", w), 1},
            Lookup{fmt::format("MATCH (p:P {{s: 's{}'}}) RETURN p", w * kWholeEvery), 1}};
      },
      [&] { db.touch(ids[rng() % ids.size()], ++version); },
      [&](const std::string& q) { return db.query(q); });
  return print_row(fmt::format("C {} Float x, commit before each", kNodesC), engine, s);
}

int run(const std::string& file_root) {
  const vuqra::bench::ScratchDir dir(file_root, "graph-lookup");
  fmt::print(
      "graph lookups by an indexed Int against an indexed Str, through graph_query; "
      "on-disk stores under {}{}\n\n",
      file_root, g_quick ? " (--quick)" : "");
  fmt::print("{:<42} {:<4} {:>4} {:>9} {:>9} {:>9} {:>8} {:>8} {:>8} {:>8} {:>8} {:>8}\n",
             "case (us per lookup)", "on", "runs", "Int p50", "Int p99", "Int mean", "Str p50",
             "Str p99", "Str mean", "I/S p50", "I/S p99", "I/S mean");
  std::fflush(stdout);
  const struct {
    char name;
    bool (*run)(const std::optional<std::string>&, std::string_view);
  } cases[] = {{'A', case_a}, {'B', case_b}, {'C', case_c}};
  bool right = true;
  for (const auto& c : cases) {
    if (g_case != 0 && c.name != g_case) continue;
    right = c.run(std::nullopt, "mem") && right;
    right = c.run(dir.file(fmt::format("{}.vuq", c.name)), "disk") && right;
  }
  if (!right) {
    std::fprintf(stderr, "graph_lookup_bench: a lookup gave a wrong number of nodes\n");
    return 1;
  }
  fmt::print("\nevery lookup found the expected nodes\n");
  return 0;
}

}  // namespace
}  // namespace vuqra::ffi

int main(int argc, char** argv) {
  std::string file_root = vuqra::bench::take_file_flag(argc, argv);
  if (file_root.empty()) file_root = std::filesystem::temp_directory_path().string();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--quick") {
      vuqra::ffi::g_quick = true;
    } else if (arg == "--nodes" && i + 1 < argc) {
      vuqra::ffi::g_nodes_a = std::max<uint64_t>(1, std::strtoull(argv[++i], nullptr, 10));
    } else if (arg == "--case" && i + 1 < argc && std::string_view(argv[i + 1]).size() == 1 &&
               std::string_view("ABC").find(argv[i + 1][0]) != std::string_view::npos) {
      vuqra::ffi::g_case = argv[++i][0];
    } else {
      std::fprintf(stderr,
                   "usage: graph_lookup_bench [--quick] [--nodes N] [--case A|B|C] [--file DIR]\n");
      return 2;
    }
  }
  try {
    return vuqra::ffi::run(file_root);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "graph_lookup_bench: %s\n", e.what());
    return 1;
  }
}
