/*
 * Checks the stored formats against literal bytes as well as by round trip, since a layout change
 * made in both encoder and decoder would pass a round trip alone. Damaged records must come back
 * as errors.
 */
#include "core/relational/ann/node_codec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vuqra::ann {
namespace {

TEST(NodeCodec, Layout) {
  const std::vector<float> v{1.0f, -0.0f};
  const std::string bytes = encode_node(3, "pk", v);
  // The explicit length is needed because the literal holds zero bytes: 1 for the level, 4 for the
  // key length, 2 for the key and 8 for two floats. 1.0f is 0x3F800000, stored low byte first.
  EXPECT_EQ(bytes, std::string("\x03\x02\0\0\0pk\0\0\x80\x3f\0\0\0\x80", 15));
  const Node node = decode_node(bytes).value();
  EXPECT_EQ(node.level, 3);
  EXPECT_EQ(node.pk, "pk");
  ASSERT_EQ(node.vector.size(), 2u);
  EXPECT_EQ(node.vector[0], 1.0f);
  // -0.0f compares equal to 0.0f, so only the sign bit shows that it survived.
  EXPECT_TRUE(std::signbit(node.vector[1]));
}

TEST(NodeCodec, EmptyPkAndNoComponents) {
  const std::string bytes = encode_node(7, "", {});
  EXPECT_EQ(bytes, std::string("\x07\0\0\0\0", 5));
  EXPECT_EQ(decode_node(bytes).value(), (Node{7, "", {}}));
}

TEST(NodeCodec, NanPayloadSurvives) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Node node = decode_node(encode_node(0, "k", std::vector<float>{nan})).value();
  // A NaN never equals itself, hence the comparison of bits.
  EXPECT_EQ(std::bit_cast<uint32_t>(node.vector[0]), std::bit_cast<uint32_t>(nan));
}

TEST(NodeCodec, MalformedRecords) {
  const std::string good = encode_node(1, "abc", std::vector<float>{1.0f});
  // The huge length would slip past a 32-bit sum, as 5 + 0xFFFFFFFF wraps to 4.
  const std::vector<std::string> bad{
      std::string("\0\0\0\0", 4),            // shorter than the header
      std::string("\0\x04\0\0\0abc", 8),     // pk length beyond the end
      std::string("\0\xff\xff\xff\xff", 5),  // a huge pk length
      good + "x",                            // one stray byte
      std::string("\0\0\0\0\0xyz", 8),       // three stray bytes
  };
  for (const std::string& b : bad) {
    SCOPED_TRACE(b.size());
    EXPECT_EQ(decode_node(b).error(), VuqError::corruption("malformed vector index node"));
  }
}

TEST(LinkCodec, KeysAndLists) {
  EXPECT_EQ(link_key(0x0102030405060708ULL, 9),
            std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9));
  // The ids are out of numeric order, so a codec that sorted them would fail.
  const std::vector<uint64_t> ids{1, 0xFFFFFFFFFFFFFFFFULL, 256};
  const std::string bytes = encode_links(ids);
  EXPECT_EQ(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\0\0\0\0\0\0\0\x01", 8));
  EXPECT_EQ(decode_links(bytes), ids);
  EXPECT_EQ(encode_links({}), "");
  // Trailing bytes short of a whole id are ignored.
  EXPECT_EQ(decode_links(bytes.substr(0, 17)), (std::vector<uint64_t>{1, 0xFFFFFFFFFFFFFFFFULL}));
  EXPECT_EQ(decode_links(bytes.substr(0, 7)), std::vector<uint64_t>());
}

}  // namespace
}  // namespace vuqra::ann
