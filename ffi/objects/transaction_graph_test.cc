// The graph methods of the explicit transaction, on every storage engine: own writes seen inside
// and hidden outside until commit, aborts on a failed write or read, the ended and aborted states,
// and ids handed out again after a rollback.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ffi/objects/engine.h"
#include "ffi/objects/transaction.h"
#include "ffi/testing/core_inputs.h"
#include "ffi/testing/directions.h"
#include "ffi/testing/engine_kinds.h"
#include "ffi/testing/method_errors.h"
#include "ffi/testing/prop_values.h"
#include "ffi/testing/result_checks.h"

namespace vuqra::ffi::transaction_graph_test {
namespace {

using F = FfiPropValue;
using Props = FfiMap<F>;
using Ids = std::vector<uint64_t>;
using Neighbors = std::vector<FfiTypedNeighbor>;

// The answer of an ended transaction that never failed: on_worker() finds the worker slot empty.
// One that failed before it ended gives TransactionAborted instead, because check_usable() runs
// before the slot is looked at.
const FfiVuqError kClosed{FfiVuqError::TransactionClosed{}};

// The transaction keeps only the display text of a failure, so the expected error is built from
// that text and not from the error's variant.
FfiVuqError aborted_by(const FfiVuqError& failure) {
  return FfiVuqError{FfiVuqError::TransactionAborted{display(failure)}};
}

// Drops the value so that methods with different result types fit the one std::function signature
// of Call. An empty optional means success.
template <typename T>
std::optional<FfiVuqError> error_of(FfiResult<T> result) {
  if (result.ok()) return std::nullopt;
  return std::move(result).error();
}

// The name is more than a trace label: AbsenceIsNoFailure picks its calls by the prefix of it.
struct Call {
  std::string name;
  std::function<std::optional<FfiVuqError>(VuqraTransaction&)> run;
};

// Each of the thirteen graph methods once, with arguments that succeed on an open transaction
// over an empty graph.
std::vector<Call> every_method() {
  // The order matters where the list is run on one open transaction. create_node makes node 1,
  // which the self-loop edge needs, and that edge is edge 1, which the edge update needs. The
  // deletes name id 99, so they remove nothing that a later entry reads.
  return {
      {"create_node", [](auto& tx) { return error_of(tx.create_node("N", {})); }},
      {"create_edge", [](auto& tx) { return error_of(tx.create_edge(1, "t", 1, {})); }},
      {"create_nodes_bulk",
       [](auto& tx) {
         return error_of(tx.create_nodes_bulk({{"N", {}}}));
       }},
      {"create_edges_bulk",
       [](auto& tx) {
         return error_of(tx.create_edges_bulk(core_edges({{1, "t", 1, {}}})));
       }},
      {"update_node_properties",
       [](auto& tx) { return error_of(tx.update_node_properties(1, {}, {})); }},
      {"update_edge_properties",
       [](auto& tx) { return error_of(tx.update_edge_properties(1, {}, {})); }},
      {"delete_node", [](auto& tx) { return error_of(tx.delete_node(99)); }},
      {"delete_edge", [](auto& tx) { return error_of(tx.delete_edge(99)); }},
      {"get_node", [](auto& tx) { return error_of(tx.get_node(1)); }},
      {"get_edge", [](auto& tx) { return error_of(tx.get_edge(1)); }},
      {"nodes_by_label", [](auto& tx) { return error_of(tx.nodes_by_label("N")); }},
      {"find_nodes", [](auto& tx) { return error_of(tx.find_nodes("N", "p", F{F::Int{1}})); }},
      {"neighbors", [](auto& tx) { return error_of(tx.neighbors(1, kBoth, std::nullopt)); }},
  };
}

// Every method reports `expected`, twice in a row (a refusal is never recorded over the text).
void expect_every_method_refused(VuqraTransaction& tx, const FfiVuqError& expected) {
  // Calls are refused before their operation reaches the worker, so even arguments naming absent
  // ids give the expected refusal. Were a refusal stored as the failure, the second attempt would
  // show the aborted text nested inside itself.
  for (const Call& call : every_method()) {
    SCOPED_TRACE(call.name);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const std::optional<FfiVuqError> error = call.run(tx);
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(*error, expected) << display(*error);
    }
  }
}

class TransactionGraphTest : public ::testing::TestWithParam<EngineKind> {
 protected:
  // Each test gets a fresh store for its engine kind, which is why the tests can name exact ids. A
  // fatal failure here keeps the test body from running.
  void SetUp() override {
    engine_ = GetParam().open(dir_.path());
    ASSERT_NE(engine_, nullptr);
  }

