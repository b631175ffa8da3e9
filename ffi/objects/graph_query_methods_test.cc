// The graph_query methods of the database handle and of the explicit transaction, on every
// storage engine: a small graph queried end to end, the closed test before the parse, the
// parser's message, the transaction's own writes, and the abort of a failed query.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffi/objects/engine.h"
#include "ffi/objects/transaction.h"
#include "ffi/testing/engine_kinds.h"
#include "ffi/testing/method_errors.h"
#include "ffi/testing/prop_values.h"
#include "ffi/testing/result_checks.h"

namespace vuqra::ffi::graph_query_methods_test {
namespace {

using F = FfiPropValue;
using Props = FfiMap<F>;
using Row = std::vector<F>;

const FfiVuqError kClosed{FfiVuqError::DatabaseClosed{}};

F map_value(std::vector<std::string> keys, std::vector<F> values) {
  return F{F::Map{Props::from_entries(std::move(keys), std::move(values))}};
}

Props named(std::string name, F value) { return props({std::move(name)}, {std::move(value)}); }

// Yields one row with one integer, so the tests can tell committed from pending state by a single
// number: 2 from the fixture alone, 3 once a third person counts.
constexpr std::string_view kCountPeople = "MATCH (p:Person) RETURN count(*) AS people";

// Two people living in one city: ann (31) and bo (25), both -LIVES_IN-> oslo.
class GraphQueryMethodsTest : public ::testing::TestWithParam<EngineKind> {
 protected:
  void SetUp() override {
    engine_ = GetParam().open(dir_.path());
    ASSERT_NE(engine_, nullptr);
    // Only this id is kept in a member, because a returned node carries its id and a test compares
    // it.
    ann_ = node("Person", props({"name", "age"}, {str_value("ann"), int_value(31)}));
    const uint64_t bo = node("Person", props({"name", "age"}, {str_value("bo"), int_value(25)}));
    const uint64_t oslo = node("City", props({"name"}, {str_value("oslo")}));
    ok(engine_->create_edge(ann_, "LIVES_IN", oslo, {}));
    ok(engine_->create_edge(bo, "LIVES_IN", oslo, {}));
  }

  uint64_t node(std::string label, Props p) {
    return ok(engine_->create_node(std::move(label), std::move(p)));
  }

  // Returns the raw result, so a test can check either the rows or the error. The text is copied
  // into the std::string that graph_query takes by value.
  FfiResult<Encoded<FfiQueryResult>> query(std::string_view text, std::vector<F> positional = {},
                                           std::optional<Props> named_values = std::nullopt) const {
    return engine_->graph_query(std::string(text), std::move(positional), std::move(named_values));
  }

  std::vector<Row> rows(std::string_view text) const { return ok(query(text)).rows; }

  // Members are destroyed in reverse order, so the engine is gone before the directory it was
  // opened in.
  ScratchDir dir_;
  std::unique_ptr<VuqraEngine> engine_;
  uint64_t ann_ = 0;
};

TEST_P(GraphQueryMethodsTest, NodesPropertiesAggregatesAndParameters) {
  FfiQueryResult nodes = ok(query("MATCH (p:Person) WHERE p.name = 'ann' RETURN p"));
  EXPECT_EQ(nodes.columns, std::vector<std::string>{"p"});
  // A whole node comes back as a map of id, label and a nested property map. The id is an unsigned
  // 64-bit value, cast because the boundary's integer is signed.
  const F ann = map_value(
      {"id", "label", "properties"},
      {int_value(static_cast<int64_t>(ann_)), str_value("Person"),
       map_value({"name", "age"}, {str_value("ann"), int_value(31)})});
  EXPECT_EQ(nodes.rows, std::vector<Row>{{ann}});
  EXPECT_EQ(nodes.affected, 0u);

  // Both edges end in oslo, so grouping by city name gives one row: count 2 and age sum 31 + 25 =
  // 56.
  FfiQueryResult grouped =
      ok(query("MATCH (p:Person)-[:LIVES_IN]->(c:City) RETURN c.name AS city, count(*) AS n, "
               "sum(p.age) AS ages"));
  EXPECT_EQ(grouped.columns, (std::vector<std::string>{"city", "n", "ages"}));
  EXPECT_EQ(grouped.rows, (std::vector<Row>{{str_value("oslo"), int_value(2), int_value(56)}}));

  // Positional (? and $1) and named ($name) values, in one query and in separate ones.
  EXPECT_EQ(ok(query("MATCH (p:Person) WHERE p.age > ? RETURN p.name ORDER BY p.name",
                     {int_value(20)}))
                .rows,
            (std::vector<Row>{{str_value("ann")}, {str_value("bo")}}));
  // Both ages, 31 and 25, lie below the positional 40, so only the named value decides: it drops
  // bo and leaves ann.
  EXPECT_EQ(ok(query("MATCH (p:Person) WHERE p.age < $1 AND p.name <> $name RETURN p.name",
                     {int_value(40)}, named("name", str_value("bo"))))
                .rows,
            std::vector<Row>{{str_value("ann")}});
  EXPECT_EQ(ok(query("MATCH (p:Person {name: $name}) RETURN p.age", {},
                     named("name", str_value("bo"))))
                .rows,
            std::vector<Row>{{int_value(25)}});
}

TEST_P(GraphQueryMethodsTest, TextThatDoesNotParseReportsTheParsersMessage) {
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"MATCH n RETURN n", "expected '(' (at line 1, column 7)"},
      {"MATCH (a)->(b) RETURN a", "expected RETURN (at line 1, column 10)"},
  };
  // The reported column is where parsing stopped, counted from 1. In the first text the bare n
  // stands at column 7, after "MATCH " takes six. In the second, (a) ends at column 9 as a
  // complete pattern, so the arrow at column 10 is met where RETURN was expected.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    expect_error(query(c.text), invalid_query(c.message));
  }
  // A binding failure is the query's error too, without a position.
  expect_error(query("MATCH (p:Person) WHERE p.name = $who RETURN p"),
               invalid_query("named parameter 'who' is not bound"));
}

