/*
 * Checks the path from a declaration to a built schema, and what the schema then promises. Tables
 * of cases cover the identifier rule, the errors of build, accepted declarations and the order of
 * indexed columns. Single tests follow for key normalisation, the way back through to_builder,
 * equality, and tree names that are interned once on first use. Those last tests compare the
 * process-wide intern count before and after, so they use table names found nowhere else here.
 */
#include "core/relational/schema/schema_builder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "core/intern.h"
#include "core/relational/schema/keys.h"
#include "core/reserved.h"

namespace vuqra {
namespace {

// The plainest column: NOT NULL, not UNIQUE and without a default, as the initialisers of
// ColumnSchema leave it.
ColumnSchema col(std::string name, ColumnKind kind) {
  ColumnSchema c;
  c.name = std::move(name);
  c.kind = kind;
  return c;
}
ColumnSchema unique_col(std::string name, ColumnKind kind) {
  ColumnSchema c = col(std::move(name), kind);
  c.unique = true;
  return c;
}
// Keeps the UNIQUE flag of the column passed in but overwrites its nullable flag. With the
// argument left out the column is NOT NULL, so a Null default is then refused by build.
ColumnSchema with_default(ColumnSchema c, PropValue v, bool nullable = false) {
  c.default_value = std::move(v);
  c.nullable = nullable;
  return c;
}

// The smallest declaration that builds: one Int column that is also the key. Each call gives a
// fresh builder, so cases can extend it without affecting one another.
TableSchemaBuilder base() {
  return TableSchemaBuilder("t", "id").column(col("id", ColumnKind::Int));
}

// Reduces columns to their names, so that a test can compare declaration order alone.
std::vector<std::string> names(const std::vector<ColumnSchema>& columns) {
  std::vector<std::string> out;
  for (const ColumnSchema& c : columns) out.push_back(c.name);
  return out;
}

TEST(CheckIdentifierTest, Rules) {
  // Exactly 100 bytes, the longest name that passes; one more "a" makes the first failing length.
  const std::string max(kMaxIdentifierBytes, 'a');
  struct Case {
    std::string name;
    std::optional<std::string> message;
  };
  // A nullopt message means the name is valid. "__" consists of allowed characters and so reaches
  // the last rule, while the two bytes after "caf" are not ASCII and stop at the character rule.
  const Case cases[] = {
      {max, std::nullopt},
      {max + "a", "column name must be 1..=100 bytes, got '" + max + "a'"},
      {"", "column name must be 1..=100 bytes, got ''"},
      {"a__b", "column name 'a__b' may not contain '__'"},
      {"__", "column name '__' may not contain '__'"},
      {"_a", std::nullopt},
      {"a_", std::nullopt},
      {"9lives", std::nullopt},
      {"Id", std::nullopt},
      {"a-b", "column name 'a-b' may only contain ASCII letters, digits and '_'"},
      {"caf\xc3\xa9", "column name 'caf\xc3\xa9' may only contain ASCII letters, digits and '_'"},
      {"a__-", "column name 'a__-' may only contain ASCII letters, digits and '_'"},
      {"a:b", "column name 'a:b' may only contain ASCII letters, digits and '_'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_identifier("column", c.name), c.message);
  }
  // The first argument changes nothing but the first word of the message; the rules are the same
  // for tables.
  EXPECT_EQ(check_identifier("table", ""), "table name must be 1..=100 bytes, got ''");
}

// Each builder passes every test before the one it is meant to fail, so the table also pins the
// order of the tests.
TEST(TableSchemaBuilderTest, BuildErrorsInCheckOrder) {
  // A case holds a function rather than a builder because build consumes the builder it is called
  // on.
  struct Case {
    std::string what;
    std::function<TableSchemaBuilder()> make;
    VuqError error;
  };
  auto mismatch = [](std::string table, std::string message) {
    return VuqError::schema_mismatch(std::move(table), std::move(message));
  };
  // One byte over the limit. Cases capture it by reference, which works because they are run
  // before the test returns.
  const std::string long_name(kMaxIdentifierBytes + 1, 't');
  // Several builders carry a second fault that must stay hidden. The one named "nodes" also has an
  // unnamed column of kind Null, yet the reserved table name is what gets reported, because the
  // table is tested before its columns.
  const Case cases[] = {
      {"table name length",
       [&] { return TableSchemaBuilder(long_name, "id").column(col("", ColumnKind::Null)); },
       mismatch(long_name, "table name must be 1..=100 bytes, got '" + long_name + "'")},
      {"empty table name", [] { return TableSchemaBuilder(""); },
       mismatch("", "table name must be 1..=100 bytes, got ''")},
      {"table name characters", [] { return TableSchemaBuilder("a__-"); },
       mismatch("a__-", "table name 'a__-' may only contain ASCII letters, digits and '_'")},
      {"table name __", [] { return TableSchemaBuilder("a__b"); },
       mismatch("a__b", "table name 'a__b' may not contain '__'")},
      {"reserved", [] { return TableSchemaBuilder("nodes").column(col("", ColumnKind::Null)); },
       VuqError::reserved_table_name("nodes")},
      {"reserved meta", [] { return TableSchemaBuilder("meta"); },
       VuqError::reserved_table_name("meta")},
      {"column name", [] { return TableSchemaBuilder("t").column(col("a-b", ColumnKind::Null)); },
       mismatch("t", "column name 'a-b' may only contain ASCII letters, digits and '_'")},
      {"column name length",
       [] { return TableSchemaBuilder("t").column(col("", ColumnKind::Int)); },
       mismatch("t", "column name must be 1..=100 bytes, got ''")},
      {"column name __",
       [] { return TableSchemaBuilder("t").column(col("x__y", ColumnKind::Null)); },
       mismatch("t", "column name 'x__y' may not contain '__'")},
      {"duplicate column",
       [] {
         // `column` replaces, so a duplicate only comes from a definition read back as stored.
         TableDef def;
         def.name = "t";
         // The second "id" is also of kind Null. The duplicate test runs before the kind test, so
         // the duplicate is the error expected.
         def.columns = {col("id", ColumnKind::Int), col("id", ColumnKind::Null)};
         def.primary_key = "id";
         // from_def does not validate and to_builder copies the column list whole, so both entries
         // arrive at build.
         return TableSchema::from_def(std::move(def)).to_builder();
       },
       mismatch("t", "duplicate column 'id'")},
      {"kind Null",
       [] { return TableSchemaBuilder("t").column(unique_col("n", ColumnKind::Null)); },
       mismatch("t", "column 'n' cannot have kind Null")},
      {"UNIQUE Float",
       [] {
         // Breaks two rules, a UNIQUE column of a non-key kind and an Int default for a Float
         // column; the UNIQUE rule is tested first.
         return TableSchemaBuilder("t").column(
             with_default(unique_col("f", ColumnKind::Float), PropValue(int64_t{1})));
       },
       mismatch("t", "UNIQUE column 'f' must be Int or Str, got Float")},
      {"default of another kind",
       [] {
         // An Int default is not converted for a Float column, even though 1 has an exact Float
         // form.
         return TableSchemaBuilder("t").column(
             with_default(col("f", ColumnKind::Float), PropValue(int64_t{1})));
       },
       mismatch("t", "default for column 'f' must be Float, got Int")},
      {"Null default in NOT NULL",
       [] {
         // The default is Null, so the kind test lets it pass and the nullable test refuses it.
         return TableSchemaBuilder("t").column(
             with_default(col("s", ColumnKind::Str), PropValue()));
       },
       mismatch("t", "NOT NULL column 's' cannot default to null")},
      {"no primary key", [] { return TableSchemaBuilder("t").column(col("id", ColumnKind::Int)); },
       mismatch("t", "no primary key declared")},
      {"no columns, no primary key", [] { return TableSchemaBuilder("t"); },
       mismatch("t", "no primary key declared")},
      {"primary key not declared", [] { return TableSchemaBuilder("t", "id"); },
       mismatch("t", "primary key 'id' is not a declared column")},
      {"primary key dropped", [] { return base().drop_column("id"); },
       mismatch("t", "primary key 'id' is not a declared column")},
      {"primary key Float",
       [] {
         // Float fails as a key kind before auto-increment is looked at, so the message does not
         // mention auto-increment.
         return TableSchemaBuilder("t", "id")
             .column(col("id", ColumnKind::Float))
             .set_auto_increment(true);
       },
       mismatch("t", "primary key 'id' must be Int or Str, got Float")},
      {"auto-increment Timestamp",
       [] {
         // Timestamp is a key kind and passes the key test, which leaves the stricter
         // auto-increment rule to fail. The index on the undeclared "nope" would fail too, but
         // indexes are examined last.
         return TableSchemaBuilder("t", "id")
             .column(col("id", ColumnKind::Timestamp))
             .set_auto_increment(true)
             .index("nope");
       },
       mismatch("t", "auto-increment primary key 'id' must be Int")},
      {"index undeclared",
       [] { return base().column(col("b", ColumnKind::Bool)).index("nope").index("b"); },
       mismatch("t", "indexed column 'nope' is not a declared column")},
      {"index non-key kind",
       [] { return base().column(col("b", ColumnKind::Bool)).index("b").index("nope"); },
       mismatch("t", "indexed column 'b' must be Int or Str, got Bool")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<TableSchema> built = c.make().build();
    // Has to stop the test on success, since the next line reads the error.
    ASSERT_FALSE(built.ok());
    // Compared as text, which covers the table name along with the message for a schema mismatch.
    EXPECT_EQ(built.error().to_string(), c.error.to_string());
  }
}

// Counterparts of the errors above: declarations close to a limit or a rule that must still build.
TEST(TableSchemaBuilderTest, AcceptedDeclarations) {
  struct Case {
    std::string what;
    std::function<TableSchemaBuilder()> make;
  };
  const Case cases[] = {
      {"name of 100 bytes",
       [] {
         // The limit is inclusive for table and column names alike. The key is declared second
         // here, as it need not be the first column.
         return TableSchemaBuilder(std::string(kMaxIdentifierBytes, 't'), "id")
             .column(col(std::string(kMaxIdentifierBytes, 'c'), ColumnKind::Int))
             .column(col("id", ColumnKind::Int));
       }},
      {"reserved name in other case",
       [] { return TableSchemaBuilder("Nodes", "id").column(col("id", ColumnKind::Int)); }},
      {"metadata",
       [] { return TableSchemaBuilder("metadata", "id").column(col("id", ColumnKind::Int)); }},
      {"Id and id", [] { return base().column(col("Id", ColumnKind::Int)); }},
      {"Timestamp key",
       [] { return TableSchemaBuilder("t", "ts").column(col("ts", ColumnKind::Timestamp)); }},
      {"Uuid key", [] { return TableSchemaBuilder("t", "u").column(col("u", ColumnKind::Uuid)); }},
      {"Str key", [] { return TableSchemaBuilder("t", "s").column(col("s", ColumnKind::Str)); }},
      {"auto-increment Int", [] { return base().set_auto_increment(true); }},
      {"Null default in nullable",
       [] { return base().column(with_default(col("s", ColumnKind::Str), PropValue(), true)); }},
      {"default of the kind",
       [] { return base().column(with_default(col("f", ColumnKind::Float), PropValue(1.5))); }},
      {"every declarable kind",
       [] {
         TableSchemaBuilder b = base();
         // Starts at 1 to leave out value 0; a column of kind Null among these would make build
         // fail.
         for (uint32_t k = 1; k < kColumnKindCount; ++k) {
           // The number in the name keeps the columns distinct; with one shared name each call
           // would replace the column before it.
           b.column(col(fmt::format("c{}", k), static_cast<ColumnKind>(k)));
         }
         return b;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<TableSchema> built = c.make().build();
    // The error text is evaluated only when the expectation fails, so a successful result is never
    // asked for its error.
    EXPECT_TRUE(built.ok()) << built.error().to_string();
  }
}

// The order matters because index_trees follows it and definitions are compared with it.
TEST(TableSchemaBuilderTest, IndexedColumnsOrder) {
  struct Case {
    std::string what;
    std::function<TableSchemaBuilder()> make;
    std::vector<std::string> indexed;
  };
  const Case cases[] = {
      {"explicit first, then UNIQUE in column order",
       [] {
         // The list starts as b from the explicit index; the pass over the columns then adds a and
         // c in declaration order and skips b, which is not UNIQUE.
         return base()
             .column(unique_col("a", ColumnKind::Str))
             .column(col("b", ColumnKind::Int))
             .column(unique_col("c", ColumnKind::Uuid))
             .index("b");
       },
       {"b", "a", "c"}},
      {"indexing twice lists once",
       [] { return base().column(col("a", ColumnKind::Str)).index("a").index("a"); },
       {"a"}},
      {"UNIQUE column indexed explicitly keeps the explicit position",
       [] {
         // The explicit c is listed first. The UNIQUE pass then adds a and finds c already there,
         // giving c, a although a is declared earlier.
         return base()
             .column(unique_col("a", ColumnKind::Str))
             .column(unique_col("c", ColumnKind::Int))
             .index("c");
       },
       {"c", "a"}},
      {"explicit index on the key is dropped", [] { return base().index("id"); }, {}},
      {"UNIQUE key is not indexed",
       [] { return TableSchemaBuilder("t", "id").column(unique_col("id", ColumnKind::Str)); },
       {}},
      {"UNIQUE Uuid is indexed",
       [] { return base().column(unique_col("u", ColumnKind::Uuid)); },
       {"u"}},
      {"drop_index clears UNIQUE",
       [] { return base().column(unique_col("a", ColumnKind::Str)).index("a").drop_index("a"); },
       {}},
      {"drop_column drops its index",
       [] { return base().column(col("a", ColumnKind::Str)).index("a").drop_column("a"); },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<TableSchema> built = c.make().build();
    ASSERT_TRUE(built.ok()) << built.error().to_string();
    // A vector comparison, so order and absence of extra entries are tested together with the
    // names.
    EXPECT_EQ(built->def().indexed_columns, c.indexed);
    for (const std::string& name : c.indexed) EXPECT_TRUE(built->is_indexed(name));
    // "id" is the key in all of these cases, and the key never gets a secondary index, however it
    // was declared.
    EXPECT_FALSE(built->is_indexed("id"));
  }
}

TEST(TableSchemaBuilderTest, PrimaryKeyIsNormalised) {
  // Declares on the key everything build must clear: UNIQUE, nullable and a default of the right
  // kind.
  ColumnSchema key = unique_col("id", ColumnKind::Str);
  key.nullable = true;
  key.default_value = PropValue("x");
  // The column is passed as a copy, which leaves `key` usable for the second build below.
  Result<TableSchema> built = TableSchemaBuilder("t", "id").column(key).build();
  ASSERT_TRUE(built.ok());
  // Compares all fields with a plain column, so one flag or default left uncleared would fail.
  EXPECT_EQ(built->primary_key_column(), col("id", ColumnKind::Str));
  EXPECT_TRUE(built->def().indexed_columns.empty());

  // The default's kind is tested before the key is normalised.
  key.default_value = PropValue(int64_t{1});
  // An Int default on a Str key is refused even though a valid default would have been discarded.
  built = TableSchemaBuilder("t", "id").column(key).build();
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message(), "default for column 'id' must be Str, got Int");
}

TEST(TableSchemaBuilderTest, ColumnReplacesAndMovesLast) {
  // A named builder, so these calls take the lvalue overloads and change it in place instead of
  // handing on a moved one.
  TableSchemaBuilder b("t", "id");
  b.column(col("id", ColumnKind::Int))
      .column(col("a", ColumnKind::Str))
      .column(col("b", ColumnKind::Int));
  // From id, a, b the old a is removed and the new one appended, which gives id, b, a with a now
  // Bool.
  b.column(col("a", ColumnKind::Bool));
  EXPECT_EQ(names(b.columns()), (std::vector<std::string>{"id", "b", "a"}));
  EXPECT_EQ(b.columns().back().kind, ColumnKind::Bool);
  // Dropping a name that is not there changes nothing and does not break the chain.
  b.drop_column("b").drop_column("missing").drop_index("missing");
  EXPECT_EQ(names(b.columns()), (std::vector<std::string>{"id", "a"}));

  // build can be called only on an rvalue, hence the move; b is not read after it.
  Result<TableSchema> built = std::move(b).build();
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->def().name, "t");
  EXPECT_EQ(built->tree_name(), "t");
  EXPECT_EQ(built->def().primary_key, "id");
  ASSERT_NE(built->column("a"), nullptr);
  EXPECT_EQ(built->column("a")->kind, ColumnKind::Bool);
  // Lookup is case-sensitive, so "A" does not find "a".
  EXPECT_EQ(built->column("A"), nullptr);
}

// A schema turned back into a builder and built again must equal the first, although the builder
// now lists the UNIQUE index explicitly.
TEST(TableSchemaTest, ToBuilderRoundTripsAndUniqueBecomesExplicit) {
  Result<TableSchema> built = base()
                                  .column(unique_col("a", ColumnKind::Str))
                                  .column(with_default(col("f", ColumnKind::Float), PropValue(2.0)))
                                  .set_auto_increment(true)
                                  .build();
  ASSERT_TRUE(built.ok());
  TableSchemaBuilder b = built->to_builder();
  EXPECT_EQ(b.name(), "t");
  EXPECT_EQ(b.primary_key(), "id");
  EXPECT_TRUE(b.auto_increment());
  // index("a") was never called; the name comes from indexed_columns, where build had put it for
  // the UNIQUE flag.
  EXPECT_EQ(b.indexes(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(b.columns(), built->def().columns);
  Result<TableSchema> again = std::move(b).build();
  ASSERT_TRUE(again.ok());
  // The second build lists a from the explicit names and skips it in the UNIQUE pass, so
  // indexed_columns is again just a.
  EXPECT_EQ(*again, *built);

  // Dropping the index of a UNIQUE column removes the constraint too.
  Result<TableSchema> dropped = built->to_builder().drop_index("a").build();
  ASSERT_TRUE(dropped.ok());
  // The flag has to be off as well as the index gone; otherwise the rebuild would have brought the
  // index back.
  EXPECT_FALSE(dropped->column("a")->unique);
  EXPECT_FALSE(*dropped == *built);
}

TEST(TableSchemaTest, EqualityComparesDefinitions) {
  // Each call builds a definition of its own, so schemas found equal are equal by content and not
  // by sharing.
  auto make = [](PropValue default_value) {
    return base()
        .column(with_default(col("f", ColumnKind::Float), std::move(default_value)))
        .build();
  };
  Result<TableSchema> one = make(PropValue(1.0));
  Result<TableSchema> other = make(PropValue(1.0));
  ASSERT_TRUE(one.ok() && other.ok());
  EXPECT_EQ(*one, *other);
  EXPECT_FALSE(*make(PropValue(2.0)) == *one);

  // A NaN default makes a definition unequal to itself, also through a shared copy.
  Result<TableSchema> nan = make(PropValue(std::numeric_limits<double>::quiet_NaN()));
  ASSERT_TRUE(nan.ok());
  // The copy shares the definition instead of duplicating it, as the address comparison below
  // confirms.
  const TableSchema copy = *nan;
  // Equality has no shortcut for a shared definition: the fields are still compared, and NaN
  // differs from NaN.
  EXPECT_FALSE(copy == *nan);
  EXPECT_EQ(&copy.def(), &nan->def());

  // The key's declaration order matters; the tree name does not take part.
  Result<TableSchema> reordered =
      TableSchemaBuilder("t", "id")
          .column(with_default(col("f", ColumnKind::Float), PropValue(1.0)))
          .column(col("id", ColumnKind::Int))
          .build();
  ASSERT_TRUE(reordered.ok());
  // Both have the same two columns, but the column lists are compared in order: f, id against id,
  // f.
  EXPECT_FALSE(*reordered == *one);
}

TEST(TableSchemaTest, TreeNamesAreInternedOnFirstUseOnly) {
  // Counted relative to this value, because other tests in the process may already have interned
  // names.
  const size_t before = interned_count();
  Result<TableSchema> built = TableSchemaBuilder("lazy_named", "id")
                                  .column(col("id", ColumnKind::Int))
                                  .column(unique_col("u", ColumnKind::Str))
                                  .column(col("i", ColumnKind::Int))
                                  .index("i")
                                  .build();
  ASSERT_TRUE(built.ok());
  // Building, copying, comparing and converting back name no tree.
  const TableSchema copy = *built;
  EXPECT_EQ(copy, *built);
  EXPECT_TRUE(built->to_builder().build().ok());
  EXPECT_EQ(interned_count(), before);

  // The first use, from any copy, names the rows' tree and every index tree, for all copies.
  EXPECT_EQ(copy.tree_name(), "lazy_named");
  // Three new names: the rows' tree and the index trees of i and u. The UNIQUE list refers to u's
  // tree again and so adds none.
  EXPECT_EQ(interned_count(), before + 3);
  // Compares addresses, not text: both copies must give the very same interned string.
  EXPECT_EQ(built->tree_name().data(), copy.tree_name().data());
  EXPECT_EQ(built->tree_name().data(), intern("lazy_named").data());
  ASSERT_EQ(built->index_trees().size(), 2u);
  // i comes before u although u is declared first, because explicit indexes lead the list.
  EXPECT_EQ(built->index_trees()[0].column, "i");
  EXPECT_EQ(built->index_trees()[0].tree.data(), index_tree_name("lazy_named", "i").data());
  EXPECT_EQ(built->index_trees()[1].column, "u");
  ASSERT_EQ(built->unique_trees().size(), 1u);
  EXPECT_EQ(built->unique_trees()[0].tree.data(), built->index_trees()[1].tree.data());
  // Further lookups, and interning the same names directly, return the existing entries and leave
  // the count alone.
  EXPECT_EQ(interned_count(), before + 3);
}

TEST(TableSchemaTest, ConcurrentFirstUseNamesOnce) {
  Result<TableSchema> built = TableSchemaBuilder("lazy_shared", "id")
                                  .column(col("id", ColumnKind::Int))
                                  .column(unique_col("u", ColumnKind::Int))
                                  .build();
  ASSERT_TRUE(built.ok());
  // Taken after build, which names no tree, so the names counted later come from the threads.
  const size_t before = interned_count();
  constexpr int kThreads = 8;
  // Sized beforehand with one slot per thread: no two threads write the same element and no resize
  // moves them, so no lock is needed.
  std::vector<const char*> rows(kThreads);
  std::vector<const void*> indexes(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread holds its own copy, as callers sharing a cached schema do.
    threads.emplace_back([t, schema = *built, &rows, &indexes] {
      // Even and odd threads ask in opposite order, so that either accessor may be the one that
      // triggers the naming.
      if (t % 2 == 0) {
        rows[t] = schema.tree_name().data();
        indexes[t] = schema.index_trees().data();
      } else {
        indexes[t] = schema.index_trees().data();
        rows[t] = schema.tree_name().data();
      }
    });
  }
  // All threads must finish before the vectors are read below.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(rows[t], built->tree_name().data());
    EXPECT_EQ(indexes[t], built->index_trees().data());  // one list, built once
  }
  // Two names, for the rows and for u's index, however many threads raced to create them.
  EXPECT_EQ(interned_count(), before + 2);
}

TEST(TableSchemaTest, BrokenPrimaryKeyInvariantThrows) {
  TableDef def;
  def.name = "t";
  def.primary_key = "id";
  // from_def accepts the definition as it is, so a key without any column gets through to the
  // accessor.
  TableSchema schema = TableSchema::from_def(std::move(def));
  // The lookup finds no column and throws instead of dereferencing a null pointer. The cast marks
  // the returned reference as deliberately discarded.
  EXPECT_THROW(static_cast<void>(schema.primary_key_column()), std::logic_error);
}

// Reserved names match by exact case and in full, so "Nodes" and "metadata" pass. An empty name
// passes as well: its length is the concern of check_identifier.
TEST(CheckTableNameTest, ReservedNames) {
  for (std::string_view name : kReservedTableNames) {
    SCOPED_TRACE(name);
    EXPECT_EQ(check_table_name(name).error().to_string(),
              VuqError::reserved_table_name(std::string(name)).to_string());
  }
  EXPECT_TRUE(check_table_name("Nodes").ok());
  EXPECT_TRUE(check_table_name("metadata").ok());
  EXPECT_TRUE(check_table_name("").ok());
}

}  // namespace
}  // namespace vuqra
