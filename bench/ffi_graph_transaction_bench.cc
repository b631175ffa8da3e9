// The worker hand-off of the explicit transaction: 10k graph calls through the exported C ABI
// inside one transaction (each an exchange with the transaction's worker thread) beside the same
// 10k calls on the database handle (each on the calling thread, with its own snapshot or its own
// write transaction and commit), in memory and in a file. Workloads: get_node and neighbors of
// scattered ids on a seeded graph (10k nodes, 50k edges), and create_node. The transaction's
// figure is given for the calls alone and with its begin and commit (rollback for the reads).
// Both sides pay what a host pays: encoding arguments, cloning the handle, the call, decoding and
// freeing the result. Each row is the median of kRounds rounds, the two sides alternating within
// a round so that they share the machine's moments; the ratio column is what to read.
// Usage: ffi_graph_transaction_bench [--dir DIR]  (the files go under DIR, else the temp dir)
// Thread-safety: single-threaded.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench/ffi_host.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/generated/vuqra_ffi.h"

namespace vuqra::ffi {
namespace {

using namespace bench_host;

constexpr int kCalls = 10'000;
constexpr int kRounds = 3;
constexpr uint64_t kSeedNodes = 10'000;
constexpr uint64_t kSeedEdges = 50'000;
constexpr size_t kBulk = 1'000;
constexpr uint64_t kStride = 7'919;  // odd: visits ids in a scattered order
constexpr uint64_t kSeed = 17;
constexpr int kNameWidth = 22;

uint64_t scattered(uint64_t i) { return (i * kStride) % kSeedNodes + 1; }

// Calls an entry point with a fresh status and requires success.
template <typename Fn>
auto call(Fn&& fn) {
  CallStatus s = fresh_status();
  auto result = fn(&s);
  check(s.code == 0);
  return result;
}

void call_void(const std::function<void(CallStatus*)>& fn) {
  CallStatus s = fresh_status();
  fn(&s);
  check(s.code == 0);
}

ByteBuffer both_ways() { return encode<FfiDirection>(FfiDirection{FfiDirection::Both{}}); }
ByteBuffer any_type() { return encode<Optional<String>>(std::nullopt); }
ByteBuffer rank(int64_t i) {
  return encode<StringMap<FfiPropValue>>(
      FfiMap<FfiPropValue>::from_unique_entries({"rank"}, {FfiPropValue{FfiPropValue::Int{i}}}));
}

// One database through its exported handle: in memory, or a fresh file under a directory that
// is removed with it.
class Database {
 public:
  explicit Database(std::optional<std::filesystem::path> dir) : dir_(std::move(dir)) {
    CallStatus s = fresh_status();
    if (dir_) {
      std::filesystem::remove_all(*dir_);
      std::filesystem::create_directories(*dir_);
      handle_ = vuqra_ffi_fn_constructor_vuqraengine_open(text((*dir_ / "g.vuq").string()), &s);
    } else {
      handle_ = vuqra_ffi_fn_constructor_vuqraengine_in_memory(&s);
    }
    check(s.code == 0);
  }
  ~Database() {
    CallStatus s = fresh_status();
    vuqra_ffi_fn_free_vuqraengine(handle_, &s);
    std::error_code ignored;  // a leftover scratch directory fails no measurement
    if (dir_) std::filesystem::remove_all(*dir_, ignored);
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  uint64_t handle() const {
    CallStatus s = fresh_status();
    return vuqra_ffi_fn_clone_vuqraengine(handle_, &s);
  }

 private:
  std::optional<std::filesystem::path> dir_;
  uint64_t handle_ = 0;
};

// An open transaction; ended by rollback unless committed.
class Transaction {
 public:
  explicit Transaction(const Database& db)
      : handle_(call([&](CallStatus* s) {
          return vuqra_ffi_fn_method_vuqraengine_begin_transaction(db.handle(), s);
        })) {}
  ~Transaction() {
    CallStatus s = fresh_status();
    vuqra_ffi_fn_free_vuqratransaction(handle_, &s);  // rolls back if still open
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  uint64_t handle() const {
    CallStatus s = fresh_status();
    return vuqra_ffi_fn_clone_vuqratransaction(handle_, &s);
  }
  void commit() const {
    call_void([&](CallStatus* s) { vuqra_ffi_fn_method_vuqratransaction_commit(handle(), s); });
  }
  void rollback() const {
    call_void([&](CallStatus* s) { vuqra_ffi_fn_method_vuqratransaction_rollback(handle(), s); });
  }

 private:
  uint64_t handle_;
};

void seed(const Database& db) {
  std::mt19937_64 rng(kSeed);
  for (uint64_t at = 0; at < kSeedNodes; at += kBulk) {
    std::vector<FfiNodeInput> nodes;
    for (uint64_t i = at; i < std::min(kSeedNodes, at + kBulk); ++i) {
      nodes.push_back({"N", FfiMap<FfiPropValue>::from_unique_entries(
                                {"rank"}, {FfiPropValue{FfiPropValue::Int{int64_t(i)}}})});
    }
    decode<Sequence<uint64_t>>(call([&](CallStatus* s) {
      return vuqra_ffi_fn_method_vuqraengine_create_nodes_bulk(
          db.handle(), encode<Sequence<FfiNodeInput>>(nodes), s);
    }));
  }
  for (uint64_t at = 0; at < kSeedEdges; at += kBulk) {
    std::vector<FfiEdgeInput> edges;
    for (uint64_t i = at; i < std::min(kSeedEdges, at + kBulk); ++i) {
      edges.push_back({1 + rng() % kSeedNodes, "e", 1 + rng() % kSeedNodes, {}});
    }
    decode<Sequence<uint64_t>>(call([&](CallStatus* s) {
      return vuqra_ffi_fn_method_vuqraengine_create_edges_bulk(
          db.handle(), encode<Sequence<FfiEdgeInput>>(edges), s);
    }));
  }
}

// One graph call of a workload, on the database handle or on a transaction handle.
struct Workload {
  std::string name;
  bool writes = false;
  std::function<void(const Database&, int)> on_engine;
  std::function<void(const Transaction&, int)> in_transaction;
};

std::vector<Workload> workloads() {
  return {
      {"get_node", false,
       [](const Database& db, int i) {
         decode<Optional<FfiNodeRecord>>(call([&](CallStatus* s) {
           return vuqra_ffi_fn_method_vuqraengine_get_node(db.handle(), scattered(i), s);
         }));
       },
       [](const Transaction& tx, int i) {
         decode<Optional<FfiNodeRecord>>(call([&](CallStatus* s) {
           return vuqra_ffi_fn_method_vuqratransaction_get_node(tx.handle(), scattered(i), s);
         }));
       }},
      {"neighbors (Both)", false,
       [](const Database& db, int i) {
         decode<Sequence<FfiTypedNeighbor>>(call([&](CallStatus* s) {
           return vuqra_ffi_fn_method_vuqraengine_neighbors(db.handle(), scattered(i), both_ways(),
                                                            any_type(), s);
         }));
       },
       [](const Transaction& tx, int i) {
         decode<Sequence<FfiTypedNeighbor>>(call([&](CallStatus* s) {
           return vuqra_ffi_fn_method_vuqratransaction_neighbors(tx.handle(), scattered(i),
                                                                 both_ways(), any_type(), s);
         }));
       }},
      {"create_node", true,
       [](const Database& db, int i) {
         call([&](CallStatus* s) {
           return vuqra_ffi_fn_method_vuqraengine_create_node(db.handle(), text("X"), rank(i), s);
         });
       },
       [](const Transaction& tx, int i) {
         call([&](CallStatus* s) {
           return vuqra_ffi_fn_method_vuqratransaction_create_node(tx.handle(), text("X"), rank(i),
                                                                   s);
         });
       }},
  };
}

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void run_on(const std::string& engine, std::optional<std::filesystem::path> dir) {
  Database db(std::move(dir));
  seed(db);
  for (const Workload& w : workloads()) {
    std::vector<double> engine_ms;
    std::vector<double> calls_ms;
    std::vector<double> whole_ms;
    for (int round = 0; round < kRounds; ++round) {
      Clock::time_point start = Clock::now();
      for (int i = 0; i < kCalls; ++i) w.on_engine(db, i);
      engine_ms.push_back(millis_since(start));

      const Clock::time_point begun = Clock::now();
      {
        Transaction tx(db);
        start = Clock::now();
        for (int i = 0; i < kCalls; ++i) w.in_transaction(tx, i);
        calls_ms.push_back(millis_since(start));
        if (w.writes) {
          tx.commit();
        } else {
          tx.rollback();
        }
      }
      whole_ms.push_back(millis_since(begun));
    }
    const double e = median(engine_ms);
    const double c = median(calls_ms);
    const double t = median(whole_ms);
    const double per_call = 1000.0 / kCalls;  // ms per 10k calls -> us per call
    fmt::print("{:<7} {:<{}} {:>10.1f} {:>9.2f} {:>10.1f} {:>9.2f} {:>12.1f} {:>8.2f}x\n", engine,
               w.name, kNameWidth, e, e * per_call, c, c * per_call, t, c / e);
  }
}

int run(int argc, char** argv) {
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      base = argv[++i];
    } else {
      fmt::print(stderr, "usage: {} [--dir DIR]\n", argv[0]);
      return 2;
    }
  }
  fmt::print("{} calls per side, median of {} rounds; seeded graph {} nodes, {} edges\n", kCalls,
             kRounds, kSeedNodes, kSeedEdges);
  fmt::print("{:<7} {:<{}} {:>10} {:>9} {:>10} {:>9} {:>12} {:>9}\n", "engine", "workload",
             kNameWidth, "engine ms", "us/call", "in-tx ms", "us/call", "tx+begin/end", "tx/eng");
  run_on("memory", std::nullopt);
  run_on("disk", base / fmt::format("vuqra-graph-tx-bench-{}", ::getpid()));
  return 0;
}

}  // namespace
}  // namespace vuqra::ffi

int main(int argc, char** argv) { return vuqra::ffi::run(argc, argv); }
