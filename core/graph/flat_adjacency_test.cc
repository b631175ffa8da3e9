// The walks' shared flat adjacency never serves a state it was not built from: after each write
// (nodes, edges, weights; committed, pending in a write transaction, or dropped) every walk gives
// exactly what a fresh database holding the same graph gives, and what the walks over storage
// give on the same reader. A graph whose keys do not all split gives the errors it gave before.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/big_endian.h"
#include "core/graph/flat_adjacency_cache.h"
#include "core/graph/hubs.h"
#include "core/graph/paths.h"
#include "core/graph/traversal.h"
#include "core/graph/walk_test_util.h"
#include "core/testing/storage_only_tx.h"

namespace vuqra::graph {
namespace {

using graph_testing::ok;

using testutil::StorageOnlyTx;

// Drops the value, so calls that return a new id fit the Status an Op has to return.
template <typename T>
Status as_status(Result<T> result) {
  if (!result.ok()) return std::move(result).error();
  return ok_status();
}

// Writes each step as the node id, then the edge that led to it: reaching node 2 over edge 1 of
// type "a" gives "2(1a) ". A step with via_edge set must have edge_type set too, since it is
// dereferenced unchecked.
std::string show(const PathResult& path) {
  std::string out;
  for (const PathStep& step : path.steps) {
    out += std::to_string(step.node.value);
    if (step.via_edge) out += "(" + std::to_string(step.via_edge->value) + *step.edge_type + ")";
    out += " ";
  }
  return out;
}

// Turns a failed Result into text, so two walks that fail are compared by message. Exceptions are
// not caught here and pass through to the test.
template <typename T, typename Show>
std::string show_result(const Result<T>& result, Show&& show_value) {
  if (!result.ok()) return "error: " + result.error().message();
  return show_value(result.value());
}

// Every walk over ids 1..max_id, written out.
template <StorageReadTx Tx>
std::string walks(Tx& tx, uint64_t max_id) {
  using Types = std::optional<std::vector<std::string>>;
  // The second list is unsorted and names "b" twice: the flat traversal goes through types in list
  // order, and the repeat must find only nodes already visited.
  const std::vector<Types> type_lists{std::nullopt, std::vector<std::string>{"b", "a", "b"}};
  std::string out;
  for (const Direction d : {Direction::Out, Direction::In, Direction::Both}) {
    for (const Types& types : type_lists) {
      // Pairs include a == b and ids that no node has, so empty paths and missing nodes are
      // compared as well.
      for (uint64_t a = 1; a <= max_id; ++a) {
        for (uint64_t b = 1; b <= max_id; ++b) {
          out += show_result(find_shortest_path_in(tx, NodeId{a}, NodeId{b}, d, types),
                             [](const std::optional<PathResult>& p) {
                               return p ? show(*p) : std::string("none");
                             });
          out += show_result(find_weighted_path_in(tx, NodeId{a}, NodeId{b}, d, types, "w", 1.5),
                             [](const std::optional<WeightedPath>& p) {
                               return p ? show(p->path) + std::to_string(p->cost)
                                        : std::string("none");
                             });
          out += "\n";
        }
        for (const std::optional<std::string>& label :
             {std::optional<std::string>(), std::optional<std::string>("P")}) {
          // Hits are written in discovery order, so the same nodes found in another order, or over
          // another parallel edge, count as a difference.
          out += show_result(traverse_in(tx, NodeId{a}, d, types, label, 3),
                             [](const std::vector<TraversedNode>& hits) {
                               std::string s;
                               for (const TraversedNode& h : hits) {
                                 s += std::to_string(h.node.value) + "@" + std::to_string(h.depth) +
                                      " ";
                                 if (h.via_edge) s += std::to_string(h.via_edge->value) + " ";
                               }
                               return s;
                             });
          out += "\n";
        }
      }
    }
    for (const std::optional<std::string_view>& label :
         {std::optional<std::string_view>(), std::optional<std::string_view>("P")}) {
      // The limit of 3 makes tie-breaking visible: the out-degrees after build_graph() are 2, 2,
      // 1, 1, 1, 1, so third place is a tie between four nodes.
      out += show_result(top_hubs_in(tx, 3, d, label), [](const std::vector<HubEntry>& hubs) {
        std::string s;
        for (const HubEntry& h : hubs) {
          s += std::to_string(h.node.value) + ":" + std::to_string(h.degree) + " ";
        }
        return s;
      });
      out += "\n";
    }
  }
  return out;
}

// Compares the live database with one rebuilt by replaying log_. The output contains ids, so an Op
// must be repeatable and get the same ids on replay; a write made without commit() is missing from
// the rebuilt graph.
template <typename Engine>
class FlatAdjacencyTest : public graph_testing::WalkTest<Engine> {
 protected:
  using Backend = typename Engine::Backend;
  using WTx = typename Backend::WriteTx;
  using RTx = typename Backend::ReadTx;
  using Op = std::function<Status(WTx&)>;

