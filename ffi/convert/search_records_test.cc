/*
 * Checks the metric mapping in both directions and the narrowing of index counts to 32 bits.
 */
#include "ffi/convert/search_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace vuqra::ffi::search_records_test {
namespace {

TEST(SearchRecordsTest, MetricsConvertByVariantBothWays) {
  // Pairing the metrics by name guards the cast by position in metric_from_ffi, which would still
  // compile after a reordering.
  const struct {
    FfiVectorMetric ffi;
    ann::VectorMetric core;
  } cases[] = {{{FfiVectorMetric::Cosine{}}, ann::VectorMetric::Cosine},
               {{FfiVectorMetric::Dot{}}, ann::VectorMetric::Dot},
               {{FfiVectorMetric::Euclidean{}}, ann::VectorMetric::Euclidean}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.core));
    EXPECT_EQ(metric_from_ffi(c.ffi), c.core);
    EXPECT_EQ(metric_to_ffi(c.core), c.ffi);
  }
}

TEST(SearchRecordsTest, IndexInfoKeepsTheLowBitsOfItsCounts) {
  // With bit 32 set, kHigh + 16 must come out as 16, while the last field is not narrowed and
  // keeps kHigh + 7.
  constexpr uint64_t kHigh = uint64_t{1} << 32;
  ann::VectorIndexInfo info{"emb",    ann::VectorMetric::Dot, kHigh + 16, kHigh + 200, kHigh + 3,
                            kHigh + 7};
  const FfiVectorIndexInfo expected{"emb",    FfiVectorMetric{FfiVectorMetric::Dot{}}, 16, 200, 3u,
                                    kHigh + 7};
  EXPECT_EQ(vector_index_info_to_ffi(info), expected);
  // An absent dimension count must stay absent and not turn into 0.
  info.dimensions.reset();
  EXPECT_EQ(vector_index_info_to_ffi(info).dimensions, std::nullopt);
}

}  // namespace
}  // namespace vuqra::ffi::search_records_test
