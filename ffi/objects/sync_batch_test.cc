// Batch ingestion on the database handle, on every storage engine: ids and keys of a batch, and
// a failing batch leaving nothing behind (graph, rows, indexes and id counters alike).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ffi/objects/engine.h"
#include "ffi/objects/transaction.h"
#include "ffi/testing/core_inputs.h"
#include "ffi/testing/engine_kinds.h"
#include "ffi/testing/method_errors.h"
#include "ffi/testing/prop_values.h"
#include "ffi/testing/result_checks.h"

namespace vuqra::ffi::sync_batch_test {
namespace {

using F = FfiPropValue;
using Props = FfiMap<F>;

// Leaving out `email` leaves the column out of the map altogether; it isn't stored as a null
// value. Rows made with two arguments therefore never compete for the UNIQUE email column.
Props person(int64_t id, std::string name, std::optional<std::string> email = std::nullopt) {
  Props row = props({"id", "name"}, {int_value(id), str_value(std::move(name))});
  if (email) row.insert_or_assign("email", str_value(std::move(*email)));
  return row;
}

// The two kinds of endpoint a linked edge can have. `existing` carries a stored node id; `fresh`
// carries a zero-based position in the batch's own `nodes` list, so fresh(0) is the first node of
// the batch whatever id it is given.
FfiNodeRef existing(uint64_t id) { return FfiNodeRef{FfiNodeRef::Existing{id}}; }
FfiNodeRef fresh(uint32_t index) { return FfiNodeRef{FfiNodeRef::New{index}}; }

// The two flags sit side by side and are positional: nullable first, then unique. column("email",
// kStr, true, true) may be left out of a row, but two rows may not hold the same value.
FfiColumn column(std::string name, FfiColumnKind kind, bool nullable = true, bool unique = false) {
  return FfiColumn{std::move(name), std::move(kind), nullable, unique, std::nullopt};
}

const FfiColumnKind kInt{FfiColumnKind::Int{}};
const FfiColumnKind kStr{FfiColumnKind::Str{}};

// people: id, name NOT NULL, email UNIQUE.
FfiTableSchema people_schema() {
  FfiTableSchema s;
  s.name = "people";
  // The failing-batch cases depend on these constraints: one leaves out `name`, another repeats a
  // stored `email`.
  s.columns = {column("id", kInt, false), column("name", kStr, false),
               column("email", kStr, true, true)};
  s.primary_key = "id";
  return s;
}

// notes: a generated key and a text.
FfiTableSchema notes_schema() {
  FfiTableSchema s;
  s.name = "notes";
  s.columns = {column("id", kInt, false), column("text", kStr)};
  s.primary_key = "id";
  // Rows may leave out `id` and get the next key of this table. The tests expect 1, 2 from a first
  // batch of two notes and 3, 4 from the second.
  s.auto_increment = true;
  return s;
}

// docs: an embedding column, vector-indexed.
FfiTableSchema docs_schema() {
  FfiTableSchema s;
  s.name = "docs";
  // The column type says nothing about a vector's length. The failing-batch test stores a vector
  // of three components first and then expects one of two to be refused.
  s.columns = {column("id", kInt, false), column("emb", FfiColumnKind{FfiColumnKind::List{}})};
  s.primary_key = "id";
  return s;
}

// Builds the expected key list of one row entry, to compare with an element of `row_pks`.
std::vector<F> ints(std::vector<int64_t> values) {
  std::vector<F> out;
  for (int64_t v : values) out.push_back(int_value(v));
  return out;
}

// Gives each test its own directory and a newly opened engine of the kind under test, so ids and
// generated keys start from 1 and the literal ids below hold.
class SyncBatchTest : public ::testing::TestWithParam<EngineKind> {
 protected:
  // A failed assertion here keeps the test body from running, so the tests use `engine_` without
  // checking it. The index comes last because it names a column of `docs`.
  void SetUp() override {
    engine_ = GetParam().open(dir_.path());
    ASSERT_NE(engine_, nullptr);
    ASSERT_TRUE(engine_->create_table(people_schema()).ok());
    ASSERT_TRUE(engine_->create_table(notes_schema()).ok());
    ASSERT_TRUE(engine_->create_table(docs_schema()).ok());
    ASSERT_TRUE(engine_
                    ->create_vector_index("docs", "emb", FfiVectorMetric{FfiVectorMetric::Cosine{}},
                                          16, 200)
                    .ok());
  }

  uint64_t node(std::string label = "N") { return ok(engine_->create_node(std::move(label), {})); }

  // Reads one row by key through the handle; empty when no row has that key.
  std::optional<FfiRow> row(std::string table, int64_t pk) {
    return ok(engine_->get_row(std::move(table), int_value(pk)));
  }

