/*
 * Exercises creating, dropping, listing and rebuilding property indexes on each storage engine,
 * looking at the raw tree keys as well as the returned values. The helpers run each operation in a
 * write or read of its own, so a later check sees what earlier calls stored. Tests that damage
 * registry keys or count writes open a write transaction themselves and work inside it without
 * committing.
 */
#include "core/graph/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_test_util.h"
#include "core/graph/ops.h"

namespace vuqra::graph {
namespace {

using graph_testing::ok;
using Ids = std::vector<NodeId>;

// create, drop and list hand back the Result so that tests can compare errors, while node unwraps
// it at once because a failure there is a broken setup.
template <typename Engine>
class RegistryTest : public graph_testing::GraphTest<Engine> {
 protected:
  using WTx = typename Engine::Backend::WriteTx;
  using RTx = typename Engine::Backend::ReadTx;

  NodeId node(std::string label, PropertyMap properties = {}) {
    return ok(
        this->write([&](WTx& tx) { return create_node_in(tx, label, std::move(properties)); }));
  }
  Result<bool> create(std::string_view label, std::string_view property) {
    return this->write([&](WTx& tx) { return create_property_index_in(tx, label, property); });
  }
  Result<bool> drop(std::string_view label, std::string_view property) {
    return this->write([&](WTx& tx) { return drop_property_index_in(tx, label, property); });
  }
  Result<std::vector<PropertyIndex>> list() {
    return this->read([](RTx& tx) { return property_indexes_in(tx); });
  }
  std::vector<std::string> prop_keys() { return this->tree_keys(kNodePropsTree); }
};
TYPED_TEST_SUITE(RegistryTest, graph_testing::GraphEngines);

TYPED_TEST(RegistryTest, CreateTwiceBackfillsOnce) {
  this->node("Person", {{"age", PropValue(30)}});
  this->node("Person", {{"age", PropValue(1.5)}});
  this->node("Person", {{"name", PropValue("x")}});
  this->node("City", {{"age", PropValue(30)}});
  EXPECT_TRUE(ok(this->create("Person", "age")));
  const PropValue thirty(30);
  // Of the four nodes only the first gets an entry: the second has a float age, which is not
  // indexable, the third has no age, and the fourth has another label.
  EXPECT_EQ(this->prop_keys(),
            (std::vector<std::string>{*ok(prop_entry("Person", "age", &thirty, NodeId{1}))}));
  EXPECT_EQ(this->meta(ok(registry_key("Person", "age"))), std::string());
  // The second call writes nothing: an entry planted by hand survives it.
  this->put_raw(kNodePropsTree, ok(prop_prefix("Person", "age")) + "planted", "");
  EXPECT_FALSE(ok(this->create("Person", "age")));
  // The backfilled entry and the planted one. A second backfill would first clear the prefix and
  // leave just one.
  EXPECT_EQ(this->prop_keys().size(), 2u);
}

TYPED_TEST(RegistryTest, DropRemovesRegistrationAndEntries) {
  this->node("Person", {{"age", PropValue(30)}});
  this->node("Person", {{"name", PropValue("Ann")}});
  // Dropping a pair that is not registered reports false and is no error; the last line checks the
  // same after a real drop.
  EXPECT_FALSE(ok(this->drop("Person", "age")));
  EXPECT_TRUE(ok(this->create("Person", "age")));
  EXPECT_TRUE(ok(this->create("Person", "name")));
  EXPECT_EQ(this->prop_keys().size(), 2u);
  EXPECT_TRUE(ok(this->drop("Person", "age")));
  const std::string age_prefix = ok(prop_prefix("Person", "age"));
  // rfind with position 0 can match only at the start of the key, so this asserts that no key
  // begins with the dropped pair's prefix. The entry for "name" has to survive.
  for (const std::string& key : this->prop_keys()) EXPECT_NE(key.rfind(age_prefix, 0), 0u);
  EXPECT_EQ(this->prop_keys().size(), 1u);
  EXPECT_EQ(ok(this->list()), (std::vector<PropertyIndex>{{"Person", "name"}}));
  EXPECT_FALSE(ok(this->drop("Person", "age")));
}

// The registration is stored even when the backfill finds no node, so that nodes of this label
// added later can be indexed.
TYPED_TEST(RegistryTest, LabelWithoutNodesWritesOnlyTheRegistryEntry) {
  EXPECT_TRUE(ok(this->create("Ghost", "p")));
  EXPECT_TRUE(this->prop_keys().empty());
  EXPECT_EQ(this->tree_keys(kMetaTree), (std::vector<std::string>{ok(registry_key("Ghost", "p"))}));
}

TYPED_TEST(RegistryTest, ListingFollowsNameLengthFirst) {
  using WriteTx = typename TestFixture::WTx;
  // Created out of order on purpose, so the listing has to get its order from the keys. Lengths
  // sort before text: "z" precedes "bb", and under "z" the property "p" precedes "aa".
  ok(this->create("bb", "p"));
  ok(this->create("z", "p"));
  ok(this->create("z", "aa"));
  ok(this->create("z", "b"));
  // Empty names are valid and sort first, as their length is zero.
  ok(this->create("", ""));
  EXPECT_EQ(ok(this->list()), (std::vector<PropertyIndex>{
                                  {"", ""}, {"z", "b"}, {"z", "p"}, {"z", "aa"}, {"bb", "p"}}));
  WriteTx tx = this->begin_write();
  EXPECT_EQ(ok(indexed_properties(tx, "z")), (std::vector<std::string>{"b", "p", "aa"}));
  // A label without registered properties gives an empty list, not an error.
  EXPECT_EQ(ok(indexed_properties(tx, "y")), std::vector<std::string>{});
}

TYPED_TEST(RegistryTest, CorruptRegistryKeys) {
  using WriteTx = typename TestFixture::WTx;
  struct Case {
    std::string after_prefix;
    VuqError error;
  };
  const VuqError corrupt = VuqError::encoding("corrupt property index registry key");
  // In order: a length cut to one byte, a label claiming 3 bytes with 2 left, no property at all,
  // a property claiming 2 bytes with 1 left, a label byte that is invalid UTF-8, and a property
  // that ends inside a multi-byte character. The explicit sizes are needed because the literals
  // contain zero bytes.
  const Case cases[] = {
      {"\x01", corrupt},
      {std::string("\0\3ab", 4), corrupt},
      {std::string("\0\1a", 3), corrupt},
      {std::string("\0\1a\0\2b", 6), corrupt},
      {std::string("\0\1\xff\0\0", 5),
       VuqError::encoding("invalid utf-8 sequence of 1 bytes from index 0")},
      {std::string("\0\1a\0\1\xe2", 6),
       VuqError::encoding("incomplete utf-8 byte sequence from index 0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after_prefix);
    // Each case has a transaction of its own that ends without a commit. The listing after the
    // loop expects exactly one pair, so none of these keys may reach the store.
    WriteTx tx = this->begin_write();
    tx.put(kMetaTree, std::string(kPropIndexRegistryPrefix) + c.after_prefix, "");
    const Result<std::vector<PropertyIndex>> listed = property_indexes_in(tx);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error(), c.error);
  }
  // Bytes after the property are ignored.
  WriteTx tx = this->begin_write();
  tx.put(kMetaTree, std::string(kPropIndexRegistryPrefix) + std::string("\0\1a\0\1bXYZ", 9), "");
  EXPECT_EQ(ok(property_indexes_in(tx)), (std::vector<PropertyIndex>{{"a", "b"}}));
  EXPECT_EQ(ok(indexed_properties(tx, "a")), (std::vector<std::string>{"b"}));
  // A node write of that label reads the registry and fails with it.
  tx.put(kMetaTree, std::string(kPropIndexRegistryPrefix) + std::string("\0\1a\0\5b", 6), "");
  // The well-formed key for "b" is still there, so one corrupt key under the label is enough to
  // fail the write.
  EXPECT_EQ(create_node_in(tx, "a", {}).error(), corrupt);
}

TYPED_TEST(RegistryTest, NameLengthRefusedBeforeTheStoreIsTouched) {
  // One more than 65535, the largest length two bytes can hold. Both operations build the registry
  // key first, so the error comes back before anything is read or written.
  const std::string too_long(65536, 'x');
  const VuqError name_error = VuqError::encoding("name too long for an index key (65536 bytes)");
  EXPECT_EQ(this->create(too_long, "p").error(), name_error);
  EXPECT_EQ(this->drop("P", too_long).error(), name_error);
}

TYPED_TEST(RegistryTest, RebuildRestoresBothIndexKinds) {
  using WriteTx = typename TestFixture::WTx;
  this->node("Person", {{"age", PropValue(30)}});
  this->node("City");
  this->node("Person", {{"age", PropValue("old")}});
  ok(this->create("Person", "age"));
  // These label keys came from ordinary node writes, so comparing against them later shows that a
  // rebuild produces the same entries as normal upkeep.
  const std::vector<std::string> labels = this->tree_keys(kNodeLabelsTree);
  const std::vector<std::string> props = this->prop_keys();
  // A store from before the indexes: no marker, no label entries, no property entries; plus an
  // entry of an unregistered pair, which the rebuild leaves alone.
  const std::string stray = ok(prop_prefix("City", "x")) + "stray";
  // Only the derived entries are removed. The registration in "meta" stays, since the rebuild
  // learns from it which pairs to backfill.
  ok(this->write([&](WriteTx& tx) -> Status {
    tx.del(kMetaTree, std::string(kLabelIndexMarkerKey));
    VUQ_TRY(clear_prefix(tx, kNodeLabelsTree, ""));
    VUQ_TRY(clear_prefix(tx, kNodePropsTree, ""));
    tx.put(kNodePropsTree, stray, "");
    return ok_status();
  }));
  ok(this->write([](WriteTx& tx) { return rebuild_indexes_in(tx); }));
  EXPECT_EQ(this->tree_keys(kNodeLabelsTree), labels);
  std::vector<std::string> expected_props = props;
  expected_props.push_back(stray);
  // The tree lists its keys in byte order, and the stray key was appended at the end. std::string
  // compares bytes as unsigned, so the sort yields the same order.
  std::sort(expected_props.begin(), expected_props.end());
  EXPECT_EQ(this->prop_keys(), expected_props);
  EXPECT_EQ(this->meta(kLabelIndexMarkerKey), std::string("\x01"));
}

TYPED_TEST(RegistryTest, RebuildReadsEveryNodeBeforeWriting) {
  using WriteTx = typename TestFixture::WTx;
  this->node("Person");
  // A single byte cannot hold the 8-byte label length, so this record fails to decode.
  this->put_raw(kNodesTree, be64(9), "\x01");
  const std::vector<std::string> labels = this->tree_keys(kNodeLabelsTree);
  WriteTx inner = this->begin_write();
  // The wrapper counts writes on their way to the inner transaction. Zero shows that every record
  // is decoded before the label index is cleared, so a damaged node cannot leave the indexes half
  // rebuilt.
  graph_testing::CountingTx<WriteTx> tx(inner);
  EXPECT_EQ(rebuild_indexes_in(tx).error().kind(), VuqError::Kind::Encoding);
  EXPECT_EQ(tx.writes, 0);
}

}  // namespace
}  // namespace vuqra::graph
