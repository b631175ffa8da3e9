#include "core/graph/lookup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/commit_history.h"
#include "core/graph/float_values.h"
#include "core/graph/graph_test_util.h"
#include "core/graph/ops.h"
#include "core/graph/registry.h"

namespace vuqra::graph {
namespace {

using graph_testing::ok;
using Ids = std::vector<NodeId>;

template <typename Engine>
class LookupTest : public graph_testing::GraphTest<Engine> {
 protected:
  using WTx = typename Engine::Backend::WriteTx;
  using RTx = typename Engine::Backend::ReadTx;

  NodeId node(std::string label, PropertyMap properties = {}) {
    return ok(
        this->write([&](WTx& tx) { return create_node_in(tx, label, std::move(properties)); }));
  }
  Result<Ids> by_label(std::string_view label) {
    return this->read([&](RTx& tx) { return nodes_by_label_in(tx, label); });
  }
  Result<Ids> find(std::string_view label, std::string_view property, const PropValue& value) {
    return this->read([&](RTx& tx) { return find_nodes_in(tx, label, property, value); });
  }
  void register_index(std::string_view label, std::string_view property) {
    EXPECT_TRUE(
        ok(this->write([&](WTx& tx) { return create_property_index_in(tx, label, property); })));
  }
  // Turns the store into one written before the label index existed.
  void drop_label_index() {
    ok(this->write([](WTx& tx) -> Status {
      tx.del(kMetaTree, std::string(kLabelIndexMarkerKey));
      return clear_prefix(tx, kNodeLabelsTree, "");
    }));
  }
};
TYPED_TEST_SUITE(LookupTest, graph_testing::GraphEngines);

TYPED_TEST(LookupTest, ByLabelOnBothRoads) {
  this->node("Person");
  this->node("City");
  this->node("Person");
  for (const bool indexed : {true, false}) {
    SCOPED_TRACE(indexed ? "indexed" : "scanning");
    if (!indexed) this->drop_label_index();
    EXPECT_EQ(ok(this->by_label("Person")), (Ids{NodeId{1}, NodeId{3}}));
    EXPECT_EQ(ok(this->by_label("City")), (Ids{NodeId{2}}));
    EXPECT_EQ(ok(this->by_label("person")), Ids{});
    EXPECT_EQ(ok(this->by_label("")), Ids{});
  }
}

TYPED_TEST(LookupTest, ScanningRoadFailsOnAnyUndecodableRecord) {
  this->node("Person");
  this->node("City");
  this->drop_label_index();
  this->put_raw(kNodesTree, be64(2), "\x05");
  EXPECT_EQ(this->by_label("Person").error().kind(), VuqError::Kind::Encoding);
  EXPECT_EQ(this->find("Person", "age", PropValue(1)).error().kind(), VuqError::Kind::Encoding);
}

TYPED_TEST(LookupTest, IndexedRoadReadsNoRecord) {
  this->node("Person");
  this->put_raw(kNodesTree, be64(1), "\x05");  // would fail if it were read
  EXPECT_EQ(ok(this->by_label("Person")), (Ids{NodeId{1}}));
  this->put_raw(kNodeLabelsTree, std::string("\0\1P\0\0", 5), "");
  EXPECT_EQ(this->by_label("P").error(), VuqError::encoding("corrupt graph index key"));
}

TYPED_TEST(LookupTest, ByPropertyOnBothRoads) {
  this->node("Person", {{"age", PropValue(30)}});
  this->node("City", {{"age", PropValue(30)}});
  this->node("Person", {{"age", PropValue(30.0)}});
  this->node("Person");
  this->node("Person", {{"age", PropValue("30")}});
  this->node("Person", {{"age", PropValue()}});
  this->node("Person", {{"age", PropValue(std::nan(""))}});
  for (const bool registered : {false, true}) {
    SCOPED_TRACE(registered ? "registered" : "not registered");
    if (registered) this->register_index("Person", "age");
    EXPECT_EQ(ok(this->find("Person", "age", PropValue(30))), (Ids{NodeId{1}}));
    EXPECT_EQ(ok(this->find("Person", "age", PropValue(30.0))), (Ids{NodeId{3}}));
    EXPECT_EQ(ok(this->find("Person", "age", PropValue("30"))), (Ids{NodeId{5}}));
    EXPECT_EQ(ok(this->find("Person", "age", PropValue())), (Ids{NodeId{6}}));
    EXPECT_EQ(ok(this->find("Person", "age", PropValue(std::nan("")))), Ids{});
    EXPECT_EQ(ok(this->find("Person", "age", PropValue(31))), Ids{});
    EXPECT_EQ(ok(this->find("Person", "height", PropValue(30))), Ids{});
    EXPECT_EQ(ok(this->find("Nobody", "age", PropValue(30))), Ids{});
  }
}

TYPED_TEST(LookupTest, FloatsEqualToANumberOnBothRoads) {
  this->node("Person", {{"age", PropValue(30)}});
  this->node("Person", {{"age", PropValue(30.0)}});
  this->node("City", {{"age", PropValue(30.0)}});
  this->node("Person", {{"age", PropValue(-0.0)}});
  this->node("Person", {{"age", PropValue(0.0)}});
  this->node("Person", {{"age", PropValue(std::nan(""))}});
  this->node("Person", {{"height", PropValue(30.0)}});
  this->node("Person", {{"age", PropValue("30")}});
  const auto floats = [&](double number) {
    return ok(
        this->read([&](auto& tx) { return nodes_with_float_in(tx, "Person", "age", number); }));
  };
  for (const bool registered : {false, true}) {
    SCOPED_TRACE(registered ? "registered" : "not registered");
    if (registered) this->register_index("Person", "age");
    EXPECT_EQ(floats(30.0), (Ids{NodeId{2}}));
    EXPECT_EQ(floats(0.0), (Ids{NodeId{4}, NodeId{5}}));
    EXPECT_EQ(floats(-0.0), (Ids{NodeId{4}, NodeId{5}}));
    EXPECT_EQ(floats(std::nan("")), Ids{});
    EXPECT_EQ(floats(31.0), Ids{});
  }
  // The nodes the index lists hold an Int or a Str: their records are not read.
  this->put_raw(kNodesTree, be64(1), "\x05");
  this->put_raw(kNodesTree, be64(8), "\x05");
  EXPECT_EQ(floats(30.0), (Ids{NodeId{2}}));
}

TYPED_TEST(LookupTest, FloatValuesAreKeptPerVersionOfTheNodes) {
  using WriteTx = typename TestFixture::WTx;
  this->node("Person", {{"age", PropValue(30.0)}});
  FloatValuesCache& cache = FloatValuesCache::global();
  // Plants a pair for a node that does not exist, to tell what was carried forward from what was
  // read again.
  const auto floats = [&](bool plant) {
    return ok(this->read([&](auto& tx) -> Result<Ids> {
      if constexpr (StorageTreeVersions<std::remove_reference_t<decltype(tx)>>) {
        const std::optional<TreeVersion> version = tx.tree_version(kNodesTree);
        if (plant && version) {
          cache.keep(*version, "Person", "age",
                     std::make_shared<const FloatValues>(FloatValues{{30.0, 1}, {30.0, 99}}));
        }
      }
      return nodes_with_float_in(tx, "Person", "age", 30.0);
    }));
  };
  constexpr bool kCached = StorageChangedKeys<typename TestFixture::RTx>;
  const Ids planted = kCached ? Ids{NodeId{1}, NodeId{99}} : Ids{NodeId{1}};
  // What is kept for the version read answers.
  EXPECT_EQ(floats(true), planted);
  // A later version is brought up to date from the nodes its commits wrote: a new Float, a Float
  // turned Int, a node of another label, a deleted node; the pair no commit touched stays.
  const NodeId second = this->node("Person", {{"age", PropValue(30.0)}});
  this->node("City", {{"age", PropValue(30.0)}});
  EXPECT_EQ(floats(false),
            kCached ? (Ids{NodeId{1}, second, NodeId{99}}) : (Ids{NodeId{1}, second}));
  ok(this->write([](WriteTx& tx) {
    return update_node_properties_in(tx, NodeId{1},
                                     [](PropertyMap& map) { map["age"] = PropValue(30); });
  }));
  EXPECT_EQ(floats(false), kCached ? (Ids{second, NodeId{99}}) : (Ids{second}));
  ok(this->write([&](WriteTx& tx) { return delete_node_in(tx, second); }));
  EXPECT_EQ(floats(false), kCached ? Ids{NodeId{99}} : Ids{});
  // A commit of more nodes than the engine names keys for is read afresh.
  ok(this->write([](WriteTx& tx) -> Status {
    std::vector<NodeInput> many(CommitHistory::kMaxKeysPerTree + 1, NodeInput{"Person", {}});
    many.back().properties["age"] = PropValue(30.0);
    VUQ_TRY(create_nodes_bulk_in(tx, std::move(many)));
    return ok_status();
  }));
  const Ids fresh = floats(false);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_NE(fresh[0], NodeId{99});
}

TYPED_TEST(LookupTest, FloatValuesInAWriteTransactionFollowItsOwnWrites) {
  using WriteTx = typename TestFixture::WTx;
  this->node("Person", {{"age", PropValue(30.0)}});
  this->node("Person", {{"age", PropValue(30)}});
  const auto floats = [](auto& tx) { return nodes_with_float_in(tx, "Person", "age", 30.0); };
  // Each lookup equals what the label's records give, whether or not the version the
  // transaction began from was read before it wrote.
  for (const bool read_before : {false, true}) {
    SCOPED_TRACE(read_before ? "read before" : "not read before");
    if (read_before) ok(this->read(floats));
    ok(this->write([&](WriteTx& tx) -> Status {
      const auto check = [&]() -> Status {
        VUQ_ASSIGN_OR_RETURN(const Ids found, floats(tx));
        VUQ_ASSIGN_OR_RETURN(const FloatValues whole, read_float_values(tx, "Person", "age"));
        EXPECT_EQ(found, ids_equal_to(whole, 30.0));
        return ok_status();
      };
      VUQ_TRY(check());
      VUQ_ASSIGN_OR_RETURN(const NodeId added,
                           create_node_in(tx, "Person", {{"age", PropValue(30.0)}}));
      VUQ_TRY(check());
      VUQ_TRY(update_node_properties_in(tx, NodeId{1},
                                        [](PropertyMap& map) { map["age"] = PropValue(30); }));
      VUQ_TRY(check());
      VUQ_TRY(update_node_properties_in(tx, NodeId{2},
                                        [](PropertyMap& map) { map["age"] = PropValue(30.0); }));
      VUQ_TRY(check());
      VUQ_TRY(delete_node_in(tx, added));
      return check();
    }));
    // What the transaction kept of its base serves the reads after its commit.
    EXPECT_EQ(ok(this->read(floats)), ok(this->read([](auto& tx) -> Result<Ids> {
                VUQ_ASSIGN_OR_RETURN(const FloatValues whole,
                                     read_float_values(tx, "Person", "age"));
                return ids_equal_to(whole, 30.0);
              })));
  }
  // A pair planted for a node that does not exist shows the transaction answering from what is
  // kept of its base, with only its own nodes read again. The plant goes to a version no read
  // has kept anything for yet.
  this->node("City");
  ok(this->read([&](auto& tx) -> Status {
    if constexpr (StorageTreeVersions<std::remove_reference_t<decltype(tx)>>) {
      FloatValuesCache::global().keep(
          *tx.tree_version(kNodesTree), "Person", "age",
          std::make_shared<const FloatValues>(FloatValues{{30.0, 2}, {30.0, 99}}));
    }
    return ok_status();
  }));
  NodeId added;
  const Ids in_transaction = ok(this->write([&](WriteTx& tx) -> Result<Ids> {
    VUQ_ASSIGN_OR_RETURN(added, create_node_in(tx, "Person", {{"age", PropValue(30.0)}}));
    return floats(tx);
  }));
  if constexpr (StorageOwnWrites<WriteTx>) {
    EXPECT_EQ(in_transaction, (Ids{NodeId{2}, added, NodeId{99}}));
  } else {
    EXPECT_EQ(in_transaction, (Ids{NodeId{2}, added}));
  }
}

TYPED_TEST(LookupTest, IndexedRoadNeverCrossesKinds) {
  // "AAAAAAA" and this Int have the same sortable bytes.
  const PropValue colliding_int(int64_t{-4521260802379792128});
  this->node("Person", {{"age", PropValue("AAAAAAA")}});
  this->node("Person", {{"age", colliding_int}});
  this->node("Person", {{"age", PropValue("AAAAAAA")}});
  this->node("Person", {{"age", PropValue("AAAAAAAAB")}});
  // An Int whose 8 bytes begin with a short Str's bytes and terminator.
  const PropValue int_starting_with_a(
      int64_t(static_cast<uint64_t>(0x4100'0000'0000'0005ULL) ^ (uint64_t{1} << 63)));
  this->node("Person", {{"age", int_starting_with_a}});
  this->node("Person", {{"age", PropValue("A")}});
  // An Int whose 8 bytes are the start of a longer Str's bytes ("AAAAAAAAB").
  const PropValue int_all_a(
      int64_t(static_cast<uint64_t>(0x4141'4141'4141'4141ULL) ^ (uint64_t{1} << 63)));
  this->node("Person", {{"age", int_all_a}});
  this->register_index("Person", "age");
  EXPECT_EQ(ok(this->find("Person", "age", PropValue("AAAAAAA"))), (Ids{NodeId{1}, NodeId{3}}));
  EXPECT_EQ(ok(this->find("Person", "age", colliding_int)), (Ids{NodeId{2}}));
  EXPECT_EQ(ok(this->find("Person", "age", PropValue("A"))), (Ids{NodeId{6}}));
  EXPECT_EQ(ok(this->find("Person", "age", int_starting_with_a)), (Ids{NodeId{5}}));
  EXPECT_EQ(ok(this->find("Person", "age", int_all_a)), (Ids{NodeId{7}}));
  EXPECT_EQ(ok(this->find("Person", "age", PropValue("AAAAAAAAB"))), (Ids{NodeId{4}}));
}

TYPED_TEST(LookupTest, NameLengthLimitFollowsTheRoad) {
  const std::string too_long(65536, 'L');
  const VuqError name_error = VuqError::encoding("name too long for an index key (65536 bytes)");
  this->node("Person", {{"p", PropValue(1.5)}});
  EXPECT_EQ(this->by_label(too_long).error(), name_error);
  EXPECT_EQ(this->find(too_long, "p", PropValue(1)).error(), name_error);
  EXPECT_EQ(this->find("Person", too_long, PropValue("x")).error(), name_error);
  // An unindexable value never puts the property into a key.
  EXPECT_EQ(ok(this->find("Person", too_long, PropValue(1.5))), Ids{});
  this->drop_label_index();
  EXPECT_EQ(ok(this->by_label(too_long)), Ids{});
  EXPECT_EQ(ok(this->find(too_long, too_long, PropValue(1.5))), Ids{});
}

TYPED_TEST(LookupTest, WriteTransactionSeesItsOwnChanges) {
  using WriteTx = typename TestFixture::WTx;
  this->node("Person", {{"age", PropValue(7)}});
  this->register_index("Person", "age");
  for (const bool registered : {true, false}) {
    SCOPED_TRACE(registered);
    WriteTx tx = this->begin_write();
    if (!registered) ok(drop_property_index_in(tx, "Person", "age"));
    const NodeId added = ok(create_node_in(tx, "Person", {{"age", PropValue(7)}}));
    ok(delete_node_in(tx, NodeId{1}));
    EXPECT_EQ(ok(nodes_by_label_in(tx, "Person")), (Ids{added}));
    EXPECT_EQ(ok(find_nodes_in(tx, "Person", "age", PropValue(7))), (Ids{added}));
  }
}

}  // namespace
}  // namespace vuqra::graph