TEST_P(GraphQueryMethodsTest, ClosedEngineReportsDatabaseClosedEvenForBadText) {
  ASSERT_TRUE(engine_->close().ok());
  // The parse happens inside the callback given to read(), which refuses a closed database before
  // calling it. The malformed text therefore never reaches the parser and gives the same error as
  // the valid one below.
  expect_error(query("MATCH n RETURN n"), kClosed);
  expect_error(query(kCountPeople), kClosed);
}

TEST_P(GraphQueryMethodsTest, TransactionSeesItsOwnNodesAndTheHandleWaitsForCommit) {
  std::unique_ptr<VuqraTransaction> tx = ok(engine_->begin_transaction());
  ASSERT_NE(tx, nullptr);
  ok(tx->create_node("Person", props({"name"}, {str_value("cy")})));
  // The count runs on the transaction's own write transaction, so cy is included before any
  // commit: ann, bo and cy make 3.
  EXPECT_EQ(ok(tx->graph_query(std::string(kCountPeople), {}, std::nullopt)).rows,
            std::vector<Row>{{int_value(3)}});
  EXPECT_EQ(ok(tx->graph_query("MATCH (p:Person {name: $n}) RETURN p.name", {},
                               named("n", str_value("cy"))))
                .rows,
            std::vector<Row>{{str_value("cy")}});
  // The handle queries the last commit beside the open transaction.
  EXPECT_EQ(rows(kCountPeople), std::vector<Row>{{int_value(2)}});
  // Committing is what moves the handle's count from 2 to 3, since each query of the handle reads
  // the last commit.
  ASSERT_TRUE(tx->commit().ok());
  EXPECT_EQ(rows(kCountPeople), std::vector<Row>{{int_value(3)}});
}

TEST_P(GraphQueryMethodsTest, FailedQueryAbortsTheTransaction) {
  std::unique_ptr<VuqraTransaction> tx = ok(engine_->begin_transaction());
  ASSERT_NE(tx, nullptr);
  ok(tx->create_node("Person", props({"name"}, {str_value("cy")})));
  // The parse runs inside the transaction's run() callback, so even a syntax error counts as a
  // failed operation and aborts the transaction.
  FfiResult<Encoded<FfiQueryResult>> broken = tx->graph_query("MATCH n RETURN n", {}, std::nullopt);
  expect_error(broken, invalid_query("expected '(' (at line 1, column 7)"));
  // Later calls report the abort with the text of the first failure inside, so the expected error
  // is built from the broken query's own message.
  const FfiVuqError aborted{FfiVuqError::TransactionAborted{display(broken.error())}};
  expect_error(tx->graph_query(std::string(kCountPeople), {}, std::nullopt), aborted);
  // An aborted transaction still counts as active: it refuses queries and commit, yet it has not
  // ended.
  EXPECT_TRUE(tx->is_active());
  expect_error(tx->commit(), aborted);
  // The refused commit left nothing behind: cy was created before the failure, and the count is
  // still 2.
  EXPECT_EQ(rows(kCountPeople), std::vector<Row>{{int_value(2)}});
}

INSTANTIATE_TEST_SUITE_P(Engines, GraphQueryMethodsTest, ::testing::ValuesIn(engine_kinds()),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace vuqra::ffi::graph_query_methods_test
