/*
 * Drives node creation, update, deletion and index rebuild on each engine in GraphEngines and
 * checks what they leave in the label index, the property index and the meta tree. Each test
 * changes the store in write transactions, then reads raw tree keys back and compares them with
 * keys built by label_key and prop_entry, so stale or surplus entries show up as well as absent
 * ones. Property indexes are registered before the nodes are written, so their entries come from
 * the write path and not from a backfill. Ids count up from 1 in a new store, which lets tests
 * name nodes by number.
 */
#include "core/graph/index_maintenance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/graph_test_util.h"
#include "core/graph/lookup.h"
#include "core/graph/ops.h"

namespace vuqra::graph {
namespace {

using graph_testing::ok;
using Ids = std::vector<NodeId>;

template <typename Engine>
class IndexMaintenanceTest : public graph_testing::GraphTest<Engine> {
 protected:
  using WTx = typename Engine::Backend::WriteTx;
  using RTx = typename Engine::Backend::ReadTx;

  // Runs one transaction per call and hands back the Result unopened, so a test can also inspect a
  // refused creation. The properties are moved out inside the callback, which therefore has them
  // for one run only.
  Result<NodeId> create(std::string label, PropertyMap properties = {}) {
    return this->write([&](WTx& tx) { return create_node_in(tx, label, std::move(properties)); });
  }
  // Sets `age` to `value` on node 1.
  void set_age(PropValue value) {
    ok(this->write([&](WTx& tx) {
      return update_node_properties_in(tx, NodeId{1},
                                       [&](PropertyMap& p) { p.insert_or_assign("age", value); });
    }));
  }
  // Dereferences the optional entry, so `value` must be one the index can hold; a Float, for
  // example, has no entry to return.
  std::string age_entry(const PropValue& value, NodeId id = NodeId{1}) {
    return *ok(prop_entry("Person", "age", &value, id));
  }
  std::vector<std::string> prop_keys() { return this->tree_keys(kNodePropsTree); }
};
TYPED_TEST_SUITE(IndexMaintenanceTest, graph_testing::GraphEngines);

TYPED_TEST(IndexMaintenanceTest, FirstNodeWritesTheMarkerWhichStays) {
  using WriteTx = typename TestFixture::WTx;
  // A new store has no marker; the first creation writes it, while the label index is still
  // trivially complete.
  EXPECT_EQ(this->meta(kLabelIndexMarkerKey), std::nullopt);
  const NodeId id = ok(this->create("Person"));
  EXPECT_EQ(this->meta(kLabelIndexMarkerKey), std::string("\x01"));
  EXPECT_EQ(this->tree_keys(kNodeLabelsTree),
            (std::vector<std::string>{ok(label_key("Person", id))}));
  ok(this->write([&](WriteTx& tx) { return delete_node_in(tx, id); }));
  // Losing the last node must not take the marker along, or label lookups would fall back to
  // scanning. The counter stays at 2 as well, so id 1 is not handed out again.
  EXPECT_EQ(this->meta(kLabelIndexMarkerKey), std::string("\x01"));
  EXPECT_EQ(this->meta(kNextNodeIdKey), be64(2));
  EXPECT_TRUE(this->tree_keys(kNodeLabelsTree).empty());
}

TYPED_TEST(IndexMaintenanceTest, CounterWithoutMarkerKeepsScanning) {
  using WriteTx = typename TestFixture::WTx;
  using ReadTx = typename TestFixture::RTx;
  // Written before the label index existed: a node record and the counter, nothing else.
  this->put_raw(kNodesTree, be64(1), ok(encode(NodeRecord{"Person", {}})));
  // A counter of 2 says that id 1 was already given out, so this store is not new even though it
  // has no marker.
  this->put_raw(kMetaTree, std::string(kNextNodeIdKey), be64(2));
  const NodeId id = ok(this->create("Person"));
  EXPECT_EQ(id, NodeId{2});
  // Node 1 has no label entry. Writing the marker here would declare the index complete, and a
  // lookup of Person would then miss that node.
  EXPECT_EQ(this->meta(kLabelIndexMarkerKey), std::nullopt);
  EXPECT_EQ(this->tree_keys(kNodeLabelsTree),
            (std::vector<std::string>{ok(label_key("Person", id))}));
  const auto by_label = [&] {
    return ok(this->read([](ReadTx& tx) { return nodes_by_label_in(tx, "Person"); }));
  };
  // With no marker the lookup decodes the node records, so it finds node 1 although only node 2
  // has an entry.
  EXPECT_EQ(by_label(), (Ids{NodeId{1}, NodeId{2}}));
  ok(this->write([](WriteTx& tx) { return rebuild_indexes_in(tx); }));
  // The rebuild adds the entry for node 1 beside the one for node 2.
  EXPECT_EQ(this->tree_keys(kNodeLabelsTree).size(), 2u);
  EXPECT_EQ(by_label(), (Ids{NodeId{1}, NodeId{2}}));
}

TYPED_TEST(IndexMaintenanceTest, EmptyBulkWritesNothing) {
  using WriteTx = typename TestFixture::WTx;
  // An empty batch must return before it touches the counter or the marker, both of which a first
  // real creation writes.
  EXPECT_TRUE(ok(this->write([](WriteTx& tx) { return create_nodes_bulk_in(tx, {}); })).empty());
  EXPECT_TRUE(this->tree_keys(kMetaTree).empty());
}

// A bulk creation reads each label's indexed properties once; its index entries must still be
// those of the same nodes created one at a time, labels interleaved and one label unindexed.
TYPED_TEST(IndexMaintenanceTest, BulkEntriesEqualSingleCreates) {
  using WriteTx = typename TestFixture::WTx;
  // The cases yield five property entries: age and name of node 1, name of node 2, age of node 4
  // and name of node 6. City's age and all of Tag are unregistered, node 5 has no properties, and
  // 1.5 is a Float.
  const std::vector<NodeInput> nodes = {
      {"Person", {{"age", PropValue(30)}, {"name", PropValue("ann")}}},
      {"City", {{"name", PropValue("oslo")}, {"age", PropValue(900)}}},
      {"Tag", {{"name", PropValue("x")}}},
      {"Person", {{"age", PropValue(7)}}},
      {"City", {}},
      {"Person", {{"name", PropValue("bo")}, {"age", PropValue(1.5)}}},
  };
  for (const auto& pair :
       {std::pair{"Person", "age"}, std::pair{"Person", "name"}, std::pair{"City", "name"}}) {
    ok(this->write(
        [&](WriteTx& tx) { return create_property_index_in(tx, pair.first, pair.second); }));
  }
  ok(this->write([&](WriteTx& tx) { return create_nodes_bulk_in(tx, nodes); }));
  const std::vector<std::string> bulk_props = this->prop_keys();
  const std::vector<std::string> bulk_labels = this->tree_keys(kNodeLabelsTree);

  // Label entries do not depend on registration, so Tag counts too.
  EXPECT_EQ(bulk_labels.size(), nodes.size());
  std::vector<std::string> expected;
  for (size_t i = 0; i < nodes.size(); ++i) {
    // Relies on the bulk creation numbering the nodes in input order: nodes[0] is node 1.
    const NodeId id{i + 1};
    const NodeInput& n = nodes[i];
    const std::vector<std::string> indexed = n.label == "Person"
                                                 ? std::vector<std::string>{"age", "name"}
                                             : n.label == "City" ? std::vector<std::string>{"name"}
                                                                 : std::vector<std::string>{};
    for (const std::string& property : indexed) {
      // The temporary record lives until the end of this full expression, so what property_of
      // finds in it is still valid while prop_entry runs. An absent or unindexable value gives no
      // entry.
      const std::optional<std::string> entry = ok(prop_entry(
          n.label, property, property_of(NodeRecord{n.label, n.properties}, property), id));
      if (entry) expected.push_back(*entry);
    }
  }
  // tree_keys returns keys in tree order, while the loop above collects them by node.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(bulk_props, expected);
}

TYPED_TEST(IndexMaintenanceTest, InsertEntersIndexableValuesOnly) {
  using WriteTx = typename TestFixture::WTx;
  ok(this->write([](WriteTx& tx) { return create_property_index_in(tx, "Person", "age"); }));
  const NodeId int_node = ok(this->create("Person", {{"age", PropValue(30)}}));
  const NodeId str_node = ok(this->create("Person", {{"age", PropValue("30")}}));
  // This node and the next two add no entry: a Float has no index key, a node without the property
  // has nothing to enter, and (City, age) is not registered.
  ok(this->create("Person", {{"age", PropValue(30.0)}}));
  ok(this->create("Person"));
  ok(this->create("City", {{"age", PropValue(30)}}));
  // Int 30 and Str "30" must get separate entries, since the kinds are never equal.
  std::vector<std::string> expected = {this->age_entry(PropValue(30), int_node),
                                       this->age_entry(PropValue("30"), str_node)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(this->prop_keys(), expected);
}

TYPED_TEST(IndexMaintenanceTest, UpdateReplacesOnlyChangedEntries) {
  using WriteTx = typename TestFixture::WTx;
  ok(this->write([](WriteTx& tx) { return create_property_index_in(tx, "Person", "age"); }));
  ok(this->create("Person", {{"age", PropValue(30)}, {"name", PropValue("Ann")}}));
  using Keys = std::vector<std::string>;
  // The entry for 30 must go as the one for 31 arrives; a leftover would make a lookup of 30
  // return this node.
  this->set_age(PropValue(31));
  EXPECT_EQ(this->prop_keys(), (Keys{this->age_entry(PropValue(31))}));
  {
    // The same value again: no index write at all.
    WriteTx inner = this->begin_write();
    // Counts the writes passing through to `inner`, which is never committed: the block ends with
    // age still 31 in the store.
    graph_testing::CountingTx<WriteTx> tx(inner);
    ok(update_node_properties_in(tx, NodeId{1},
                                 [](PropertyMap& p) { p.insert_or_assign("age", PropValue(31)); }));
    ok(update_node_properties_in(tx, NodeId{1}, [](PropertyMap& p) {
      p.insert_or_assign("name", PropValue("Bob"));  // not registered
    }));
    EXPECT_EQ(tx.writes, 2);  // the two record rewrites
  }
  // Int 31 and Float 31.0 are different values: the old entry is removed and nothing takes its
  // place.
  this->set_age(PropValue(31.0));
  EXPECT_TRUE(this->prop_keys().empty());
  // The reverse step, where an entry is inserted with no old one to remove.
  this->set_age(PropValue("31"));
  EXPECT_EQ(this->prop_keys(), (Keys{this->age_entry(PropValue("31"))}));
  ok(this->write([](WriteTx& tx) {
    return update_node_properties_in(tx, NodeId{1}, [](PropertyMap& p) { p.erase("age"); });
  }));
  EXPECT_TRUE(this->prop_keys().empty());
}

TYPED_TEST(IndexMaintenanceTest, DeleteRemovesExactlyTheNodesEntries) {
  using WriteTx = typename TestFixture::WTx;
  ok(this->write([](WriteTx& tx) { return create_property_index_in(tx, "Person", "age"); }));
  ok(this->write([](WriteTx& tx) { return create_property_index_in(tx, "Person", "name"); }));
  // Both nodes have the same label and values, so their entries differ only in the trailing id. A
  // deletion that matched by value alone would remove both.
  const NodeId gone = ok(this->create("Person", {{"age", PropValue(1)}, {"name", PropValue("a")}}));
  const NodeId kept = ok(this->create("Person", {{"age", PropValue(1)}, {"name", PropValue("a")}}));
  const std::vector<std::string> labels_before = this->tree_keys(kNodeLabelsTree);
  // Two nodes with two indexed properties each.
  ASSERT_EQ(this->prop_keys().size(), 4u);
  ok(this->write([&](WriteTx& tx) { return delete_node_in(tx, gone); }));
  EXPECT_EQ(this->tree_keys(kNodeLabelsTree),
            (std::vector<std::string>{ok(label_key("Person", kept))}));
  const PropValue one(1);
  const PropValue a("a");
  // Listed in tree order, with age before name.
  EXPECT_EQ(this->prop_keys(),
            (std::vector<std::string>{*ok(prop_entry("Person", "age", &one, kept)),
                                      *ok(prop_entry("Person", "name", &a, kept))}));
}

TYPED_TEST(IndexMaintenanceTest, OverlongLabelCommitsNothing) {
  const Result<NodeId> r = this->create(std::string(65536, 'L'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), VuqError::encoding("name too long for an index key (65536 bytes)"));
  // The failure must leave no counter or marker behind either, whatever was written before the key
  // was refused.
  EXPECT_TRUE(this->tree_keys(kMetaTree).empty());
  EXPECT_TRUE(this->tree_keys(kNodesTree).empty());
  EXPECT_TRUE(this->tree_keys(kNodeLabelsTree).empty());
}

}  // namespace
}  // namespace vuqra::graph
