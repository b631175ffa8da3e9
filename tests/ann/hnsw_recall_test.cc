// Recall of the graph search against exact search over the same prepared vectors, after a build,
// after removals and after repeated replacement of rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/relational/ann/distance.h"
#include "core/relational/ann/hnsw.h"
#include "tests/ann/hnsw_fixture.h"

namespace vuqra::ann::testing_hnsw {
namespace {

constexpr size_t kRows = 2000;
constexpr size_t kDim = 16;
constexpr size_t kClusters = 20;
constexpr size_t kQueries = 100;
constexpr size_t kK = 10;
constexpr size_t kEf = 64;

template <typename Engine>
class HnswRecall : public HnswTest<Engine> {};
TYPED_TEST_SUITE(HnswRecall, testing_engines::StorageEngines);

// The rows in the index: pk key to prepared vector.
using Live = std::map<std::string, std::vector<float>>;

template <StorageReadTx Tx>
double recall_at_10(Hnsw& index, Tx& tx, const Live& live,
                    const std::vector<std::vector<float>>& queries) {
  size_t hits = 0;
  for (const auto& raw : queries) {
    const std::vector<float> q = index.prepare(raw).value();
    std::vector<std::pair<float, std::string>> exact;
    for (const auto& [pk, v] : live) exact.emplace_back(index.dist(q, v), pk);
    std::partial_sort(exact.begin(), exact.begin() + kK, exact.end());
    std::set<std::string> truth;
    for (size_t i = 0; i < kK; ++i) truth.insert(exact[i].second);
    std::vector<std::string> found = ok(index.search(tx, q, kEf));
    found.resize(std::min(found.size(), kK));
    for (const std::string& pk : found) hits += truth.count(pk);
  }
  return static_cast<double>(hits) / static_cast<double>(kK * queries.size());
}

TYPED_TEST(HnswRecall, BuildRemoveAndReplace) {
  const auto data = clustered(kRows + kQueries, kDim, kClusters, 17);
  const std::vector<std::vector<float>> queries(data.begin() + kRows, data.end());
  for (const VectorMetric metric : {VectorMetric::Euclidean, VectorMetric::Cosine}) {
    SCOPED_TRACE(int(metric));
    auto tx = this->begin_write();
    Hnsw index = create(tx, metric, 16, 200);
    Live live;
    for (size_t i = 0; i < kRows; ++i) {
      const std::string pk = pk_of(static_cast<int64_t>(i));
      ok(index.add(tx, pk, data[i]));
      live[pk] = index.prepare(data[i]).value();
    }
    EXPECT_GE(recall_at_10(index, tx, live, queries), 0.95);

    // Remove every fifth row.
    for (size_t i = 0; i < kRows; i += 5) {
      const std::string pk = pk_of(static_cast<int64_t>(i));
      ok(index.remove(tx, pk));
      live.erase(pk);
    }
    EXPECT_EQ(index.ann_meta().count, live.size());
    EXPECT_GE(recall_at_10(index, tx, live, queries), 0.9);

    // Five rounds of replacing a tenth of the rows with new vectors.
    const auto fresh = clustered(kRows, kDim, kClusters, 23);
    for (size_t round = 0; round < 5; ++round) {
      size_t n = 0;
      for (auto& [pk, v] : live) {
        if (n++ % 10 != round) continue;
        const auto& replacement = fresh[(n * 7 + round * 131) % kRows];
        ok(index.remove(tx, pk));
        ok(index.add(tx, pk, replacement));
        v = index.prepare(replacement).value();
      }
    }
    EXPECT_EQ(index.ann_meta().count, live.size());
    EXPECT_GE(recall_at_10(index, tx, live, queries), 0.9);
  }
}

// One query's distances kept across searches of growing (as a filtered search widens) and
// shrinking ef give every search the answer it gives without them, on every metric, after
// removals have left missing nodes in the lists, in the writing transaction and after commit.
TYPED_TEST(HnswRecall, DistancesKeptAcrossSearchesChangeNoAnswer) {
  constexpr size_t kMemoRows = 600;
  const auto data = clustered(kMemoRows + 5, kDim, kClusters, 29);
  const size_t efs[] = {1, 4, 16, 64, 256, 1024, 64, 4};
  for (const VectorMetric metric :
       {VectorMetric::Euclidean, VectorMetric::Cosine, VectorMetric::Dot}) {
    SCOPED_TRACE(int(metric));
    auto tx = this->begin_write();
    Hnsw index = create(tx, metric, 8, 40);
    for (size_t i = 0; i < kMemoRows; ++i) {
      ok(index.add(tx, pk_of(static_cast<int64_t>(i)), data[i]));
    }
    for (size_t i = 0; i < kMemoRows; i += 7) ok(index.remove(tx, pk_of(static_cast<int64_t>(i))));
    auto compare = [&](auto& on, Hnsw& searched) {
      for (size_t q = kMemoRows; q < data.size(); ++q) {
        const std::vector<float> prepared = searched.prepare(data[q]).value();
        DistanceMemo memo;
        for (const size_t ef : efs) {
          SCOPED_TRACE(testing::Message() << "query " << q << " ef " << ef);
          const std::vector<std::string> plain = ok(searched.search(on, prepared, ef));
          ASSERT_EQ(ok(searched.search(on, prepared, ef, &memo)), plain);
        }
      }
    };
    compare(tx, index);
    index.save(tx);
    ok(std::move(tx).commit());
    auto read = this->begin_read();
    std::optional<Hnsw> loaded = ok(Hnsw::load(read, kTable, kColumn));
    ASSERT_TRUE(loaded.has_value());
    compare(read, *loaded);
  }
}

}  // namespace
}  // namespace vuqra::ann::testing_hnsw