  // A function that returns a value cannot use ASSERT, so a failed begin gives null and each
  // caller must check for it. The streamed tx.error() is evaluated only when the expectation
  // fails.
  std::unique_ptr<VuqraTransaction> begin() {
    FfiResult<std::unique_ptr<VuqraTransaction>> tx = engine_->begin_transaction();
    EXPECT_TRUE(tx.ok()) << display(tx.error());
    return tx.ok() ? std::move(tx).value() : nullptr;
  }

  // Two committed nodes (1 "A", 2 "B") joined by edge 1 of type "t" from 1 to 2.
  void commit_pair() {
    // Nodes and edges are numbered separately, both from 1: the edge gets id 1 although node 1
    // exists.
    EXPECT_EQ(ok(engine_->create_nodes_bulk({{"A", {}}, {"B", {}}})), (Ids{1, 2}));
    EXPECT_EQ(ok(engine_->create_edge(1, "t", 2, {})), 1u);
  }

  // Declared before engine_, so it is destroyed after it and the directory object outlives the
  // engine opened in it.
  ScratchDir dir_;
  std::unique_ptr<VuqraEngine> engine_;
};

TEST_P(TransactionGraphTest, OwnWritesAreSeenInsideAndHiddenOutsideUntilCommit) {
  std::unique_ptr<VuqraTransaction> tx = begin();
  ASSERT_NE(tx, nullptr);
  const uint64_t a = ok(tx->create_node("P", props({"n"}, {F{F::Int{1}}})));
  const Ids bulk =
      ok(tx->create_nodes_bulk(core_nodes({{"P", props({"n"}, {F{F::Int{2}}})}, {"Q", {}}})));
  ASSERT_EQ(bulk, (Ids{2, 3}));
  const uint64_t e = ok(tx->create_edge(a, "t", bulk[0], props({"w"}, {F{F::Float{0.5}}})));
  // Single and bulk creation draw on the same edge counter, so the bulk edge follows directly on
  // e.
  EXPECT_EQ(ok(tx->create_edges_bulk(core_edges({{bulk[0], "u", bulk[1], {}}}))), (Ids{e + 1}));

  // These reads run on the worker because the creates above set may_have_written_. A snapshot read
  // on this thread would not see the pending nodes.
  const std::optional<FfiNodeRecord> node = ok(tx->get_node(a));
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(node->id, a);
  EXPECT_EQ(node->label, "P");
  EXPECT_EQ(node->properties, props({"n"}, {F{F::Int{1}}}));
  const std::optional<FfiEdgeRecord> edge = ok(tx->get_edge(e));
  ASSERT_TRUE(edge.has_value());
  EXPECT_EQ(*edge, (FfiEdgeRecord{e, a, bulk[0], "t", props({"w"}, {F{F::Float{0.5}}})}));
  EXPECT_EQ(ok(tx->nodes_by_label("P")), (Ids{a, bulk[0]}));
  EXPECT_EQ(ok(tx->find_nodes("P", "n", F{F::Int{2}})), (Ids{bulk[0]}));
  // Each entry is neighbor, edge id, type. For node 2 the outgoing edge 2 to node 3 comes first,
  // then the incoming edge 1 from node 1.
  EXPECT_EQ(ok(tx->neighbors(bulk[0], kBoth, std::nullopt)),
            (Neighbors{{bulk[1], e + 1, "u"}, {a, e, "t"}}));

  // The database handle reads the last commit and refuses writes meanwhile.
  EXPECT_FALSE(ok(engine_->get_node(a)).has_value());
  EXPECT_EQ(ok(engine_->nodes_by_label("P")), Ids{});
  EXPECT_EQ(ok(engine_->neighbors(a, kBoth, std::nullopt)), Neighbors{});
  // The write has to be refused at once. If it waited for the writer slot it would never return,
  // since this same thread must still commit the transaction holding it.
  expect_error(engine_->create_node("P", {}), kInProgress);

  // commit() returns only after the worker thread has finished and the engine's flag is clear, so
  // the reads below need no waiting.
  ok(tx->commit());
  EXPECT_EQ(ok(engine_->get_node(a)), node);
  EXPECT_EQ(ok(engine_->nodes_by_label("P")), (Ids{a, bulk[0]}));
  EXPECT_EQ(ok(engine_->neighbors(bulk[0], kBoth, std::nullopt)),
            (Neighbors{{bulk[1], e + 1, "u"}, {a, e, "t"}}));
}

TEST_P(TransactionGraphTest, UpdatesAndDeletesAreSeenInsideOnly) {
  commit_pair();
  std::unique_ptr<VuqraTransaction> tx = begin();
  ASSERT_NE(tx, nullptr);
  // "k" is both set and unset in one call and ends as 1: a set value wins over an unset of the
  // same key.
  ok(tx->update_node_properties(2, props({"k", "x"}, {F{F::Int{1}}, F{F::Str{"y"}}}), {"k"}));
  EXPECT_EQ(ok(tx->get_node(2)).value().properties,
            props({"k", "x"}, {F{F::Int{1}}, F{F::Str{"y"}}}));
  ok(tx->update_edge_properties(1, props({"w"}, {F{F::Int{3}}}), {}));
  EXPECT_EQ(ok(tx->get_edge(1)).value().properties, props({"w"}, {F{F::Int{3}}}));
  // An empty set leaves the other properties alone, and unsetting a key the node lacks is no
  // error.
  ok(tx->update_node_properties(2, {}, {"k", "absent"}));
  EXPECT_EQ(ok(tx->get_node(2)).value().properties, props({"x"}, {F{F::Str{"y"}}}));

  // Deleting a node takes its edges with it: edge 1 disappears too, and node 2 is left without
  // neighbors.
  ok(tx->delete_node(1));
  EXPECT_FALSE(ok(tx->get_node(1)).has_value());
  EXPECT_FALSE(ok(tx->get_edge(1)).has_value());
  EXPECT_EQ(ok(tx->neighbors(2, kBoth, std::nullopt)), Neighbors{});
  EXPECT_EQ(ok(tx->nodes_by_label("A")), Ids{});
  // Still committed as it was.
  EXPECT_TRUE(ok(engine_->get_node(1)).has_value());
  EXPECT_EQ(ok(engine_->neighbors(2, kIn, std::nullopt)), (Neighbors{{1, 1, "t"}}));
  EXPECT_EQ(ok(engine_->get_node(2)).value().properties, Props{});

  // The second delete of the loop returns false as an ordinary result. Had it counted as a
  // failure, the commit below would be refused.
  const uint64_t loop = ok(tx->create_edge(2, "self", 2, {}));
  EXPECT_TRUE(ok(tx->delete_edge(loop)));
  EXPECT_FALSE(ok(tx->delete_edge(loop)));
  ok(tx->commit());
  EXPECT_FALSE(ok(engine_->get_node(1)).has_value());
  EXPECT_EQ(ok(engine_->neighbors(2, kBoth, std::nullopt)), Neighbors{});
  EXPECT_EQ(ok(engine_->get_node(2)).value().properties, props({"x"}, {F{F::Str{"y"}}}));
}

TEST_P(TransactionGraphTest, NeighborsListOutBeforeInAndASelfLoopTwice) {
  std::unique_ptr<VuqraTransaction> tx = begin();
  ASSERT_NE(tx, nullptr);
  ASSERT_EQ(ok(tx->create_nodes_bulk({{"N", {}}, {"N", {}}})), (Ids{1, 2}));
  // Seen from node 1, the loop is both an outgoing and an incoming edge, so it appears once in
  // each direction's list.
  const uint64_t loop = ok(tx->create_edge(1, "self", 1, {}));
  const uint64_t out = ok(tx->create_edge(1, "zz", 2, {}));
  const uint64_t in = ok(tx->create_edge(2, "a", 1, {}));
  struct Case {
    FfiDirection direction;
    std::optional<std::string> type;
    Neighbors expected;
  };
  // Within a direction the order goes by the length of the type name first: "zz" precedes "self"
  // although it sorts after it alphabetically. kBoth is the outgoing list followed by the incoming
  // one, and the type filter applies to both halves, so "self" alone still gives two entries.
  const std::vector<Case> cases = {
      {kOut, std::nullopt, {{2, out, "zz"}, {1, loop, "self"}}},  // shorter type names first
      {kIn, std::nullopt, {{2, in, "a"}, {1, loop, "self"}}},
      {kBoth, "self", {{1, loop, "self"}, {1, loop, "self"}}},
      {kBoth, std::nullopt, {{2, out, "zz"}, {1, loop, "self"}, {2, in, "a"}, {1, loop, "self"}}},
      {kBoth, "none", {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(ok(tx->neighbors(1, c.direction, c.type)), c.expected);
  }
  // An unknown node gives an empty list and not an error, so the transaction stays usable and the
  // commit succeeds.
  EXPECT_EQ(ok(tx->neighbors(99, kBoth, std::nullopt)), Neighbors{});  // never looked up
  ok(tx->commit());
}

TEST_P(TransactionGraphTest, AFailedWriteAbortsTheTransaction) {
  commit_pair();
  std::unique_ptr<VuqraTransaction> tx = begin();
  ASSERT_NE(tx, nullptr);
  EXPECT_EQ(ok(tx->create_node("C", {})), 3u);
  // The missing endpoint makes this the transaction's first failure, whose text all later refusals
  // carry.
  expect_error(tx->create_edge(3, "t", 99, {}), kNotFound);

  const FfiVuqError aborted = aborted_by(kNotFound);
  EXPECT_EQ(display(aborted),
            "An earlier operation in this transaction failed; roll it back: Entity or key not "
            "found");
  expect_every_method_refused(*tx, aborted);
  // Aborting leaves the worker in its slot. Only commit, rollback or destruction takes it out.
  EXPECT_TRUE(tx->is_active());

  // end() takes the worker out before it checks for a failure, so a refused commit still ends the
  // transaction and discards pending node 3.
  expect_error(tx->commit(), aborted);
  EXPECT_FALSE(ok(engine_->get_node(3)).has_value());
  EXPECT_EQ(ok(engine_->nodes_by_label("C")), Ids{});
  // The failure is never cleared and is checked before the empty slot, so the answer stays
  // TransactionAborted and does not turn into TransactionClosed.
  expect_every_method_refused(*tx, aborted);  // ended after a failure
  // The refused commit has already ended the transaction. rollback() turns the resulting
  // TransactionClosed into success.
  ok(tx->rollback());
  // Getting id 3 again shows that the discarded node used up no id, and that the engine accepts
  // writes once more.
  EXPECT_EQ(ok(engine_->create_node("C", {})), 3u);
}

TEST_P(TransactionGraphTest, EachFailingWriteAborts) {
  commit_pair();
  // The length is repeated in the expected error text, so the two must change together.
  const std::string huge(65536, 'x');
  const FfiVuqError too_long{FfiVuqError::Encoding{"name too long for an index key (65536 bytes)"}};
  struct Case {
    std::string name;
    std::function<std::optional<FfiVuqError>(VuqraTransaction&)> run;
    FfiVuqError expected;
  };
  // In the bulk case the first edge is valid and only the second names a missing node, so the call
  // fails after a good entry.
  const std::vector<Case> cases = {
      {"create_node", [&](auto& tx) { return error_of(tx.create_node(huge, {})); }, too_long},
      {"create_edges_bulk",
       [](auto& tx) {
         return error_of(tx.create_edges_bulk(core_edges({{1, "t", 2, {}}, {2, "t", 9, {}}})));
       },
       kNotFound},
      {"update_node_properties",
       [](auto& tx) { return error_of(tx.update_node_properties(9, {}, {})); }, kNotFound},
      {"update_edge_properties",
       [](auto& tx) { return error_of(tx.update_edge_properties(9, {}, {})); }, kNotFound},
  };
  // An abort lasts for the life of a transaction, so each case needs its own. The refused commit
  // at the end of a case ends it and lets the next one begin.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<VuqraTransaction> tx = begin();
    ASSERT_NE(tx, nullptr);
    const std::optional<FfiVuqError> error = c.run(*tx);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, c.expected) << display(*error);
    // Node 1 is committed and readable, so this refusal can come only from the earlier failure.
    expect_error(tx->get_node(1), aborted_by(c.expected));
    expect_error(tx->commit(), aborted_by(c.expected));
  }
  // Edge 1 is the only committed edge. Had the valid first edge of the bulk case survived, this
  // one would get id 3.
  EXPECT_EQ(ok(engine_->create_edge(2, "t", 1, {})), 2u);  // no failed write left anything
}

TEST_P(TransactionGraphTest, AFailedReadAbortsLikeAFailedWrite) {
  commit_pair();
  std::unique_ptr<VuqraTransaction> tx = begin();
  ASSERT_NE(tx, nullptr);
  EXPECT_EQ(ok(tx->create_node("C", {})), 3u);
  // With the label index in use, a label too long for an index key cannot be looked up.
  const FfiVuqError too_long{FfiVuqError::Encoding{"name too long for an index key (65536 bytes)"}};
  // read() passes its result through the same note_failure() as run(), so a failed lookup is
  // stored like a failed write.
  expect_error(tx->nodes_by_label(std::string(65536, 'x')), too_long);
  expect_every_method_refused(*tx, aborted_by(too_long));
  expect_error(tx->commit(), aborted_by(too_long));
  EXPECT_FALSE(ok(engine_->get_node(3)).has_value());
  // The same read on the database handle fails that call only.
  expect_error(engine_->nodes_by_label(std::string(65536, 'x')), too_long);
  EXPECT_EQ(ok(engine_->nodes_by_label("A")), (Ids{1}));
}

TEST_P(TransactionGraphTest, AbsenceIsNoFailure) {
  std::unique_ptr<VuqraTransaction> tx = begin();
  ASSERT_NE(tx, nullptr);
  for (const Call& call : every_method()) {
    // Creates would fill the graph this test needs empty, and updates of an absent id fail with
    // not found. The deletes and reads remain.
    if (call.name.starts_with("create") || call.name.starts_with("update")) continue;
    SCOPED_TRACE(call.name);
    const std::optional<FfiVuqError> error = call.run(*tx);
    // The streamed *error is evaluated only when the expectation fails, which is when the optional
    // holds a value.
    EXPECT_FALSE(error.has_value()) << display(*error);
  }
  EXPECT_FALSE(ok(tx->get_node(1)).has_value());
  EXPECT_FALSE(ok(tx->get_edge(1)).has_value());
  EXPECT_FALSE(ok(tx->delete_edge(1)));
  EXPECT_EQ(ok(tx->find_nodes("N", "p", F{F::Int{1}})), Ids{});
  EXPECT_TRUE(tx->check_usable().ok());
  ok(tx->commit());
}

TEST_P(TransactionGraphTest, EveryMethodRunsOnAnOpenTransaction) {
  std::unique_ptr<VuqraTransaction> tx = begin();
  ASSERT_NE(tx, nullptr);
  for (const Call& call : every_method()) {
    SCOPED_TRACE(call.name);
    const std::optional<FfiVuqError> error = call.run(*tx);
    EXPECT_FALSE(error.has_value()) << display(*error);
  }
  ok(tx->commit());
  // create_node made node 1 and the bulk call node 2. The deletes of id 99 touched neither.
  EXPECT_EQ(ok(engine_->nodes_by_label("N")), (Ids{1, 2}));
}

TEST_P(TransactionGraphTest, AfterTheEndEveryMethodReportsClosed) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    std::unique_ptr<VuqraTransaction> tx = begin();
    ASSERT_NE(tx, nullptr);
    ok(commit ? tx->commit() : tx->rollback());
    // Nothing failed before the end, so check_usable() passes and the empty worker slot decides
    // the answer.
    expect_every_method_refused(*tx, kClosed);
    EXPECT_TRUE(tx->check_usable().ok());  // TransactionClosed is never stored
  }
}

