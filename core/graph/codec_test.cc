/*
 * Pins the stored bytes, sort order, length limit and split of adjacency keys, and the length
 * check of node keys. The encoders build the keys, must unwraps them, and they are compared with
 * literal bytes or fed back to the decoders. The literals are needed beside the round trip: an
 * encoder and decoder changed together would still agree with each other, but not with stored
 * keys.
 */
#include "core/graph/codec.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/testing/bytes.h"

namespace vuqra::graph {
namespace {

using testutil::hex;

// A refused result is recorded as a failure and yields an empty string, so the calling test runs
// on.
std::string must(Result<std::string> r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
  return r.ok() ? std::move(r).value() : std::string();
}

TEST(AdjKey, GoldenBytesOfAnOutKey) {
  const std::string key = must(encode_adj_key(1, "ab", 2, 3));
  EXPECT_EQ(key.size(), 28u);
  EXPECT_EQ(hex(key),
            "00 00 00 00 00 00 00 01 00 02 61 62 00 00 00 00 00 00 00 02 "
            "00 00 00 00 00 00 00 03");
  // The same edge from its other end: to 2 leads, from 1 follows the type.
  const std::string in = must(adj_in_key(2, "ab", 1, 3));
  EXPECT_EQ(hex(in),
            "00 00 00 00 00 00 00 02 00 02 61 62 00 00 00 00 00 00 00 01 "
            "00 00 00 00 00 00 00 03");
}

TEST(AdjKey, EmptyTypeIsTwoZeroBytes) {
  const std::string key = must(encode_adj_key(1, "", 2, 3));
  EXPECT_EQ(key.size(), 26u);
  // The explicit length keeps both zeros; the bare literal would give an empty string.
  EXPECT_EQ(key.substr(8, 2), std::string("\0\0", 2));
}

TEST(AdjKey, ShorterTypeSortsFirst) {
  // The length is compared before the type bytes: 00 01 sorts below 00 02, although z is above a.
  EXPECT_LT(must(encode_adj_key(1, "z", 9, 9)), must(encode_adj_key(1, "ab", 1, 1)));
}

TEST(AdjKey, TypeLengthLimit) {
  const std::string longest(65535, 't');
  EXPECT_EQ(must(encode_adj_key(1, longest, 2, 3)).size(), 26u + 65535u);
  const std::string too_long(65536, 't');
  const auto expect_refused = [](const auto& result) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), VuqError::encoding("name too long for an index key (65536 bytes)"));
  };
  expect_refused(encode_edge_type(too_long));
  expect_refused(encode_adj_key(1, too_long, 2, 3));
  expect_refused(adj_in_key(1, too_long, 2, 3));
  expect_refused(adj_type_prefix(1, too_long));
  expect_refused(adj_type_upper_bound(1, too_long));
}

TEST(AdjKey, TypePrefixAndUpperBound) {
  const std::string prefix = must(adj_type_prefix(7, "t"));
  EXPECT_EQ(hex(prefix), "00 00 00 00 00 00 00 07 00 01 74");
  const std::string upper = must(adj_type_upper_bound(7, "t"));
  EXPECT_EQ(upper.size(), 27u);
  EXPECT_EQ(upper, prefix + std::string(16, '\xff'));
  // With both ids at UINT64_MAX the key would equal the bound, hence the one below.
  EXPECT_GT(upper, must(encode_adj_key(7, "t", UINT64_MAX, UINT64_MAX - 1)));
  EXPECT_EQ(hex(must(encode_edge_type("ab"))), "00 02 61 62");
}

TEST(AdjKey, DecodeSplitsWhatEncodeBuilt) {
  const std::string key = must(encode_adj_key(5, "knows", 6, 70));
  EXPECT_EQ(decode_adj_key(key), (AdjKey{NodeId{5}, "knows", NodeId{6}, EdgeId{70}}));
  EXPECT_EQ(decode_adj_key(key + "trailing"), (AdjKey{NodeId{5}, "knows", NodeId{6}, EdgeId{70}}));
}

TEST(AdjKey, MalformedKeyIsAnInternalFailure) {
  const std::string good = must(encode_adj_key(5, "ab", 6, 70));
  struct Case {
    std::string key;
    std::string message;
  };
  // The good key has 28 bytes: 9 bytes cut the length field, 12 end right after the type, and 27
  // cut the edge id.
  const Case cases[] = {
      {good.substr(0, 9), "adjacency key too short"},
      {good.substr(0, 12), "adjacency key too short"},
      {good.substr(0, good.size() - 1), "adjacency key too short"},
      {must(encode_adj_key(5, "\xff", 6, 70)), "edge_type is valid utf8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.key));
    try {
      decode_adj_key(c.key);
      ADD_FAILURE() << "no failure";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(NodeKey, DecodeNeedsExactlyEightBytes) {
  EXPECT_EQ(decode_node_id(std::string("\0\0\0\0\0\0\1\2", 8)).value(), NodeId{0x102});
  for (const size_t n : {0u, 7u, 9u}) {
    SCOPED_TRACE(n);
    const Result<NodeId> id = decode_node_id(std::string(n, '\1'));
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error(), VuqError::encoding("invalid node key length"));
  }
}

}  // namespace
}  // namespace vuqra::graph
