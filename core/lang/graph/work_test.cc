// The work a graph expression or predicate charges grows with the bytes it touches, so that the
// query's work bound stops a query over large values as soon as one over small values.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/lang/graph/eval.h"
#include "core/lang/graph/limits.h"

namespace vuqra::lang::graph {
namespace {

using namespace std::string_literals;

// One node, "b", whose property "s" is the text under test; every charge is added up.
class ChargeContext final : public EvalContext {
 public:
  explicit ChargeContext(std::string text) {
    node_ = NodeRecord{"N", PropValue::Map{{"s", PropValue(std::move(text))}}};
  }
  uint64_t charged = 0;

  const Params& params() const override { return params_; }
  std::optional<BoundVar> bound(std::string_view name) const override {
    if (name != "b") return std::nullopt;
    return BoundVar{BoundVar::Kind::Node, NodeId{1}, {}, {}};
  }
  Result<const NodeRecord*> node(NodeId) override { return &node_; }
  Result<const EdgeRecord*> edge(EdgeId) override { return nullptr; }
  Status charge(uint64_t work) override {
    charged += work;
    return ok_status();
  }

 private:
  Params params_;
  NodeRecord node_;
};

GExpr lit(PropValue v) { return gexpr::Value{Operand::lit(std::move(v))}; }
GExpr text_of_b() { return gexpr::Prop{"b", {"s"}}; }

TEST(FindText, FindsWhatAPlainSearchFinds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},       {"abc", ""},   {"", "a"},          {"abc", "abc"},   {"abc", "abcd"},
      {"abc", "a"},   {"abc", "c"},  {"abc", "bc"},      {"abc", "ac"},    {"aaab", "aab"},
      {"abab", "bab"}, {"xyz", "z"}, {"aaaa", "aaaaa"},  {"a\0b"s, "\0b"s}, {"ab\0"s, "b\0\0"s}};
  for (const auto& [text, part] : cases) {
    SCOPED_TRACE(text + " / " + part);
    uint64_t work = 0;
    EXPECT_EQ(find_text(text, part, work), text.find(part) != std::string::npos);
  }
}

TEST(FindText, ChargesTheComparisonsOfANearMatchEverywhere) {
  const std::string text(20'000, 'a');
  uint64_t scan = 0;
  EXPECT_FALSE(find_text(text, "z", scan));
  uint64_t near = 0;
  EXPECT_FALSE(find_text(text, std::string(499, 'a') + "b", near));
  // A missing byte is one pass over the text; a part that matches all but its last byte at
  // every position compares about its length there.
  EXPECT_GE(scan, text.size());
  EXPECT_LT(scan, 2 * text.size());
  EXPECT_GE(near, (text.size() - 500) * 499 * (kWorkPerUnit / 32));
}

TEST(ValueWork, GrowsWithTheBytesAndEntries) {
  EXPECT_EQ(value_work(PropValue()), 0u);
  EXPECT_EQ(value_work(PropValue(int64_t{7})), 0u);
  EXPECT_EQ(value_work(PropValue(std::string(1000, 'x'))), 1000u);
  EXPECT_EQ(value_work(PropValue(Bytes{std::string(300, '\0')})), 300u);
  const PropValue list(PropValue::List(10, PropValue(std::string(100, 'x'))));
  EXPECT_EQ(value_work(list), 10 * (kListItemWork + 100));
  const PropValue map(PropValue::Map{{"ab", PropValue(std::string(50, 'x'))}});
  EXPECT_EQ(value_work(map), kMapEntryWork + 2 + 50);
}

// What evaluating each form over b.s charges, with a small and a large text holding no 'z'.
TEST(EvalWork, PredicatesOverATextChargeItsSize) {
  struct PredicateCase {
    const char* name;
    GCond cond;
  };
  std::vector<PredicateCase> cases;
  cases.push_back({"contains", GCond{gcond::Contains{text_of_b(), lit(PropValue("z"))}}});
  cases.push_back({"starts with", GCond{gcond::StartsWith{text_of_b(), lit(PropValue("z"))}}});
  cases.push_back({"ends with", GCond{gcond::EndsWith{text_of_b(), lit(PropValue("z"))}}});
  cases.push_back({"equals", GCond{gcond::Cmp{text_of_b(), CmpOp::Eq, lit(PropValue("z"))}}});
  cases.push_back({"less", GCond{gcond::Cmp{text_of_b(), CmpOp::Lt, lit(PropValue("z"))}}});
  cases.push_back({"like", GCond{gcond::Like{text_of_b(), lit(PropValue("%z%")), false, false}}});
  cases.push_back({"in", GCond{gcond::In{text_of_b(), lit(PropValue(PropValue::List{})), false}}});
  cases.push_back({"is null", GCond{gcond::IsNull{text_of_b(), false}}});
  constexpr size_t kSmall = 10;
  constexpr size_t kLarge = 100'000;
  for (const PredicateCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChargeContext small(std::string(kSmall, 'a'));
    ChargeContext large(std::string(kLarge, 'a'));
    ASSERT_TRUE(test(small, c.cond).ok());
    ASSERT_TRUE(test(large, c.cond).ok());
    // Any predicate costs its expressions; over a small text little more.
    EXPECT_GE(small.charged, kEvalWork);
    EXPECT_LT(small.charged, 4 * kEvalWork);
    // Over a large one at least its bytes, so its work counts like that of a walk.
    EXPECT_GE(large.charged, kLarge);
  }
  // A search reads the text once more than a comparison does.
  ChargeContext searched(std::string(kLarge, 'a'));
  ASSERT_TRUE(test(searched, cases[0].cond).ok());
  EXPECT_GE(searched.charged, 2 * kLarge);
}

TEST(EvalWork, ReadingALargeValueChargesItsSize) {
  ChargeContext ctx(std::string(100'000, 'a'));
  ASSERT_TRUE(eval(ctx, text_of_b()).ok());
  EXPECT_EQ(ctx.charged, kEvalWork + 100'000);
  ChargeContext whole(std::string(100'000, 'a'));
  ASSERT_TRUE(eval(whole, gexpr::Var{"b"}).ok());
  EXPECT_GE(whole.charged, kEvalWork + 100'000);
  ChargeContext param(std::string{});
  ASSERT_TRUE(eval(param, lit(PropValue(std::string(5000, 'p')))).ok());
  EXPECT_EQ(param.charged, kEvalWork + 5000);
}

}  // namespace
}  // namespace vuqra::lang::graph