TEST_P(TransactionGraphTest, IdsOfARolledBackTransactionAreHandedOutAgain) {
  commit_pair();
  // Both rounds expect the same ids, nodes 3 to 5 and edges 2 and 3, so the second round also
  // proves that the first gave its ids back.
  for (const bool refused_commit : {false, true}) {
    SCOPED_TRACE(refused_commit ? "refused commit" : "rollback");
    std::unique_ptr<VuqraTransaction> tx = begin();
    ASSERT_NE(tx, nullptr);
    EXPECT_EQ(ok(tx->create_node("C", {})), 3u);
    EXPECT_EQ(ok(tx->create_nodes_bulk({{"C", {}}, {"C", {}}})), (Ids{4, 5}));
    EXPECT_EQ(ok(tx->create_edge(3, "t", 4, {})), 2u);
    EXPECT_EQ(ok(tx->create_edges_bulk(core_edges({{4, "t", 5, {}}}))), (Ids{3}));
    if (refused_commit) {
      // The failed edge aborts the transaction, so the commit below is refused and must give back
      // the ids just as a rollback does.
      expect_error(tx->create_edge(3, "t", 99, {}), kNotFound);
      expect_error(tx->commit(), aborted_by(kNotFound));
    } else {
      ok(tx->rollback());
    }
  }
  // The committed pair used nodes 1 and 2 and edge 1, so numbering resumes at node 3 and edge 2
  // after both discarded rounds.
  EXPECT_EQ(ok(engine_->create_nodes_bulk({{"D", {}}, {"D", {}}})), (Ids{3, 4}));
  EXPECT_EQ(ok(engine_->create_edges_bulk(core_edges({{3, "t", 4, {}}}))), (Ids{2}));
}

