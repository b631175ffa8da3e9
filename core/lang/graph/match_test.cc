/*
 * Checks how Exec chooses start nodes for a pattern and tests them, and how top_level_equalities
 * draws equalities out of a WHERE tree. The typed tests run once per storage engine: matches
 * parses a query, asks for the candidates of node pattern 0 and keeps those that node_matches
 * accepts, while with_counting_exec puts a read counter between Exec and the store. Several
 * expected results rest on node ids being handed out from 1 in order of creation.
 */
#include "core/lang/graph/match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_test_util.h"
#include "core/graph/ops.h"
#include "core/lang/graph/parse.h"
#include "core/lang/graph/query_test_util.h"

namespace vuqra::lang::graph {
namespace {

using ::vuqra::graph::graph_testing::ok;
using Ids = std::vector<NodeId>;

template <typename Engine>
class MatchTest : public GraphQueryTest<Engine> {
 protected:
  using typename GraphQueryTest<Engine>::WTx;
  using typename GraphQueryTest<Engine>::RTx;

  // The nodes that match the first pattern of `text`, starting from the given hints.
  Result<Ids> matches(std::string_view text, std::optional<PropValue> id_hint = std::nullopt,
                      std::optional<PropHint> prop_hint = std::nullopt, Params params = {}) {
    VUQ_ASSIGN_OR_RETURN(const MatchQuery query, parse(text));
    return this->read([&](RTx& tx) -> Result<Ids> {
      VUQ_ASSIGN_OR_RETURN(auto exec, Exec<RTx>::make(tx, query, params));
      VUQ_ASSIGN_OR_RETURN(const Ids candidates,
                           exec.anchor_candidates(0, std::move(id_hint), std::move(prop_hint)));
      Ids out;
      // Candidates are just places to start: an id hint can name a missing node or one with
      // another label, so each still has to pass the node test.
      for (const NodeId id : candidates) {
        VUQ_ASSIGN_OR_RETURN(const bool fits, exec.node_matches(0, id));
        if (fits) out.push_back(id);
      }
      return out;
    });
  }

