#include "core/graph/record_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/testing/bytes.h"

namespace vuqra::graph {
namespace {

using testutil::hex;
using testutil::le64;

TEST(RecordCodec, NodeRecordGoldenBytes) {
  const Result<std::string> bytes = encode(NodeRecord{"A", {}});
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->size(), 17u);
  EXPECT_EQ(*bytes, le64(1) + "A" + le64(0));
}

TEST(RecordCodec, EdgeRecordGoldenBytes) {
  const Result<std::string> bytes = encode(EdgeRecord{NodeId{1}, NodeId{2}, "T", {}});
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->size(), 33u);
  EXPECT_EQ(hex(*bytes), hex(le64(1) + le64(2) + le64(1) + "T" + le64(0)));
}

TEST(RecordCodec, PropertiesInAscendingNameOrder) {
  const NodeRecord node{"Person", {{"b", PropValue(2)}, {"a", PropValue("x")}}};
  const Result<std::string> bytes = encode(node);
  ASSERT_TRUE(bytes.ok());
  // Label, count 2, then "a" before "b".
  const std::string head = le64(6) + "Person" + le64(2) + le64(1) + "a";
  EXPECT_EQ(bytes->substr(0, head.size()), head);
}

TEST(RecordCodec, RoundTrips) {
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
  const Result<NodeRecord> bad_label = decode<NodeRecord>(le64(1) + "\xff" + le64(0));
  ASSERT_FALSE(bad_label.ok());
  EXPECT_EQ(bad_label.error().kind(), VuqError::Kind::Encoding);
}

}  // namespace
}  // namespace vuqra::graph
