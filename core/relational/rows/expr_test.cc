/*
 * Pins what filter expressions mean, how paths reach into rows, and how deep trees are handled.
 * The main test builds a table of named cases over five small rows and evaluates each against one
 * schema. The path tests check resolve, and hold NameResolver to the same answers. The remaining
 * tests cover the column walk, deep copies and the depth limit, ending with a chain far too deep
 * for plain recursion.
 */
#include "core/relational/rows/expr.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/relational/schema/schema_builder.h"

namespace vuqra {
namespace {

TableSchema test_schema() {
  auto built = TableSchemaBuilder("t", "id")
                   .column({"id", ColumnKind::Int, false, false, {}})
                   .column({"name", ColumnKind::Str, true, false, {}})
                   .column({"n", ColumnKind::Int, true, false, {}})
                   .column({"tags", ColumnKind::List, true, false, {}})
                   .column({"meta", ColumnKind::Map, true, false, {}})
                   .build();
  EXPECT_TRUE(built.ok());
  return std::move(built).value();
}

PropValue map_of(std::initializer_list<std::pair<const std::string, PropValue>> entries) {
  return PropValue(PropValue::Map(entries));
}

Expr not_(Expr e) { return Expr::not_(std::move(e)); }

struct EvalCase {
  const char* name;
  Expr expr;
  Row row;
  bool expected;
};

TEST(ExprTest, EvalCaseTable) {
  const TableSchema schema = test_schema();
  // Lacks "n" altogether, while the next row stores it as Null. Running the null cases on both
  // shows that the two states act alike.
  const Row empty{PropValue(int64_t{1}), {}};
  const Row null_n{PropValue(int64_t{1}), {{"n", PropValue()}}};
  // The key and "n" are both 5, so one row serves the tests on the key and on an ordinary column.
  const Row five{PropValue(int64_t{5}), {{"n", PropValue(int64_t{5})}, {"name", "abc"}}};
  // "k" is present with a Null value, which separates "has the key" from "has a value". The list
  // mixes a Str with Ints, so a search must pass over elements of another kind.
  const Row with_meta{PropValue(int64_t{2}),
                      {{"meta", map_of({{"k", PropValue()}, {"x", int64_t{3}}})},
                       {"tags", PropValue(PropValue::List{"a", int64_t{2}, int64_t{7}})}}};
  // Holds the same bytes as the Str "abc", so the text tests that fail on it fail because of the
  // kind alone.
  const Row bytes_name{PropValue(int64_t{3}), {{"name", PropValue(Bytes{"abc"})}}};

  std::vector<EvalCase> cases;
  // Each case gets its own copy of the row, so cases may share one.
  auto add = [&](const char* name, Expr e, const Row& row, bool expected) {
    cases.push_back({name, std::move(e), row, expected});
  };
  add("Ne 5 on missing", Expr::cmp("n", int64_t{5}, CmpOp::Ne), empty, false);
  add("Ne 5 on Null", Expr::cmp("n", int64_t{5}, CmpOp::Ne), null_n, false);
  // The comparison is false on a missing value and Not simply flips it. In SQL's three-valued
  // logic the result would be unknown and the row dropped.
  add("Not Eq 5 on missing", not_(Expr::cmp("n", int64_t{5}, CmpOp::Eq)), empty, true);
  add("Not Ne 5 on Null", not_(Expr::cmp("n", int64_t{5}, CmpOp::Ne)), null_n, true);
  add("Eq Null on missing", Expr::cmp("n", PropValue(), CmpOp::Eq), empty, true);
  add("Eq Null on Null", Expr::cmp("n", PropValue(), CmpOp::Eq), null_n, true);
  add("Eq Null on 5", Expr::cmp("n", PropValue(), CmpOp::Eq), five, false);
  add("Ne Null on 5", Expr::cmp("n", PropValue(), CmpOp::Ne), five, true);
  add("Ne Null on missing", Expr::cmp("n", PropValue(), CmpOp::Ne), empty, false);
  add("Lt Null on 5", Expr::cmp("n", PropValue(), CmpOp::Lt), five, false);
  add("Lt Null on missing", Expr::cmp("n", PropValue(), CmpOp::Lt), empty, false);
  add("Str 5 vs Int 5", Expr::cmp("n", "5", CmpOp::Eq), five, false);
  // A Str and an Int have no order between them, so Ne is as false as Eq.
  add("Str 5 Ne Int 5", Expr::cmp("n", "5", CmpOp::Ne), five, false);
  // Int and Float compare by numeric value here, unlike ColumnMap equality, which tells them
  // apart.
  add("Float 5.0 vs Int 5", Expr::cmp("n", 5.0, CmpOp::Eq), five, true);
  // NaN has no order against any number, so even Ne is false.
  add("NaN Ne", Expr::cmp("n", std::nan(""), CmpOp::Ne), five, false);
  add("Lt 6", Expr::cmp("n", int64_t{6}, CmpOp::Lt), five, true);
  add("Le 5", Expr::cmp("n", int64_t{5}, CmpOp::Le), five, true);
  add("Gt 5", Expr::cmp("n", int64_t{5}, CmpOp::Gt), five, false);
  add("Ge 5", Expr::cmp("n", int64_t{5}, CmpOp::Ge), five, true);
  add("pk Eq", Expr::cmp("id", int64_t{5}, CmpOp::Eq), five, true);
  add("equal maps Eq",
      Expr::cmp("meta", map_of({{"k", PropValue()}, {"x", int64_t{3}}}), CmpOp::Eq), with_meta,
      true);
  add("equal maps Ne",
      Expr::cmp("meta", map_of({{"k", PropValue()}, {"x", int64_t{3}}}), CmpOp::Ne), with_meta,
      false);
  // Maps that differ have no order either, so Ne is false here although the maps are not equal.
  add("different maps Ne", Expr::cmp("meta", map_of({{"x", int64_t{4}}}), CmpOp::Ne), with_meta,
      false);
  add("In empty", Expr::in("n", {}), five, false);
  // No element can match an empty list, so the negation holds even for a row without the column.
  add("Not In empty", not_(Expr::in("n", {})), empty, true);
  add("In finds Int via Float", Expr::in("n", {int64_t{1}, 5.0}), five, true);
  add("In Null element", Expr::in("n", {PropValue()}), null_n, false);
  add("In on missing", Expr::in("n", {int64_t{5}}), empty, false);
  add("IsNull missing", Expr::is_null("n"), empty, true);
  add("IsNull Null", Expr::is_null("n"), null_n, true);
  add("IsNotNull 5", Expr::is_not_null("n"), five, true);
  add("IsNotNull Null", Expr::is_not_null("n"), null_n, false);
  add("StartsWith empty on Str", Expr::starts_with("name", ""), five, true);
  add("StartsWith empty on Bytes", Expr::starts_with("name", ""), bytes_name, false);
  add("StartsWith ab", Expr::starts_with("name", "ab"), five, true);
  add("StartsWith longer", Expr::starts_with("name", "abcd"), five, false);
  add("Contains substring", Expr::contains("name", "bc"), five, true);
  add("Contains empty text", Expr::contains("name", ""), five, true);
  add("Contains non-Str in Str", Expr::contains("name", int64_t{1}), five, false);
  add("Contains in Bytes", Expr::contains("name", "b"), bytes_name, false);
  // The list holds Int 7; elements are matched by the same numeric comparison as Eq.
  add("Contains list element", Expr::contains("tags", 7.0), with_meta, true);
  add("Contains list miss", Expr::contains("tags", "b"), with_meta, false);
  add("Contains Null in list", Expr::contains("tags", PropValue()), with_meta, false);
  // The key counts as contained although its value is Null.
  add("Contains map key with Null entry", Expr::contains("meta", "k"), with_meta, true);
  // 3 is a value in this map, under "x", but only keys are searched.
  add("Contains map non-Str", Expr::contains("meta", int64_t{3}), with_meta, false);
  add("Like", Expr::like("name", "a_c", false), five, true);
  add("Like case-insensitive", Expr::like("name", "A%", true), five, true);
  add("Like case-sensitive", Expr::like("name", "A%", false), five, false);
  add("Like on Bytes", Expr::like("name", "%", false), bytes_name, false);
  add("And empty", Expr::and_({}), empty, true);
  add("Or empty", Expr::or_({}), empty, false);
  add("Not Not", not_(not_(Expr::is_null("n"))), empty, true);
  add("Or one true", Expr::or_({Expr::is_not_null("n"), Expr::is_null("n")}), empty, true);
  add("And one false", Expr::and_({Expr::is_null("n"), Expr::is_not_null("n")}), empty, false);
  add("path into map", Expr::cmp("meta.x", int64_t{3}, CmpOp::Eq), with_meta, true);
  add("path to Null entry", Expr::is_null("meta.k"), with_meta, true);
  add("path into list", Expr::cmp("tags.1", int64_t{2}, CmpOp::Eq), with_meta, true);
  // An index may carry a plus sign, but a negative one does not count from the end and a sign
  // without digits is no index: the next two cases reach nothing.
  add("path with plus index", Expr::cmp("tags.+1", int64_t{2}, CmpOp::Eq), with_meta, true);
  add("path with minus index", Expr::is_not_null("tags.-1"), with_meta, false);
  add("path with lone plus", Expr::is_not_null("tags.+"), with_meta, false);
  add("path from Int pk", Expr::is_not_null("id.x"), with_meta, false);
  // This row has no "meta" entry, so the walk ends at the head.
  add("path from absent column", Expr::is_not_null("meta.x"), five, false);
  add("undeclared column", Expr::is_not_null("zzz"), five, false);

  for (const EvalCase& c : cases) {
    // Adds the case's name to a failure message, which would otherwise show the same line for each
    // case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expr.eval(schema, c.row), c.expected);
  }
}

TEST(ExprTest, ResolvePaths) {
  const TableSchema schema = test_schema();
  // The path head is looked up in the row, not among the declared columns.
  Row row{PropValue("k"),
          {{"meta", map_of({{"", int64_t{1}}, {"a", map_of({{"", int64_t{2}}})}})},
           {"undeclared", map_of({{"x", int64_t{9}}})}}};
  // Compares addresses: resolve must point into the row, not at a copy.
  EXPECT_EQ(resolve(schema, row, "id"), &row.pk);
  EXPECT_EQ(resolve(schema, row, "name"), nullptr);
  ASSERT_NE(resolve(schema, row, "meta."), nullptr);
  EXPECT_EQ(*resolve(schema, row, "meta."), PropValue(int64_t{1}));
  ASSERT_NE(resolve(schema, row, "meta.a."), nullptr);
  EXPECT_EQ(*resolve(schema, row, "meta.a."), PropValue(int64_t{2}));
  ASSERT_NE(resolve(schema, row, "undeclared.x"), nullptr);
  // The row does hold this entry, but a plain name must be declared in the schema, while the path
  // above needs only the entry.
  EXPECT_EQ(resolve(schema, row, "undeclared"), nullptr);
  // A Str primary key is a scalar: no segment reaches into it.
  EXPECT_EQ(resolve(schema, row, "id.0"), nullptr);
  // A name resolved once reaches what resolve reaches, row after row.
  Row other{PropValue("j"), {{"name", PropValue("n")}, {"meta", PropValue(int64_t{4})}}};
  // The names cover the key, declared columns, paths, an undeclared entry, an unknown name and the
  // empty one. The second row has "name" and a scalar "meta", so a resolver that kept a result
  // from some row would be caught.
  for (const std::string_view name : {"id", "name", "meta", "meta.", "meta.a.", "undeclared",
                                      "undeclared.x", "id.0", "zzz", ""}) {
    SCOPED_TRACE(name);
    const NameResolver resolved(schema, name);
    for (const Row* r : {&row, &other}) EXPECT_EQ(resolved(*r), resolve(schema, *r, name));
  }
}

TEST(ExprTest, RootColumn) {
  auto built =
      TableSchemaBuilder("t", "meta").column({"meta", ColumnKind::Str, false, false, {}}).build();
  ASSERT_TRUE(built.ok());
  const TableSchema& schema = *built;
  EXPECT_EQ(root_column(schema, "meta.tags.0"), std::optional<std::string_view>("meta"));
  EXPECT_EQ(root_column(schema, "meta"), std::optional<std::string_view>("meta"));
  EXPECT_EQ(root_column(schema, "nope.x"), std::nullopt);
  // Starting with a declared name is not enough; the part before the first dot must match in full.
  EXPECT_EQ(root_column(schema, "meta2"), std::nullopt);
}

TEST(ExprTest, ColumnsDepthFirstWithDuplicates) {
  Expr e = Expr::and_({Expr::cmp("a", int64_t{1}, CmpOp::Eq),
                       Expr::or_({Expr::is_null("b"), Expr::cmp("a", int64_t{2}, CmpOp::Lt)}),
                       not_(Expr::like("c.d", "%", false)), Expr::and_({})});
  std::vector<std::string_view> names;
  e.columns(names);
  // "a" appears twice because duplicates are kept, and the empty And adds nothing.
  EXPECT_EQ(names, (std::vector<std::string_view>{"a", "b", "a", "c.d"}));
}

TEST(ExprTest, CopyIsDeep) {
  Expr original = not_(Expr::and_({Expr::cmp("n", int64_t{1}, CmpOp::Eq)}));
  Expr copy = original;
  // Replaces the whole tree. A copy that shared nodes with it would lose its And here.
  original = Expr::is_null("x");
  const TableSchema schema = test_schema();
  Row row{PropValue(int64_t{1}), {{"n", PropValue(int64_t{1})}}};
  // "n" is 1, so the comparison and the And are true and the copied Not turns them false.
  EXPECT_FALSE(copy.eval(schema, row));
  std::vector<std::string_view> names;
  copy.columns(names);
  EXPECT_EQ(names, (std::vector<std::string_view>{"n"}));
}

Expr nest_nots(size_t depth) {
  Expr e = Expr::is_null("n");
  // Starts at 1 because the leaf is itself a level: a depth of 3 gives two Nots around it.
  for (size_t i = 1; i < depth; ++i) e = not_(std::move(e));
  return e;
}

TEST(ExprTest, DepthBound) {
  EXPECT_EQ(expr_depth(Expr::is_null("n")), 1u);
  EXPECT_EQ(expr_depth(Expr::and_({})), 1u);
  // The deepest branch counts: Or, Not and the leaf make 3, though the first child is only a leaf.
  EXPECT_EQ(expr_depth(Expr::or_({Expr::is_null("n"), not_(Expr::is_null("n"))})), 3u);
  EXPECT_EQ(expr_depth(nest_nots(kMaxExprDepth)), kMaxExprDepth);
  EXPECT_TRUE(check_expr_depth(nest_nots(kMaxExprDepth)).ok());
  Status too_deep = check_expr_depth(nest_nots(kMaxExprDepth + 1));
  ASSERT_FALSE(too_deep.ok());
  // The number is spelled out, so changing kMaxExprDepth means changing this text as well.
  EXPECT_EQ(too_deep.error(), VuqError::invalid_query("filter nests deeper than 128 levels"));

  // A tree at the bound evaluates; the deepest leaf decides through 127 negations.
  const TableSchema schema = test_schema();
  Row row{PropValue(int64_t{1}), {}};
  // "n" is missing, so the leaf is true, and an even number of negations would keep it so; 127 is
  // odd, and the result is false.
  EXPECT_EQ(nest_nots(kMaxExprDepth).eval(schema, row), (kMaxExprDepth - 1) % 2 == 0);
}

TEST(ExprTest, HugeTreesAreMeasuredAndReleasedWithoutDeepRecursion) {
  constexpr size_t kHuge = 300'000;
  Expr chain = Expr::is_null("n");
  for (size_t i = 0; i < kHuge; ++i) {
    std::vector<Expr> children;
    // Moved in, not given in a braced list: list elements are copied, and copying recurses through
    // the whole chain.
    children.push_back(std::move(chain));
    // Alternating And and Not sends both the depth measure and the destructor through the two
    // kinds of node.
    chain = (i % 2 == 0) ? Expr::and_(std::move(children)) : not_(std::move(children[0]));
  }
  // The chain is 300,001 levels deep, but the count stops one past the limit.
  EXPECT_EQ(expr_depth(chain), kMaxExprDepth + 1);
  EXPECT_FALSE(check_expr_depth(chain).ok());
  // Dropping `chain` at scope exit must not overflow the stack.
}

}  // namespace
}  // namespace vuqra