  // Runs `check(exec, tx)` for the query `text` inside a write transaction that counts its reads.
  template <typename Check>
  void with_counting_exec(std::string_view text, Check&& check) {
    using Counting = ::vuqra::graph::graph_testing::CountingTx<WTx>;
    const MatchQuery query = ok(parse(text));
    const Params params;
    WTx inner = this->begin_write();
    Counting tx(inner);
    auto exec = ok(Exec<Counting>::make(tx, query, params));
    check(exec, tx);
  }
};
TYPED_TEST_SUITE(MatchTest, ::vuqra::graph::graph_testing::GraphEngines);

TYPED_TEST(MatchTest, NodeTestComparesInlineValuesAsNumbers) {
  const NodeId a = this->node("P", {{"age", PropValue(int64_t{30})}});
  const NodeId b = this->node("P", {{"age", PropValue(30.0)}});
  this->node("P", {{"age", PropValue(int64_t{31})}});
  this->node("P", {{"x", PropValue()}});
  this->node("Q", {{"age", PropValue(int64_t{30})}});
  // Int 30 and float 30.0 both equal the literal 30, so a and b match; the node with 31 and the Q
  // node drop out.
  EXPECT_EQ(ok(this->matches("MATCH (n:P {age: 30}) RETURN n")), (Ids{a, b}));
  // A null in the pattern matches nothing, not even the node created with a null x.
  EXPECT_EQ(ok(this->matches("MATCH (n {x: null}) RETURN n")), Ids{});
  EXPECT_EQ(ok(this->matches("MATCH (n:p) RETURN n")), Ids{});
  // A key given twice makes two tests, and no single age is both 30 and 31.
  EXPECT_EQ(ok(this->matches("MATCH (n {age: 30, age: 31}) RETURN n")), Ids{});
  EXPECT_EQ(ok(this->matches("MATCH (n) RETURN n")).size(), 5u);
}

TYPED_TEST(MatchTest, IdHintReadsNothingAndGivesOneCandidate) {
  this->node("Person");
  const NodeId city = this->node("City");
  this->with_counting_exec("MATCH (n:Person) RETURN n", [&](auto& exec, auto& tx) {
    struct Case {
      PropValue hint;
      Ids want;
    };
    // A usable id hint is a whole, non-negative number: 2.0 becomes id 2, while 2.5, -0.5, the
    // text '7' and null give no candidate at all rather than a scan. Id 7 is returned although no
    // such node exists, because the hint isn't looked up here.
    const std::vector<Case> cases = {
        {PropValue(int64_t{7}), Ids{NodeId{7}}},
        {PropValue(int64_t{-1}), Ids{}},
        {PropValue("7"), Ids{}},
        {PropValue(), Ids{}},
        {PropValue(2.0), Ids{NodeId{2}}},
        {PropValue(2.5), Ids{}},
        {PropValue(-0.5), Ids{}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.hint.debug());
      // The property hint goes in as well to show that an id hint wins, even when it yields
      // nothing.
      EXPECT_EQ(ok(exec.anchor_candidates(0, c.hint, PropHint{"name", "x"})), c.want);
    }
    EXPECT_EQ(tx.total_gets() + tx.scans, 0);
    // The candidate is a City: the node test turns it down; a missing node fails it too.
    EXPECT_FALSE(ok(exec.node_matches(0, city)));
    EXPECT_FALSE(ok(exec.node_matches(0, NodeId{7})));
    EXPECT_FALSE(ok(exec.node_matches(0, NodeId{7})));
    EXPECT_EQ(tx.total_gets(), 2);  // one read per id, the absence remembered
  });
}

TYPED_TEST(MatchTest, AnchorsGiveTheSameMatchesAsAScan) {
  // Ids 1 to 6 alternate B, A; i = 0 and i = 3 get name y, so ids 1 and 4 have y and ids 2, 3, 5
  // and 6 have x.
  for (int i = 0; i < 6; ++i) {
    this->node(i % 2 ? "A" : "B", {{"name", PropValue(i % 3 ? "x" : "y")}});
  }
  this->index("A", "name");
  const char* text = "MATCH (n:A {name: 'x'}) RETURN n";
  // The matches helper doesn't apply WHERE, so this gives ids 2, 3, 5 and 6 of both labels, and
  // the loop below keeps 2 and 6.
  const Ids scanned = ok(this->matches("MATCH (n {name: 'x'}) WHERE n:A RETURN n"));
  Ids scan_of_a;
  for (const NodeId id : scanned) {
    if (id.value % 2 == 0) scan_of_a.push_back(id);  // even ids are labelled A
  }
  EXPECT_EQ(ok(this->matches(text, std::nullopt, PropHint{"name", "x"})), scan_of_a);
  EXPECT_EQ(ok(this->matches(text)), scan_of_a);
  EXPECT_EQ(scan_of_a, (Ids{NodeId{2}, NodeId{6}}));
  // A property hint on a pattern without a label is dropped: the scan still finds every fit.
  EXPECT_EQ(
      ok(this->matches("MATCH (n {name: 'x'}) RETURN n", std::nullopt, PropHint{"name", "y"})),
      scanned);
}

TYPED_TEST(MatchTest, ScanFillsTheNodeCache) {
  this->node("A");
  this->node("B");
  this->with_counting_exec("MATCH (n) RETURN n", [&](auto& exec, auto& tx) {
    EXPECT_EQ(ok(exec.anchor_candidates(0, std::nullopt, std::nullopt)),
              (Ids{NodeId{1}, NodeId{2}}));
    // This has to come after the scan, which has already loaded both records; that is why the read
    // count below stays 0.
    EXPECT_TRUE(ok(exec.node_matches(0, NodeId{1})));
    const NodeRecord* b = ok(exec.node(NodeId{2}));
    EXPECT_EQ(b == nullptr ? "(absent)" : b->label, "B");
    EXPECT_EQ(tx.total_gets(), 0);
  });
}

TYPED_TEST(MatchTest, WriteTransactionSeesItsOwnNodes) {
  const MatchQuery query = ok(parse("MATCH (n:A {k: 1}) RETURN n"));
  const Params params;
  typename TestFixture::WTx tx = this->begin_write();
  // The node isn't committed: it is visible because Exec reads through the same transaction.
  const NodeId id = ok(::vuqra::graph::create_node_in(tx, "A", {{"k", PropValue(int64_t{1})}}));
  auto exec = ok(Exec<typename TestFixture::WTx>::make(tx, query, params));
  EXPECT_EQ(ok(exec.anchor_candidates(0, std::nullopt, std::nullopt)), Ids{id});
  EXPECT_TRUE(ok(exec.node_matches(0, id)));
}

TYPED_TEST(MatchTest, EmptyStoreGivesNoCandidatesButForAnId) {
  const auto empty = [&](const char* text, std::optional<PropHint> hint = std::nullopt) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ok(this->matches(text, std::nullopt, hint)), Ids{});
  };
  empty("MATCH (n) RETURN n");
  empty("MATCH (n:A) RETURN n");
  empty("MATCH (n:A) RETURN n", PropHint{"k", int64_t{1}});
  EXPECT_EQ(ok(this->matches("MATCH (n) RETURN n", PropValue(int64_t{3}))), Ids{});
}

