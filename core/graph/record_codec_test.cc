/*
 * Pins the stored bytes of node and edge records and checks the readers against damaged input.
 * Exact layouts are compared with hand-built little-endian strings, so a change of format fails
 * even if encoder and decoder change together. The partial edge reader is then held to the full
 * decoder, input by input.
 */
#include "core/graph/record_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"
#include "core/testing/bytes.h"

namespace vuqra::graph {
namespace {

using testutil::hex;
using testutil::le64;

TEST(RecordCodec, NodeRecordGoldenBytes) {
  const Result<std::string> bytes = encode(NodeRecord{"A", {}});
  ASSERT_TRUE(bytes.ok());
  // 8 bytes of label length, 1 of label and 8 of property count make 17.
  EXPECT_EQ(bytes->size(), 17u);
  EXPECT_EQ(*bytes, le64(1) + "A" + le64(0));
}

TEST(RecordCodec, EdgeRecordGoldenBytes) {
  const Result<std::string> bytes = encode(EdgeRecord{NodeId{1}, NodeId{2}, "T", {}});
  ASSERT_TRUE(bytes.ok());
  // Two ids of 8 bytes, a type length of 8, 1 byte of type and a count of 8 make 33.
  EXPECT_EQ(bytes->size(), 33u);
  EXPECT_EQ(hex(*bytes), hex(le64(1) + le64(2) + le64(1) + "T" + le64(0)));
}

TEST(RecordCodec, PropertiesInAscendingNameOrder) {
  // The properties are given as "b" then "a", so the expected bytes show that the order written
  // does not depend on the order of insertion.
  const NodeRecord node{"Person", {{"b", PropValue(2)}, {"a", PropValue("x")}}};
  const Result<std::string> bytes = encode(node);
  ASSERT_TRUE(bytes.ok());
  // Label, count 2, then "a" before "b".
  const std::string head = le64(6) + "Person" + le64(2) + le64(1) + "a";
  EXPECT_EQ(bytes->substr(0, head.size()), head);
}

TEST(RecordCodec, RoundTrips) {
  // Covers an empty label and a list that holds a null, both of which must come back as they were.
  const NodeRecord node{"",
                        {{"age", PropValue(30)},
                         {"name", PropValue("Ann")},
                         {"tags", PropValue(PropValue::List{PropValue(1.5), PropValue()})}}};
  const Result<std::string> node_bytes = encode(node);
  ASSERT_TRUE(node_bytes.ok());
  EXPECT_EQ(decode<NodeRecord>(*node_bytes).value(), node);
  // Bytes after the last field are ignored.
  EXPECT_EQ(decode<NodeRecord>(*node_bytes + "xyz").value(), node);

  const EdgeRecord edge{NodeId{9}, NodeId{9}, "loop", {{"w", PropValue(0.25)}}};
  const Result<std::string> edge_bytes = encode(edge);
  ASSERT_TRUE(edge_bytes.ok());
  EXPECT_EQ(decode<EdgeRecord>(*edge_bytes).value(), edge);
}

TEST(RecordCodec, TruncatedOrMalformedBytesAreEncodingErrors) {
  const std::string node = encode(NodeRecord{"Person", {{"a", PropValue(1)}}}).value();
  // Every proper prefix must fail, including the empty one, because the last field is always cut
  // short. For the edge below, which has no properties, that last field is the count itself.
  for (size_t n = 0; n < node.size(); ++n) {
    SCOPED_TRACE(n);
    const Result<NodeRecord> r = decode<NodeRecord>(node.substr(0, n));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), VuqError::Kind::Encoding);
  }
  const std::string edge = encode(EdgeRecord{NodeId{1}, NodeId{2}, "T", {}}).value();
  for (size_t n = 0; n < edge.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(decode<EdgeRecord>(edge.substr(0, n)).ok());
  }
  // All lengths fit here, so the failure comes from the label's content: 0xFF cannot occur in
  // UTF-8.
  const Result<NodeRecord> bad_label = decode<NodeRecord>(le64(1) + "\xff" + le64(0));
  ASSERT_FALSE(bad_label.ok());
  EXPECT_EQ(bad_label.error().kind(), VuqError::Kind::Encoding);
}

// Reading one property must agree with decoding the whole record: the same value, and for damaged
// bytes (every truncation, every byte set to 0xFF) the same error.
TEST(RecordCodec, EdgePropertyAgreesWithTheWholeRecord) {
  // The wanted names sit at the start, middle and end, with nested values around "cost", so the
  // reader must step over a list and a map correctly.
  const EdgeRecord edge{NodeId{1},
                        NodeId{2},
                        "T",
                        {{"a", PropValue(PropValue::List{PropValue("x"), PropValue(2)})},
                         {"cost", PropValue(int64_t{7})},
                         {"z", PropValue(PropValue::Map{{"k", PropValue(0.5)}})}}};
  const std::string bytes = encode(edge).value();
  // The same record with "cost" stored twice: the later value wins in both readers.
  std::string twice = le64(1) + le64(2) + le64(1) + "T" + le64(2);
  twice += le64(4) + "cost" + encode_value(PropValue(int64_t{1})).value();
  twice += le64(4) + "cost" + encode_value(PropValue(2.5)).value();
  std::vector<std::string> inputs = {bytes, twice};
  for (size_t n = 0; n < bytes.size(); ++n) inputs.push_back(bytes.substr(0, n));
  // Setting each byte in turn hits ids, lengths, the count and values. Not all of these inputs
  // fail: in the first 16 bytes the damage merely changes an id, and then the values are compared.
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string damaged = bytes;
    damaged[i] = '\xff';
    inputs.push_back(damaged);
  }
  for (const std::string_view name : {"cost", "a", "z", "absent"}) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      SCOPED_TRACE(testing::Message() << name << " input " << i);
      const Result<EdgeRecord> whole = decode<EdgeRecord>(inputs[i]);
      const Result<std::optional<PropValue>> one = decode_edge_property(inputs[i], name);
      // Stops the test on disagreement, since the lines below read an error or a value from both
      // results on the strength of this check.
      ASSERT_EQ(one.ok(), whole.ok());
      if (!whole.ok()) {
        EXPECT_EQ(one.error(), whole.error());
        continue;
      }
      const auto it = whole->properties.find(name);
      const std::optional<PropValue> expected =
          it == whole->properties.end() ? std::nullopt : std::optional<PropValue>(it->second);
      EXPECT_EQ(*one, expected);
    }
  }
}

}  // namespace
}  // namespace vuqra::graph