  // build_graph() makes nodes 1 to 6 and no test adds more than node 7, so 8 and 9 stay missing.
  static constexpr uint64_t kMaxId = 9;

  // Runs `op` in its own committed write transaction, and remembers it for fresh databases.
  void commit(Op op) {
    ok(this->write([&](WTx& tx) { return op(tx); }));
    // Moved only after the write above, whose lambda still refers to op.
    log_.push_back(std::move(op));
  }

  // The walks on a fresh database holding every committed operation, then `extra` (if any).
  std::string fresh_walks(const Op& extra = nullptr) {
    Engine engine;
    Db<Backend> db(engine.open());
    // One transaction per operation, in commit order, as commit() ran them; ids that later
    // operations name depend on that order.
    for (const Op& op : log_) ok(db.write_tx([&](auto& batch) { return op(batch.tx()); }));
    if (extra) ok(db.write_tx([&](auto& batch) { return extra(batch.tx()); }));
    return ok(db.read_tx([&](RTx& tx) { return Result<std::string>(walks(tx, kMaxId)); }));
  }

  // The walks on the last committed state, checked against storage and a fresh database.
  void expect_current() {
    // The two checks catch different errors. A stale flat form differs from storage on the same
    // reader; a write that went wrong in storage looks alike in both and only differs from the
    // replayed database.
    const std::string live = this->on_snapshot([](RTx& tx) {
      // One call asks for the same tree versions many times, so where the engine names versions
      // the cache answers null to the first request and builds on the second: both ways of reading
      // are covered.
      std::string flat = walks(tx, kMaxId);
      StorageOnlyTx<RTx> plain(tx);
      EXPECT_EQ(flat, walks(plain, kMaxId));
      return Result<std::string>(std::move(flat));
    });
    EXPECT_EQ(live, fresh_walks());
  }

  // Nodes 1, 3, 4 and 6 are "P", 2 and 5 are "Q", and edges are numbered 1 to 8 in list order.
  // Hops and weights disagree from 1 to 3: edge 3 goes there directly at cost 4, while edges 1 and
  // 2 cost 1 + 2 = 3. Edge 8 is a loop on node 6 with weight 0.
  void build_graph() {
    commit([](WTx& tx) -> Status {
      for (const char* label : {"P", "Q", "P", "P", "Q", "P"}) {
        VUQ_TRY(as_status(create_node_in(tx, label, {})));
      }
      const std::vector<std::tuple<uint64_t, const char*, uint64_t, double>> edges{
          {1, "a", 2, 1}, {2, "b", 3, 2}, {1, "b", 3, 4}, {3, "a", 4, 1},
          {4, "b", 1, 1}, {5, "a", 6, 3}, {2, "a", 5, 2}, {6, "b", 6, 0}};
      for (const auto& [from, type, to, w] : edges) {
        VUQ_TRY(
            as_status(create_edge_in(tx, NodeId{from}, type, NodeId{to}, {{"w", PropValue(w)}})));
      }
      return ok_status();
    });
  }

