#include "core/relational/schema/schema_entry_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/relational/schema/table_def_codec.h"

namespace vuqra {
namespace {

TableDef def_of(std::string name, std::vector<std::string> indexed) {
  TableDef def;
  def.name = std::move(name);
  ColumnSchema id;
  id.name = "id";
  id.kind = ColumnKind::Int;
  ColumnSchema v;
  v.name = "v";
  v.kind = ColumnKind::Str;
  v.nullable = true;
  def.columns = {id, v};
  def.primary_key = "id";
  def.indexed_columns = std::move(indexed);
  return def;
}

// The remembered schema is the one a fresh decode gives, for every entry seen, in any order; a
// changed entry is decoded anew; an entry that fails keeps failing with the same error.
TEST(SchemaEntryCacheTest, GivesWhatDecodingGivesAndNeverKeepsAFailure) {
  const std::string plain = encode_table_def(def_of("t", {})).value();
  const std::string indexed = encode_table_def(def_of("t", {"v"})).value();
  for (const std::string* entry : {&plain, &indexed, &plain, &indexed}) {
    const TableSchema fresh = TableSchema::from_def(decode_table_def(*entry).value());
    const Result<std::shared_ptr<const TableSchema>> got = schema_from_entry(*entry);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(**got, fresh);
    EXPECT_EQ((*got)->index_trees().size(), fresh.index_trees().size());
    EXPECT_EQ((*got)->tree_name(), fresh.tree_name());
  }

  const std::string damaged = plain.substr(0, plain.size() - 1);
  const VuqError expected = decode_table_def(damaged).error();
  for (int i = 0; i < 2; ++i) {
    const Result<std::shared_ptr<const TableSchema>> got = schema_from_entry(damaged);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().to_string(), expected.to_string());
  }
}

// Equal bytes, wherever they lie, give the one schema the cache holds: a read copies nothing. A
// table read after another keeps its own schema.
TEST(SchemaEntryCacheTest, EqualEntriesShareOneSchema) {
  const std::string a = encode_table_def(def_of("a", {})).value();
  const std::string b = encode_table_def(def_of("b", {"v"})).value();
  const std::shared_ptr<const TableSchema> first = schema_from_entry(a).value();
  const std::string a_again = a;
  EXPECT_EQ(schema_from_entry(a_again).value().get(), first.get());
  const std::shared_ptr<const TableSchema> other = schema_from_entry(b).value();
  EXPECT_EQ(other->name(), "b");
  EXPECT_EQ(schema_from_entry(a).value().get(), first.get());
  EXPECT_EQ(schema_from_entry(b).value().get(), other.get());
}

// Many distinct entries (more than the cache keeps) all still decode right.
TEST(SchemaEntryCacheTest, ManyTablesStayCorrectPastTheCachesSize) {
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 600; ++i) {
      const std::string entry = encode_table_def(def_of("t" + std::to_string(i), {"v"})).value();
      const Result<std::shared_ptr<const TableSchema>> got = schema_from_entry(entry);
      ASSERT_TRUE(got.ok());
      EXPECT_EQ((*got)->name(), "t" + std::to_string(i));
    }
  }
}

}  // namespace
}  // namespace vuqra