  // Declared before `engine_` so that it is destroyed after it: the engine goes away while its
  // directory still exists.
  ScratchDir dir_;
  std::unique_ptr<VuqraEngine> engine_;
};

TEST_P(SyncBatchTest, AnEmptyBatchWritesNothing) {
  // The default result has no node ids, no edge ids and no row entries.
  EXPECT_EQ(ok(engine_->sync_batch(core_sync_batch({}))), FfiSyncResult{});
  EXPECT_EQ(ok(engine_->stats()).nodes, 0u);
  // The first node made afterwards still gets id 1, so the empty batch took no id from the
  // counter.
  EXPECT_EQ(node(), 1u);
}

TEST_P(SyncBatchTest, NodesThenPlainEdgesThenLinkedEdges) {
  // These two take ids 1 and 2, which makes the batch's nodes 3 and 4. Without them a position in
  // the batch and a stored id would be harder to tell apart in the results.
  const uint64_t a = node("Old");
  const uint64_t b = node("Old");
  FfiSyncBatch batch;
  batch.nodes = {{"X", props({"n"}, {int_value(1)})}, {"Y", {}}};
  batch.edges = {{a, "e1", b, props({"w"}, {int_value(7)})}, {b, "e2", a, {}}};
  // The first edge joins two nodes that don't exist before the batch; the second mixes a stored
  // node with a new one.
  batch.linked_edges = {{fresh(0), "l1", fresh(1), props({"w"}, {int_value(9)})},
                        {existing(a), "l2", fresh(1), {}}};
  const FfiSyncResult result = ok(engine_->sync_batch(core_sync_batch(batch)));
  EXPECT_EQ(result.node_ids, (std::vector<uint64_t>{3, 4}));
  // Plain edges are numbered first, 1 and 2, then linked edges, 3 and 4, each group in its own
  // list order. A caller matches ids to its input by that order.
  EXPECT_EQ(result.edge_ids, (std::vector<uint64_t>{1, 2, 3, 4}));
  EXPECT_TRUE(result.row_pks.empty());

  EXPECT_EQ(ok(engine_->get_node(3)), (FfiNodeRecord{3, "X", props({"n"}, {int_value(1)})}));
  EXPECT_EQ(ok(engine_->get_edge(1)), (FfiEdgeRecord{1, a, b, "e1", props({"w"}, {int_value(7)})}));
  EXPECT_EQ(ok(engine_->get_edge(2)), (FfiEdgeRecord{2, b, a, "e2", {}}));
  EXPECT_EQ(ok(engine_->get_edge(3)), (FfiEdgeRecord{3, 3, 4, "l1", props({"w"}, {int_value(9)})}));
  EXPECT_EQ(ok(engine_->get_edge(4)), (FfiEdgeRecord{4, a, 4, "l2", {}}));
  // A neighbor is the node first and the edge second: node 4, reached over edge 3.
  EXPECT_EQ(ok(engine_->neighbors_out(3, "l1")), (std::vector<FfiNeighbor>{{4, 3}}));
}

TEST_P(SyncBatchTest, RowKeysComeOnePerEntryAndRepeatOnReplay) {
  FfiSyncBatch batch;
  batch.nodes = {{"P", {}}};
  // Both ends name the same new node, so the edge is a loop on it.
  batch.linked_edges = {{fresh(0), "self", fresh(0), {}}};
  // The entries include an empty one and a second one for `people`. Keys are reported per entry
  // and not merged per table, so the position in `row_pks` matches the position here.
  batch.rows = {{"people", {person(1, "Ann"), person(2, "Bob")}},
                {"people", {}},
                {"notes", {props({"text"}, {str_value("a")}), props({"text"}, {str_value("b")})}},
                {"people", {person(1, "Ann again")}}};
  FfiSyncBatch replay = batch;

  const FfiSyncResult first = ok(engine_->sync_batch(core_sync_batch(batch)));
  EXPECT_EQ(first.node_ids, std::vector<uint64_t>{1});
  EXPECT_EQ(first.edge_ids, std::vector<uint64_t>{1});
  // The empty entry keeps its place as an empty list, and key 1 appears again for the fourth entry
  // although it names a row the first entry already wrote.
  const std::vector<std::vector<F>> first_keys = {ints({1, 2}), {}, ints({1, 2}), ints({1})};
  EXPECT_EQ(first.row_pks, first_keys);
  ASSERT_TRUE(row("people", 1).has_value());
  ASSERT_NE(row("people", 1)->values.find("name"), nullptr);
  EXPECT_EQ(*row("people", 1)->values.find("name"), str_value("Ann again"));  // upserted in order

  // Nodes and edges are created anew; rows with their keys replace the stored ones; generated
  // keys advance.
  const FfiSyncResult second = ok(engine_->sync_batch(core_sync_batch(replay)));
  EXPECT_EQ(second.node_ids, std::vector<uint64_t>{2});
  EXPECT_EQ(second.edge_ids, std::vector<uint64_t>{2});
  EXPECT_EQ(ok(engine_->get_edge(2)), (FfiEdgeRecord{2, 2, 2, "self", {}}));
  // `people` gives the same keys because its rows carry them; `notes` goes on from 2 to 3 and 4.
  // That leaves 2 people but 4 notes.
  const std::vector<std::vector<F>> second_keys = {ints({1, 2}), {}, ints({3, 4}), ints({1})};
  EXPECT_EQ(second.row_pks, second_keys);
  EXPECT_EQ(ok(engine_->count("people", {})), 2u);
  EXPECT_EQ(ok(engine_->count("notes", {})), 4u);
}

TEST_P(SyncBatchTest, ABatchRowIsFoundThroughItsVectorIndex) {
  FfiSyncBatch batch;
  batch.rows = {{"docs",
                 {props({"id", "emb"}, {int_value(1), vec_value({1, 0, 0})}),
                  props({"id", "emb"}, {int_value(2), vec_value({0, 1, 0})})}}};
  ASSERT_TRUE(engine_->sync_batch(core_sync_batch(batch)).ok());
  // The query points almost along the second axis: its cosine is about 0.995 with row 2 and about
  // 0.1 with row 1, so the single hit has to be row 2.
  const std::vector<FfiScoredRow> hits =
      ok(engine_->search_vector("docs", "emb", {0.1f, 1.0f, 0.0f}, 1,
                                FfiVectorMetric{FfiVectorMetric::Cosine{}}, {}, false, {}));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].row.pk, int_value(2));
}