  // Every committed operation, oldest first. The closures outlive the call that made them, so they
  // must not refer to its locals.
  std::vector<Op> log_;
};

TYPED_TEST_SUITE(FlatAdjacencyTest, graph_testing::GraphEngines);

// The steps build on each other: node 7 exists only because of the "add node" step, and later
// steps run without edge 3.
TYPED_TEST(FlatAdjacencyTest, CommittedWritesAreSeenByTheNextWalk) {
  using W = typename TestFixture::WTx;
  this->build_graph();
  // Gets the starting state flattened, so that the first step has an outdated form that could
  // wrongly be served. The check after each step does the same for the next one.
  this->expect_current();
  const std::vector<std::pair<const char*, typename TestFixture::Op>> steps{
      {"add edge",
       [](W& tx) {
         // An integer weight, where build_graph() stored doubles; the flat form and storage must
         // read it alike.
         return as_status(
             create_edge_in(tx, NodeId{6}, "a", NodeId{1}, {{"w", PropValue(int64_t{1})}}));
       }},
      {"remove edge", [](W& tx) { return as_status(delete_edge_in(tx, EdgeId{3})); }},
      {"add node", [](W& tx) { return as_status(create_node_in(tx, "P", {})); }},
      {"add edge to the new node",
       [](W& tx) { return as_status(create_edge_in(tx, NodeId{7}, "b", NodeId{2}, {})); }},
      {"change weight",
       [](W& tx) {
         // With edge 3 gone, the only way Out from 1 to 3 is over edges 1 and 2, so its cost goes
         // from 1 + 2 = 3 to 9 + 2 = 11.
         return update_edge_properties_in(tx, EdgeId{1},
                                          [](PropertyMap& p) { p["w"] = PropValue(9.0); });
       }},
      {"weight no longer a number",
       [](W& tx) {
         // Whether a walk answers this with a value or an error, show_result() puts it in the
         // text, and all sides must agree.
         return update_edge_properties_in(tx, EdgeId{2},
                                          [](PropertyMap& p) { p["w"] = PropValue("x"); });
       }},
      {"invalid weight",
       [](W& tx) {
         return update_edge_properties_in(tx, EdgeId{4},
                                          [](PropertyMap& p) { p["w"] = PropValue(int64_t{-1}); });
       }},
      {"remove node", [](W& tx) { return delete_node_in(tx, NodeId{3}); }},
      {"change label index entries only",
       [](W& tx) {
         // Walks print no node properties, so the text should stay the same although the commit
         // changed a node.
         return update_node_properties_in(tx, NodeId{2},
                                          [](PropertyMap& p) { p["k"] = PropValue(int64_t{1}); });
       }},
  };
  for (const auto& [name, op] : steps) {
    SCOPED_TRACE(name);
    this->commit(op);
    this->expect_current();
  }
}

// Unlike the committed steps, each of these starts from the same built graph, because its
// transaction is dropped before the next begins.
TYPED_TEST(FlatAdjacencyTest, WalksInAWriteTransactionSeeItsPendingWrites) {
  using W = typename TestFixture::WTx;
  using R = typename TestFixture::RTx;
  this->build_graph();
  this->expect_current();
  const std::string before = this->fresh_walks();
  const std::vector<std::pair<const char*, typename TestFixture::Op>> steps{
      {"no graph write",
       [](W& tx) -> Status {
         // Leaves the graph's trees untouched, so this write transaction has no pending graph
         // change to keep it from the shared flat form.
         tx.put("elsewhere", "k", "v");
         return ok_status();
       }},
      {"add edge",
       [](W& tx) { return as_status(create_edge_in(tx, NodeId{5}, "b", NodeId{1}, {})); }},
      {"remove edge", [](W& tx) { return as_status(delete_edge_in(tx, EdgeId{1})); }},
      {"add node", [](W& tx) { return as_status(create_node_in(tx, "P", {})); }},
      {"change weight",
       [](W& tx) {
         // Makes the direct edge from 1 to 3 cost 0.25, below the 3 of the way through node 2, so
         // the cheapest path itself changes and not just its cost.
         return update_edge_properties_in(tx, EdgeId{3},
                                          [](PropertyMap& p) { p["w"] = PropValue(0.25); });
       }},
      {"remove node", [](W& tx) { return delete_node_in(tx, NodeId{1}); }},
  };
  for (const auto& [name, op] : steps) {
    SCOPED_TRACE(name);
    {
      // The inner block ends the transaction before the snapshot below is read.
      W tx = this->begin_write();
      ok(op(tx));
      const std::string pending = walks(tx, TestFixture::kMaxId);
      StorageOnlyTx<W> plain(tx);
      EXPECT_EQ(pending, walks(plain, TestFixture::kMaxId));
      // The operation is committed in the fresh database but only pending here; both must show the
      // same graph and the same new ids.
      EXPECT_EQ(pending, this->fresh_walks(op));
    }  // dropped: nothing of it stays
    // A flat form built from pending writes and kept for the committed versions would show up
    // here.
    EXPECT_EQ(this->on_snapshot(
                  [](R& tx) { return Result<std::string>(walks(tx, TestFixture::kMaxId)); }),
              before);
  }
}

TYPED_TEST(FlatAdjacencyTest, OlderSnapshotsKeepTheirOwnState) {
  using W = typename TestFixture::WTx;
  using R = typename TestFixture::RTx;
  this->build_graph();
  const std::string first = this->fresh_walks();
  // Opened before the commit below, so this reader's tree versions are behind those the cache will
  // hold.
  R old = ok(this->db_.storage()->begin_read());
  this->commit([](W& tx) { return as_status(delete_edge_in(tx, EdgeId{1})); });
  this->expect_current();  // the newer state is flattened
  // The key is now older than the kept one, so get() returns null and the walks read storage
  // through the old snapshot.
  EXPECT_EQ(walks(old, TestFixture::kMaxId), first);
  // Checks that serving the old reader did not disturb the newer state.
  this->expect_current();
}

TYPED_TEST(FlatAdjacencyTest, ReadersOnManyThreadsSeeTheirOwnSnapshots) {
  using W = typename TestFixture::WTx;
  using R = typename TestFixture::RTx;
  this->build_graph();
  std::atomic<bool> done{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    // Readers only count differences; the main thread asserts once they are joined. They refer to
    // locals of this test, so they must be joined before it returns.
    readers.emplace_back([&] {
      while (!done.load()) {
        R tx = ok(this->db_.storage()->begin_read());
        // Both walks use one snapshot, so a commit landing between them cannot cause a mismatch.
        StorageOnlyTx<R> plain(tx);
        if (walks(tx, TestFixture::kMaxId) != walks(plain, TestFixture::kMaxId)) ++mismatches;
      }
    });
  }
  for (uint64_t i = 0; i < 20; ++i) {
    // Captures i by value because the operation stays in log_ and is replayed after the loop. The
    // targets run against the sources: i = 1 links 2 to 6, while i = 0 and i = 3 make loops on 1
    // and 4.
    this->commit([i](W& tx) {
      return as_status(create_edge_in(tx, NodeId{1 + i % 6}, i % 2 == 0 ? "a" : "b",
                                      NodeId{1 + (i * 5) % 6}, {{"w", PropValue(double(i % 4))}}));
    });
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(mismatches.load(), 0);
  this->expect_current();
}

// The raw key's literal begins with a zero byte, so its length of 4 is passed explicitly; it is
// split in two because the hex escape would otherwise take in the letters "ab".
TYPED_TEST(FlatAdjacencyTest, KeysThatDoNotSplitFailAsTheyDidBefore) {
  using R = typename TestFixture::RTx;
  this->build_graph();
  this->expect_current();
  // Node 1's entries gain one that stops inside its edge type.
  this->put_raw(kAdjOutTree,
                be64(1) + std::string("\x00\x05"
                                      "ab",
                                      4),
                "");
  const auto shortest = [&](uint64_t from, uint64_t to) {
    return this->on_snapshot([&](R& tx) {
      return find_shortest_path_in(tx, NodeId{from}, NodeId{to}, Direction::Out, std::nullopt);
    });
  };
  // The start node's own entries include the bad key, so this walk must throw. A try block is used
  // because the message is checked too.
  try {
    shortest(1, 3);
    ADD_FAILURE() << "a key that does not split must fail the walk that reads it";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "adjacency key too short");
  }
  // Walks that never reach that node still answer.
  EXPECT_EQ(shortest(5, 6)->nodes(), (std::vector<NodeId>{NodeId{5}, NodeId{6}}));
  // Hub counting has no start node, so it cannot stay clear of node 1's entries.
  EXPECT_THROW(
      this->on_snapshot([](R& tx) { return top_hubs_in(tx, 3, Direction::Both, std::nullopt); }),
      std::logic_error);
}

// Compares only with storage on the same reader: the raw entry is not in log_, so a replayed
// database would lack it.
TYPED_TEST(FlatAdjacencyTest, KeysWithBytesAfterTheEdgeIdAreReadFromStorage) {
  this->build_graph();
  // A well-formed entry of 2 with one byte more: the walks over storage read it within its
  // node's range but not within its type's.
  this->put_raw(kAdjOutTree, ok(encode_adj_key(2, "b", 4, 77)) + "\x01", "");
  using R = typename TestFixture::RTx;
  this->on_snapshot([](R& tx) {
    StorageOnlyTx<R> plain(tx);
    EXPECT_EQ(walks(tx, TestFixture::kMaxId), walks(plain, TestFixture::kMaxId));
    return Result<bool>(true);
  });
}

}  // namespace
}  // namespace vuqra::graph