TEST_P(TransactionGraphTest, GraphAndTableWritesCommitTogether) {
  std::unique_ptr<VuqraTransaction> tx = begin();
  ASSERT_NE(tx, nullptr);
  FfiTableSchema schema;
  schema.name = "docs";
  schema.primary_key = "id";
  schema.columns = {
      FfiColumn{"id", FfiColumnKind{FfiColumnKind::Int{}}, false, false, std::nullopt},
      FfiColumn{"node", FfiColumnKind{FfiColumnKind::Int{}}, true, false, std::nullopt}};
  ASSERT_TRUE(ok(tx->create_table(std::move(schema))));
  const uint64_t n = ok(tx->create_node("Doc", {}));
  // The row stores the id of a node that is still pending, so the two are consistent only if both
  // writes land in one commit. Ids are unsigned and the column value is signed, hence the
  // conversion.
  ok(tx->insert("docs", core_row(props({"id", "node"}, {F{F::Int{1}}, F{F::Int{int64_t(n)}}}))));
  EXPECT_FALSE(ok(engine_->get_node(n)).has_value());
  ok(tx->commit());
  EXPECT_TRUE(ok(engine_->get_node(n)).has_value());
  EXPECT_TRUE(ok(engine_->get_row("docs", F{F::Int{1}})).has_value());
}