// Every failing batch carries nodes, plain and linked edges and an earlier valid row entry, so
// that each shows the whole batch discarded.
TEST_P(SyncBatchTest, AFailingBatchLeavesNothingBehind) {
  const uint64_t a = node();
  const uint64_t b = node();
  // These two rows set up later cases: the email s@x is the value the UNIQUE case repeats, and the
  // three-component vector is what the dimension case conflicts with.
  ok(engine_->insert("people", core_row(person(10, "Stored", "s@x"))));
  ok(engine_->insert("docs", core_row(props({"id", "emb"}, {int_value(1), vec_value({1, 0, 0})}))));
  ASSERT_TRUE(engine_->create_edge(a, "t", b, {}).ok());
  // Taken after the setup and compared after every failing batch, so the setup itself must stay
  // complete before this line.
  const FfiDbStats before = ok(engine_->stats());

  // Builds the whole batch anew for each case, so no case sees another's change. `change` runs
  // last and may append to the valid parts or replace them.
  const auto batch_with = [&](std::function<void(FfiSyncBatch&)> change) {
    FfiSyncBatch batch;
    batch.nodes = {{"X", {}}, {"Y", {}}};
    batch.edges = {{a, "t", b, {}}};
    batch.linked_edges = {{fresh(0), "t", fresh(1), {}}};
    batch.rows = {{"people", {person(20, "First")}},
                  {"notes", {props({"text"}, {str_value("n")})}}};
    change(batch);
    return batch;
  };
  const auto encoding = [](std::string message) {
    return FfiVuqError{FfiVuqError::Encoding{std::move(message)}};
  };
  struct Case {
    std::string name;
    std::function<void(FfiSyncBatch&)> change;
    FfiVuqError expected;
  };
  const std::vector<Case> cases = {
      {"linked index past the batch's nodes",
       [](FfiSyncBatch& s) {
         // The batch creates two nodes, so the valid positions are 0 and 1, and 2 is the first one
         // past the end.
         s.linked_edges.push_back({fresh(0), "t", fresh(2), {}});
       },
       encoding("linked edge refers to new node 2, but the batch creates 2")},
      {"both endpoints out of range: from is named",
       [](FfiSyncBatch& s) {
         s.linked_edges.push_back({fresh(5), "t", fresh(7), {}});
       },
       encoding("linked edge refers to new node 5, but the batch creates 2")},
      {"new index in a batch without nodes",
       [a](FfiSyncBatch& s) {
         // The linked edges are replaced, not extended: with a stored node as `from`, the error
         // can only be about the `to` end.
         s.nodes.clear();
         s.linked_edges = {{existing(a), "t", fresh(0), {}}};
       },
       encoding("linked edge refers to new node 0, but the batch creates 0")},
      {"linked existing endpoint missing",
       [](FfiSyncBatch& s) {
         // The setup stored nodes 1 and 2 only, so id 99 names nothing, neither before the batch
         // nor among the ids it would hand out.
         s.linked_edges.push_back({existing(99), "t", fresh(0), {}});
       },
       kNotFound},
      {"plain endpoint missing",
       [a](FfiSyncBatch& s) {
         s.edges.push_back({a, "t", 99, {}});
       },
       kNotFound},
      {"linked edges resolved before any edge is written",
       [a](FfiSyncBatch& s) {
         // Two faults at once. The plain edge alone would give not found, as in the case before;
         // the linked edge's error is reported instead, which shows that positions are checked
         // before the plain edges are written.
         s.edges.push_back({a, "t", 99, {}});
         s.linked_edges.push_back({fresh(3), "t", fresh(0), {}});
       },
       encoding("linked edge refers to new node 3, but the batch creates 2")},
      {"unknown table, no rows",
       [](FfiSyncBatch& s) {
         // The table is looked up even when there is nothing to write to it, while an empty entry
         // for a known table is accepted.
         s.rows.push_back({"nowhere", {}});
       },
       FfiVuqError{FfiVuqError::TableNotFound{"nowhere"}}},
      {"NOT NULL column left out",
       [](FfiSyncBatch& s) {
         s.rows.push_back({"people", {props({"id"}, {int_value(30)})}});
       },
       FfiVuqError{FfiVuqError::ConstraintViolation{"people", "column 'name' is NOT NULL"}}},
      {"UNIQUE value of another row",
       [](FfiSyncBatch& s) {
         // Key 31 is new, so this row can't count as a replacement of row 10, which already holds
         // s@x.
         s.rows.push_back({"people", {person(31, "Dup", "s@x")}});
       },
       FfiVuqError{FfiVuqError::ConstraintViolation{
           "people", "UNIQUE column 'email' already has value Str(\"s@x\")"}}},
      {"vector of the wrong dimension",
       [](FfiSyncBatch& s) {
         s.rows.push_back({"docs", {props({"id", "emb"}, {int_value(2), vec_value({1, 0})})}});
       },
       FfiVuqError{FfiVuqError::InvalidQuery{
           "vector index 'docs.emb' holds 3-dimensional vectors; this row has 2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(engine_->sync_batch(core_sync_batch(batch_with(c.change))), c.expected);
    EXPECT_EQ(ok(engine_->stats()), before);
    // Row 20 and the "X" nodes come from the valid part of the batch, so either of them being
    // present would mean a batch was applied in part.
    EXPECT_FALSE(row("people", 20).has_value());
    EXPECT_EQ(ok(engine_->count_nodes("X")), 0u);
  }
  // The id counters never moved: the next node, edge and generated key are the ones the first
  // failing batch would have had.
  EXPECT_EQ(node(), 3u);
  // The setup made edge 1 and no note, so the next edge is 2 and the first note gets key 1, even
  // though the failing batches carried edges and notes of their own.
  EXPECT_EQ(ok(engine_->create_edge(a, "t", b, {})), 2u);
  EXPECT_EQ(ok(engine_->insert("notes", core_row(props({"text"}, {str_value("n")})))),
            int_value(1));
}

TEST_P(SyncBatchTest, RefusedWhileATransactionIsOpenAndAfterClose) {
  FfiSyncBatch batch;
  batch.nodes = {{"X", {}}};
  batch.rows = {{"people", {person(1, "Ann")}}};
  FfiResult<std::unique_ptr<VuqraTransaction>> tx = engine_->begin_transaction();
  ASSERT_TRUE(tx.ok());
  // The batch is valid and would succeed on an idle handle, so the refusal comes from the open
  // transaction alone.
  expect_error(engine_->sync_batch(core_sync_batch(batch)), kInProgress);
  ok((*tx)->rollback());
  // Checked after the rollback: both zero nodes and the absent row show that the refused batch
  // wasn't kept to be applied later.
  EXPECT_EQ(ok(engine_->stats()).nodes, 0u);
  EXPECT_FALSE(row("people", 1).has_value());

  ok(engine_->close());
  expect_error(engine_->sync_batch(core_sync_batch(batch)), kDatabaseClosed);
}

// Runs every test once per engine kind and names each run after the engine. Test names must be
// unique and hold only letters, digits and underscores, and so must the engine names.
INSTANTIATE_TEST_SUITE_P(Engines, SyncBatchTest, ::testing::ValuesIn(engine_kinds()),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace vuqra::ffi::sync_batch_test
