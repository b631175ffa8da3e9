/*
 * Pins the index key layouts byte by byte, the name length limit and the kinds of value that can
 * be indexed, then exercises prefix scans, prefix clearing and the full node scan on each storage
 * engine. The first tests call pure functions, while the typed ones commit raw keys and records
 * and read them back through the scan helpers. Expected layouts are written as literal hex, so a
 * change to the stored bytes fails here even if the code that builds and reads them stays
 * consistent.
 */
#include "core/graph/index_keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/graph/graph_test_util.h"
#include "core/graph/scan.h"
#include "core/testing/bytes.h"

namespace vuqra::graph {
namespace {

using graph_testing::ok;
using testutil::hex;

// The message carries the size of the rejected name, not the limit, so this value matches only
// names of exactly 65536 bytes.
const VuqError kTooLong = VuqError::encoding("name too long for an index key (65536 bytes)");

TEST(IndexKeys, Layouts) {
  EXPECT_EQ(hex(ok(label_prefix("P"))), "00 01 50");
  EXPECT_EQ(hex(ok(label_key("P", NodeId{3}))), "00 01 50 00 00 00 00 00 00 00 03");
  EXPECT_EQ(hex(ok(prop_prefix("P", "ab"))), "00 01 50 00 02 61 62");
  EXPECT_EQ(ok(registry_key("P", "ab")), "graph:prop_index:" + ok(prop_prefix("P", "ab")));
  const PropValue thirty(30);
  // After the label (00 01 50) and the property (00 02 61 62) come eight bytes for 30, which is 1E
  // with the top bit of the first byte set, and then the id 9.
  EXPECT_EQ(hex(*ok(prop_entry("P", "ab", &thirty, NodeId{9}))),
            "00 01 50 00 02 61 62 80 00 00 00 00 00 00 1E 00 00 00 00 00 00 00 09");
  const PropValue empty("");
  // An empty Str still contributes one byte, the 00 between the property name and the id.
  EXPECT_EQ(hex(*ok(prop_entry("P", "a", &empty, NodeId{1}))),
            "00 01 50 00 01 61 00 00 00 00 00 00 00 00 01");
}

TEST(IndexKeys, NameLengthLimit) {
  const std::string longest(65535, 'n');
  const std::string too_long(65536, 'n');
  // 65535 is the largest length a u16 can hold, so it must still be accepted; one byte more must
  // fail.
  EXPECT_TRUE(label_key(longest, NodeId{1}).ok());
  EXPECT_TRUE(prop_prefix(longest, longest).ok());
  EXPECT_EQ(label_prefix(too_long).error(), kTooLong);
  EXPECT_EQ(label_key(too_long, NodeId{1}).error(), kTooLong);
  EXPECT_EQ(prop_prefix("P", too_long).error(), kTooLong);
  EXPECT_EQ(registry_key(too_long, "p").error(), kTooLong);
  // With both too long, the label is reported.
  EXPECT_EQ(prop_prefix(std::string(65537, 'l'), too_long).error(),
            VuqError::encoding("name too long for an index key (65537 bytes)"));
  const PropValue one(1);
  EXPECT_EQ(prop_entry(too_long, "p", &one, NodeId{1}).error(), kTooLong);
  // An absent or unindexable value is answered before the names are looked at.
  const PropValue f(1.0);
  EXPECT_EQ(ok(prop_entry(too_long, too_long, nullptr, NodeId{1})), std::nullopt);
  EXPECT_EQ(ok(prop_entry(too_long, too_long, &f, NodeId{1})), std::nullopt);
}

TEST(IndexKeys, OnlyIntAndStrWithoutNulAreIndexable) {
  struct Case {
    const char* name;
    PropValue value;
    bool indexable;
  };
  const Case cases[] = {
      {"Int", PropValue(30), true},
      {"Str", PropValue("30"), true},
      {"empty Str", PropValue(""), true},
      {"Float", PropValue(3.0), false},
      {"NaN", PropValue(std::nan("")), false},
      {"Timestamp", PropValue(Timestamp{30}), false},
      {"Uuid", PropValue(Uuid{}), false},
      {"Bool", PropValue(true), false},
      {"Null", PropValue(), false},
      {"Str with NUL", PropValue(std::string("a\0b", 3)), false},
      {"Bytes", PropValue(Bytes{"30"}), false},
      {"List", PropValue(PropValue::List{PropValue(1)}), false},
      {"Map", PropValue(PropValue::Map{{"a", PropValue(1)}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both functions are asked about each case, so the key builder cannot drift from the test of
    // what is indexable.
    EXPECT_EQ(index_value_key(c.value).has_value(), c.indexable);
    EXPECT_EQ(ok(prop_entry("P", "p", &c.value, NodeId{1})).has_value(), c.indexable);
  }
  EXPECT_EQ(*index_value_key(PropValue("")), std::string(1, '\0'));
}

TEST(IndexKeys, PrefixEndIsTheKeySuccessor) {
  // A trailing ff cannot be raised, so it is dropped and the byte before it goes up by one: 00 ff
  // becomes 01. A prefix made only of ff bytes, or an empty one, has no successor.
  EXPECT_EQ(prefix_end(std::string("\x00\xff", 2)), std::string("\x01"));
  EXPECT_EQ(prefix_end("\xff\xff"), std::nullopt);
  EXPECT_EQ(prefix_end(""), std::nullopt);
}

TEST(IndexKeys, TrailingNodeId) {
  // Seven bytes are one short of an id.
  EXPECT_EQ(trailing_node_id(std::string(7, '\0')).error(),
            VuqError::encoding("corrupt graph index key"));
  // Only the last eight bytes are decoded, so the xyz in front has no effect on the id.
  EXPECT_EQ(ok(trailing_node_id("xyz" + be64(42))), NodeId{42});
  EXPECT_EQ(ok(trailing_node_id(be64(7))), NodeId{7});
}

template <typename Engine>
class ScanTest : public graph_testing::GraphTest<Engine> {};
TYPED_TEST_SUITE(ScanTest, graph_testing::GraphEngines);

TYPED_TEST(ScanTest, PrefixScanAndClear) {
  using WriteTx = typename TestFixture::WriteTxType;
  using ReadTx = typename TestFixture::ReadTxType;
  // Listed in unsigned byte order, where ff sorts above the letters; the expected results below
  // rely on that order. The keys around "a" test both ends of its range.
  const std::vector<std::string> keys = {
      "", "a", "ab", std::string("a\xff", 2), std::string("a\xff\xff", 3), "b", "\xff"};
  for (const std::string& k : keys) this->put_raw(kNodeLabelsTree, k, "v");
  const auto scan = [&](std::string_view prefix) {
    return ok(this->read([&](ReadTx& tx) { return scan_prefix(tx, kNodeLabelsTree, prefix); }));
  };
  EXPECT_EQ(scan(""), keys);  // the whole tree
  EXPECT_EQ(scan("a"), (std::vector<std::string>{"a", "ab", std::string("a\xff", 2),
                                                 std::string("a\xff\xff", 3)}));
  EXPECT_EQ(scan("a\xff"),
            (std::vector<std::string>{std::string("a\xff", 2), std::string("a\xff\xff", 3)}));
  // This prefix has no successor to serve as an upper bound, yet the scan must still reach the
  // last key of the tree.
  EXPECT_EQ(scan("\xff"), (std::vector<std::string>{"\xff"}));
  EXPECT_EQ(scan("c"), std::vector<std::string>());
  // Removes the four keys that start with "a" and must leave the neighbours on both sides, "" and
  // "b", in place.
  ok(this->write([](WriteTx& tx) { return clear_prefix(tx, kNodeLabelsTree, "a"); }));
  EXPECT_EQ(this->tree_keys(kNodeLabelsTree), (std::vector<std::string>{"", "b", "\xff"}));
  ok(this->write([](WriteTx& tx) { return clear_prefix(tx, kNodeLabelsTree, ""); }));
  EXPECT_TRUE(this->tree_keys(kNodeLabelsTree).empty());
}

TYPED_TEST(ScanTest, AllNodesFailOnABadKeyOrRecord) {
  using ReadTx = typename TestFixture::ReadTxType;
  const auto all = [&] { return this->read([](ReadTx& tx) { return scan_all_nodes(tx); }); };
  // Node 2 is stored before node 1, so the order checked below comes from the keys and not from
  // the order of writing.
  this->put_raw(kNodesTree, be64(2), ok(encode(NodeRecord{"B", {}})));
  this->put_raw(kNodesTree, be64(1), ok(encode(NodeRecord{"A", {{"x", PropValue(1)}}})));
  const auto nodes = ok(all());
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].first, NodeId{1});
  EXPECT_EQ(nodes[0].second.label, "A");
  EXPECT_EQ(nodes[1].first, NodeId{2});

  // A single undecodable record must fail the whole scan rather than be skipped.
  this->put_raw(kNodesTree, be64(3), "\x01");
  EXPECT_EQ(all().error().kind(), VuqError::Kind::Encoding);
  // Repairing record 3 first leaves the five-byte key added next as the only cause of the
  // following error.
  this->put_raw(kNodesTree, be64(3), ok(encode(NodeRecord{"C", {}})));
  this->put_raw(kNodesTree, "short", ok(encode(NodeRecord{"C", {}})));
  EXPECT_EQ(all().error(), VuqError::encoding("invalid node key length"));
}

}  // namespace
}  // namespace vuqra::graph
