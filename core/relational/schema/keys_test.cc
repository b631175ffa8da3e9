/*
 * Pins the stored form of the relational keys and checks that the functions reading them agree
 * with those writing them. Expected index entries are put together from sortable_key and literal
 * bytes, independently of index_key. The later tests then use index_key as the reference,
 * comparing is_index_key with it and sending its output back through pk_from_index_key. Hand-made
 * damaged keys cover the error messages.
 */
#include "core/relational/schema/keys.h"

#include <gtest/gtest.h>

#include "core/relational/schema/schema_builder.h"
#include "core/sortable_key.h"

namespace vuqra {
namespace {

using namespace std::string_literals;

// Dereferences the result of build, so the name must be one the builder accepts.
TableSchema schema_named(std::string name) {
  ColumnSchema id;
  id.name = "id";
  id.kind = ColumnKind::Int;
  return *TableSchemaBuilder(std::move(name), "id").column(id).build();
}

TEST(RelationalKeysTest, MetaKeys) {
  EXPECT_EQ(catalog_key("users"), "relschema:users");
  // The prefix "relschema:" is 10 bytes and the name 5, with nothing added between or after them.
  EXPECT_EQ(catalog_key("users").size(), 10u + 5u);
  EXPECT_EQ(row_counter_key("users"), "relnext:users");
}

TEST(RelationalKeysTest, IndexTableIsInterned) {
  const TableSchema users = schema_named("users");
  // The schema declares only "id", so this name comes from the fallback in index_table and not
  // from the schema's own list.
  std::string_view tree = index_table(users, "email");
  EXPECT_EQ(tree, "users__idx_email");
  // Compares addresses, not text: interning must return the same storage for the same name, even
  // across separately built schemas as in the next check.
  EXPECT_EQ(index_table(users, "email").data(), tree.data());
  EXPECT_EQ(users.tree_name().data(), schema_named("users").tree_name().data());
}

TEST(RelationalKeysTest, IndexKeys) {
  const std::string pk_key = *sortable_key(PropValue(int64_t{7}));
  // The Str value brings its own 00 terminator, and the 8 bytes of the Int key follow directly.
  EXPECT_EQ(*index_key(PropValue("ab"), PropValue(int64_t{7})), "ab\0"s + pk_key);
  EXPECT_EQ(*index_key(PropValue(int64_t{-1}), PropValue("k")),
            *sortable_key(PropValue(int64_t{-1})) + "k\0"s);

  // The value's error comes first.
  Result<std::string> both_bad = index_key(PropValue(1.5), PropValue("a\0"s));
  ASSERT_FALSE(both_bad.ok());
  EXPECT_EQ(both_bad.error().message(),
            "only Int/Str/Timestamp/Uuid values can be used as a primary key or indexed column");
  // With a valid value the primary key's own error comes through.
  Result<std::string> pk_bad = index_key(PropValue("a"), PropValue("a\0"s));
  ASSERT_FALSE(pk_bad.ok());
  EXPECT_EQ(pk_bad.error().message(),
            "strings used as a primary key or indexed value cannot contain a NUL byte");
}

// is_index_key says yes exactly where index_key gives `key`.
TEST(RelationalKeysTest, IsIndexKeyAgreesWithIndexKey) {
  const std::string entry = *index_key(PropValue("ab"), PropValue(int64_t{7}));
  struct Case {
    const char* what;
    std::string key;
    PropValue value;
    PropValue pk;
  };
  // The value "a" encodes as 61 00 while the entry starts with 61 62, so the terminator keeps a
  // shorter string from matching. In the last case the key's remaining bytes equal the raw primary
  // key text, yet the answer must be no because that text cannot be encoded.
  const Case cases[] = {
      {"same", entry, PropValue("ab"), PropValue(int64_t{7})},
      {"other value", entry, PropValue("ac"), PropValue(int64_t{7})},
      {"value a prefix of the stored one", entry, PropValue("a"), PropValue(int64_t{7})},
      {"other pk", entry, PropValue("ab"), PropValue(int64_t{8})},
      {"a byte more", entry + "x", PropValue("ab"), PropValue(int64_t{7})},
      {"a byte less", entry.substr(0, entry.size() - 1), PropValue("ab"), PropValue(int64_t{7})},
      {"value without a key", entry, PropValue(1.5), PropValue(int64_t{7})},
      {"pk without a key", "a\0"s + "a\0"s, PropValue("a"), PropValue("a\0"s)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<std::string> expected = index_key(c.value, c.pk);
    // Where index_key fails, the expected answer is false whatever the key holds.
    EXPECT_EQ(is_index_key(c.key, c.value, c.pk), expected.ok() && *expected == c.key);
  }
  // States the positive case outright, so the test does not rest on agreement alone.
  EXPECT_TRUE(is_index_key(entry, PropValue("ab"), PropValue(int64_t{7})));
}

TEST(RelationalKeysTest, PkFromIndexKey) {
  Uuid u;
  u.bytes.fill(0x42);
  struct Case {
    std::string what;
    PropValue value;
    PropValue pk;
  };
  // Variable and fixed lengths are mixed on both sides of the split. An empty Str value still
  // occupies one byte, its terminator, so the primary key starts at offset 1.
  const Case round_trips[] = {
      {"Str value, Int pk", PropValue("abc"), PropValue(int64_t{-9})},
      {"empty Str value, Str pk", PropValue(""), PropValue("x")},
      {"Int value, Str pk", PropValue(int64_t{3}), PropValue("key")},
      {"Timestamp value, Uuid pk", PropValue(Timestamp{-5}), PropValue(u)},
      {"Uuid value, Timestamp pk", PropValue(u), PropValue(Timestamp{12})},
  };
  for (const Case& c : round_trips) {
    SCOPED_TRACE(c.what);
    const std::string key = *index_key(c.value, c.pk);
    // The kinds must be passed in because the key bytes do not record them.
    Result<PropValue> pk = pk_from_index_key(c.value.kind(), c.pk.kind(), key);
    ASSERT_TRUE(pk.ok()) << pk.error().to_string();
    EXPECT_EQ(*pk, c.pk);
  }

  struct Failure {
    std::string what;
    ColumnKind value_kind;
    ColumnKind pk_kind;
    std::string key;
    std::string message;
  };
  // The Float case is refused by its kind before any length is looked at. Twelve bytes cover the 8
  // of the Int value but leave 4 for an Int primary key, so the error comes from decoding that
  // part. The key "ab" plus its terminator is all value, and the empty remainder fails in the same
  // later step.
  const Failure failures[] = {
      {"Str value without terminator", ColumnKind::Str, ColumnKind::Int, "abc",
       "index key missing str terminator"},
      {"Float value", ColumnKind::Float, ColumnKind::Int, std::string(16, '\0'),
       "only Int/Str/Timestamp/Uuid columns support indexing"},
      {"Int value part cut short", ColumnKind::Int, ColumnKind::Int, "\x80\x01",
       "index key of 2 bytes is shorter than its Int value part"},
      {"Uuid value part cut short", ColumnKind::Uuid, ColumnKind::Int, std::string(15, 'u'),
       "index key of 15 bytes is shorter than its Uuid value part"},
      {"pk part of the wrong length", ColumnKind::Int, ColumnKind::Int, std::string(12, '\x80'),
       "corrupt sortable int key"},
      {"pk part missing", ColumnKind::Str, ColumnKind::Str, "ab\0"s, "empty sortable str key"},
  };
  for (const Failure& c : failures) {
    SCOPED_TRACE(c.what);
    Result<PropValue> pk = pk_from_index_key(c.value_kind, c.pk_kind, c.key);
    ASSERT_FALSE(pk.ok());
    // Compares the full error text, which checks the error's category together with its message.
    EXPECT_EQ(pk.error().to_string(), VuqError::encoding(c.message).to_string());
  }
}

}  // namespace
}  // namespace vuqra