TYPED_TEST(MatchTest, UnboundInlineParameterFailsTheBuild) {
  this->node("A");
  const Result<Ids> r = this->matches("MATCH (n {k: $missing}) RETURN n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), VuqError::Kind::InvalidQuery);
  Params params;
  params.named["missing"] = int64_t{1};
  EXPECT_EQ(
      ok(this->matches("MATCH (n {k: $missing}) RETURN n", std::nullopt, std::nullopt, params)),
      Ids{});
}

// The hints are plain tree walks: one engine is enough.
std::vector<std::pair<GExpr, PropValue>> equalities(std::string_view where,
                                                    const Params& params = {}) {
  const MatchQuery query =
      ok(parse("MATCH (n)-[r]->(m) WHERE " + std::string(where) + " RETURN n"));
  return ok(top_level_equalities(query.where_cond, params));
}

TEST(TopLevelEqualities, ReachesConjunctsLastWrittenFirst) {
  // Four equalities are written as n.a, m.b, id(n), n.c.d and come back in reverse. The
  // parenthesised AND is entered too, and 3 = id(n) is turned round so the expression comes first
  // and the value second.
  const auto got = equalities("n.a = 1 AND (m.b = 2 AND 3 = id(n)) AND n.c.d == 'x'");
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].first, GExpr(gexpr::Prop{"n", {"c", "d"}}));
  EXPECT_EQ(got[0].second, PropValue("x"));
  EXPECT_EQ(got[1].first, GExpr(gexpr::Id{"n"}));
  EXPECT_EQ(got[1].second, PropValue(int64_t{3}));
  EXPECT_EQ(got[2].first, GExpr(gexpr::Prop{"m", {"b"}}));
  EXPECT_EQ(got[3].first, GExpr(gexpr::Prop{"n", {"a"}}));
}

TEST(TopLevelEqualities, PassesOverWhatCannotAnchor) {
  // An equality fits just when it must hold for the whole condition and sets a property or an id
  // against a constant; under OR or NOT it need not hold, and n.a = m.b has no constant.
  for (const char* where :
       {"id(n) = 7 OR id(n) = 8", "NOT n.a = 1", "n.a = m.b", "n.a <> 1", "n.a < 1", "n = 1",
        "label(n) = 'A'", "type(r) = 'T'", "1 = 1", "n.a IN [1]", "n.a IS NULL"}) {
    SCOPED_TRACE(where);
    EXPECT_TRUE(equalities(where).empty());
  }
  EXPECT_TRUE(ok(top_level_equalities(std::nullopt, Params{})).empty());
}

TEST(TopLevelEqualities, BindsParametersAndFailsOnAMissingOne) {
  Params params;
  params.named["v"] = int64_t{5};
  const auto got = equalities("n.a = $v", params);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second, PropValue(int64_t{5}));
  const MatchQuery query = ok(parse("MATCH (n) WHERE n.x = $missing RETURN n"));
  const auto missing = top_level_equalities(query.where_cond, Params{});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), VuqError::Kind::InvalidQuery);
  EXPECT_EQ(missing.error().message(), "named parameter 'missing' is not bound");
}

}  // namespace
}  // namespace vuqra::lang::graph