TEST_P(TransactionGraphTest, ThreadsSharingATransactionGetDistinctIds) {
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::unique_ptr<VuqraTransaction> tx = begin();
  ASSERT_NE(tx, nullptr);
  // Each thread appends only to its own element and the outer vector is never resized, so the
  // lists need no lock.
  std::vector<Ids> got(kThreads);
  {
    // The threads join when this block closes, which must happen before the lists are read below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The index is captured by value because the loop changes t while the threads are running.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) got[t].push_back(ok(tx->create_node("T", {})));
        EXPECT_EQ(ok(tx->neighbors(got[t].front(), kBoth, std::nullopt)), Neighbors{});
      });
    }
  }
  Ids all;
  for (const Ids& ids : got) {
    // Sorted but not necessarily consecutive: calls of other threads may take ids in between.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));  // each thread's calls ran in its order
    all.insert(all.end(), ids.begin(), ids.end());
  }
  std::sort(all.begin(), all.end());
  // 4 threads with 50 nodes each must give exactly 1 to 200. A duplicate or a gap would make the
  // sorted lists differ.
  Ids expected(kThreads * kEach);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(all, expected);
  ok(tx->commit());
  EXPECT_EQ(ok(engine_->nodes_by_label("T")), expected);
}

// The engine's name becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, TransactionGraphTest, ::testing::ValuesIn(engine_kinds()),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace vuqra::ffi::transaction_graph_test
