/*
 * Checks the size, byte layout and decoding errors of the index metadata record, and the mapping
 * from a stored byte to a VectorMetric.
 */
#include "core/relational/ann/ann_meta.h"

#include <gtest/gtest.h>

#include "core/relational/ann/vector_metric.h"

namespace vuqra::ann {
namespace {

TEST(AnnMeta, SizesAndRoundTrip) {
  AnnMeta fresh;
  fresh.metric = 2;
  fresh.m = 16;
  fresh.ef_construction = 200;
  const std::string without = encode_ann_meta(fresh);
  EXPECT_EQ(without.size(), 31u);
  EXPECT_EQ(decode_ann_meta(without).value(), fresh);

  AnnMeta used = fresh;
  used.dim = 128;
  used.entry = 0x0102030405060708ULL;
  used.max_level = 3;
  used.next_id = 42;
  used.count = 41;
  const std::string with = encode_ann_meta(used);
  ASSERT_EQ(with.size(), 39u);
  EXPECT_EQ(decode_ann_meta(with).value(), used);
  // Field by field: metric, m, ef_construction, dim, entry tag and id, max_level, ...
  EXPECT_EQ(with.substr(0, 13), std::string("\x02\x10\0\0\0\xc8\0\0\0\x80\0\0\0", 13));
  // Tag 1, the entry id lowest byte first, then max_level 3.
  EXPECT_EQ(with.substr(13, 10), std::string("\x01\x08\x07\x06\x05\x04\x03\x02\x01\x03", 10));
}

TEST(AnnMeta, UndecodableIsEncoding) {
  const std::string full = encode_ann_meta(AnnMeta{});
  // One byte short of the 31, so only the last field, count, is cut.
  EXPECT_EQ(decode_ann_meta(full.substr(0, 30)).error().kind(), VuqError::Kind::Encoding);
  std::string bad_tag = full;
  // Offset 13 is the entry tag, after 1 + 4 + 4 + 4 bytes; only 0 and 1 are valid there.
  bad_tag[13] = 2;
  EXPECT_EQ(decode_ann_meta(bad_tag).error().kind(), VuqError::Kind::Encoding);
}

TEST(VectorMetric, FromByte) {
  EXPECT_EQ(metric_from(0).value(), VectorMetric::Cosine);
  EXPECT_EQ(metric_from(1).value(), VectorMetric::Dot);
  EXPECT_EQ(metric_from(2).value(), VectorMetric::Euclidean);
  EXPECT_EQ(metric_from(3).error(), VuqError::corruption("unknown vector index metric 3"));
  EXPECT_EQ(metric_from(255).error(), VuqError::corruption("unknown vector index metric 255"));
}

}  // namespace
}  // namespace vuqra::ann
