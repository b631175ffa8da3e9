// Searches sharing decoded nodes and lists across operations: they read the stored graph once per
// version of its trees, and give exactly what a search reading everything afresh gives, across
// commits, dropped write transactions, snapshots of different ages, budgets and threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/relational/ann/hnsw.h"
#include "core/relational/ann/shared_graph_caches.h"
#include "tests/ann/hnsw_fixture.h"

namespace vuqra::ann::testing_hnsw {
namespace {

constexpr size_t kDim = 8;
constexpr uint32_t kM = 4;
constexpr uint32_t kEfConstruction = 24;
constexpr size_t kEfs[] = {1, 5, 16};

// A reader that counts the reads of the index's graph (everything but "meta").
template <StorageTreeVersions Tx>
class CountingTx {
 public:
  explicit CountingTx(Tx& tx) : tx_(&tx) {}
  Result<std::optional<std::string>> get(std::string_view tree, std::string_view key) {
    if (tree != kMetaTree) ++graph_reads;
    return tx_->get(tree, key);
  }
  auto scan(std::string_view tree, Bound lower, Bound upper) {
    return tx_->scan(tree, std::move(lower), std::move(upper));
  }
  Result<std::vector<KeyValue>> range(std::string_view tree, Bound lower, Bound upper) {
    return tx_->range(tree, std::move(lower), std::move(upper));
  }
  std::optional<TreeVersion> tree_version(std::string_view tree) const {
    return tx_->tree_version(tree);
  }

  size_t graph_reads = 0;

 private:
  Tx* tx_;
};

// The rows of the index: an Int pk per row, its vector drawn from a seeded stream.
class Rows {
 public:
  explicit Rows(uint32_t seed) : rng_(seed) {}

  std::vector<float> vector() {
    std::vector<float> v(kDim);
    for (float& x : v) x = normal_(rng_);
    return v;
  }
  // Adds `n` fresh rows and removes `n` live ones (a removed pk may come back later).
  template <StorageWriteTx Tx>
  void change(Hnsw& index, Tx& tx, size_t n) {
    for (size_t i = 0; i < n && !live_.empty(); ++i) {
      const size_t at = std::uniform_int_distribution<size_t>(0, live_.size() - 1)(rng_);
      ok(index.remove(tx, pk_of(live_[at])));
      live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    for (size_t i = 0; i < n; ++i) {
      const int64_t key = next_key_++ % kKeySpace;
      if (std::find(live_.begin(), live_.end(), key) != live_.end()) continue;
      ok(index.add(tx, pk_of(key), vector()));
      live_.push_back(key);
    }
  }
  std::mt19937& rng() { return rng_; }

 private:
  static constexpr int64_t kKeySpace = 400;
  std::mt19937 rng_;
  std::normal_distribution<float> normal_{0, 1};
  std::vector<int64_t> live_;
  int64_t next_key_ = 0;
};

template <StorageReadTx Tx>
std::vector<std::string> search_with(SharedGraphCaches* caches, Tx& tx, const std::vector<float>& q,
                                     size_t ef) {
  Hnsw index = open(tx);
  index.share_decoded_through(caches);
  return ok(index.search(tx, q, ef));
}

// Every ef's results for q through `index` (shared through `caches`) and through a fresh index
// that shares nothing.
template <StorageReadTx Tx>
void expect_same_as_unshared(Hnsw& index, Tx& tx, const std::vector<float>& q) {
  for (const size_t ef : kEfs) {
    SCOPED_TRACE(ef);
    EXPECT_EQ(ok(index.search(tx, q, ef)), search_with(nullptr, tx, q, ef));
  }
}

template <typename Engine>
class HnswShared : public HnswTest<Engine> {
 protected:
  template <typename Change>
  void commit(Change&& change) {
    auto tx = this->begin_write();
    Hnsw index = open(tx);
    change(index, tx);
    index.save(tx);
    ok(std::move(tx).commit());
  }
};
// Sharing needs the engine to number its trees' versions; the on-disk engine does not yet.
using VersionedEngines =
    ::testing::Types<testing_engines::MemEngine, testing_engines::MemEngineTinyNodes>;
TYPED_TEST_SUITE(HnswShared, VersionedEngines);

TYPED_TEST(HnswShared, RepeatedSearchesOverOneStateReadTheGraphOnce) {
  SharedGraphCaches caches(SharedGraphCaches::kDefaultBudget);
  Rows rows(3);
  {
    auto tx = this->begin_write();
    create(tx, VectorMetric::Euclidean, kM, kEfConstruction).save(tx);
    ok(std::move(tx).commit());
  }
  this->commit([&](Hnsw& index, auto& tx) { rows.change(index, tx, 150); });
  const std::vector<float> q = rows.vector();
  auto reads_of_a_search = [&](size_t ef) {
    auto snapshot = this->begin_read();
    CountingTx counted(snapshot);
    const std::vector<std::string> shared = search_with(&caches, counted, q, ef);
    EXPECT_EQ(shared, search_with(nullptr, snapshot, q, ef));
    return counted.graph_reads;
  };
  EXPECT_GT(reads_of_a_search(16), 0u);
  EXPECT_EQ(reads_of_a_search(16), 0u);
  EXPECT_GT(reads_of_a_search(64), 0u);  // visits more of the graph
  EXPECT_EQ(reads_of_a_search(64), 0u);

  // A commit that leaves the index's trees alone keeps what was decoded; one that writes them
  // starts afresh.
  {
    auto tx = this->begin_write();
    tx.put("elsewhere", "k", "v");
    ok(std::move(tx).commit());
  }
  EXPECT_EQ(reads_of_a_search(64), 0u);
  this->commit([&](Hnsw& index, auto& tx) { rows.change(index, tx, 1); });
  EXPECT_GT(reads_of_a_search(64), 0u);
  EXPECT_EQ(reads_of_a_search(64), 0u);

  // A write transaction shares what it has not written to.
  auto tx = this->begin_write();
  CountingTx counted(tx);
  EXPECT_EQ(search_with(&caches, counted, q, 64), search_with(nullptr, tx, q, 64));
  EXPECT_EQ(counted.graph_reads, 0u);
  Hnsw index = open(tx);
  rows.change(index, tx, 1);
  index.save(tx);
  EXPECT_EQ(search_with(&caches, counted, q, 64), search_with(nullptr, tx, q, 64));
  EXPECT_GT(counted.graph_reads, 0u);
}

// Pk keys of every length from 1 to 40 bytes, zero bytes and high bytes among them: a search
// that finds the keys of its results in the shared flat rows (those short enough for a row) gives
// each one back whole, as the first search (which read them from the records) and an unshared
// search do.
TYPED_TEST(HnswShared, RepeatedSearchesGiveBackKeysOfEveryLength) {
  SharedGraphCaches caches(SharedGraphCaches::kDefaultBudget);
  Rows rows(17);
  {
    auto tx = this->begin_write();
    Hnsw index = create(tx, VectorMetric::Euclidean, kM, kEfConstruction);
    for (size_t length = 1; length <= 40; ++length) {
      for (size_t copy = 0; copy < 3; ++copy) {
        std::string pk(length, '\0');
        for (size_t i = 0; i < length; ++i) pk[i] = static_cast<char>((i * 37 + copy * 101) % 256);
        pk[length / 2] = '\0';
        pk[0] = static_cast<char>(length);  // keys differ in their first or last byte
        pk[length - 1] = static_cast<char>(0x80 + copy);
        ok(index.add(tx, pk, rows.vector()));
      }
    }
    index.save(tx);
    ok(std::move(tx).commit());
  }
  auto snapshot = this->begin_read();
  Hnsw index = open(snapshot);
  index.share_decoded_through(&caches);
  for (int query = 0; query < 6; ++query) {
    SCOPED_TRACE(query);
    const std::vector<float> q = rows.vector();
    for (const size_t ef : {size_t{5}, size_t{200}}) {
      const std::vector<std::string> unshared = search_with(nullptr, snapshot, q, ef);
      EXPECT_EQ(ok(index.search(snapshot, q, ef)), unshared);
      EXPECT_EQ(ok(index.search(snapshot, q, ef)), unshared);
      EXPECT_EQ(search_with(&caches, snapshot, q, ef), unshared);
    }
  }
}

// Commits, dropped write transactions (searched before they go) and searches on snapshots of
// every age, with a roomy budget, one that refuses values, and one too small for any table.
TYPED_TEST(HnswShared, SharedSearchesMatchUnsharedOnesAcrossWritesAbortsAndSnapshotAges) {
  for (const size_t budget : {SharedGraphCaches::kDefaultBudget, size_t{40} << 10, size_t{64}}) {
    SCOPED_TRACE(budget);
    SharedGraphCaches caches(budget);
    Rows rows(11);
    auto tx0 = this->begin_write();
    create(tx0, VectorMetric::Euclidean, kM, kEfConstruction).save(tx0);
    ok(std::move(tx0).commit());
    this->commit([&](Hnsw& index, auto& tx) { rows.change(index, tx, 200); });

    std::vector<typename HnswTest<TypeParam>::ReadTx> snapshots;
    // One index per snapshot, reused by its later searches.
    std::map<size_t, Hnsw> reused;
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(round);
      switch (round % 3) {
        case 0:
          this->commit([&](Hnsw& index, auto& tx) { rows.change(index, tx, 12); });
          break;
        case 1: {
          auto tx = this->begin_write();
          Hnsw index = open(tx);
          index.share_decoded_through(&caches);
          expect_same_as_unshared(index, tx, rows.vector());
          Rows dropped = rows;  // the model keeps none of it either
          dropped.change(index, tx, 12);
          index.save(tx);
          expect_same_as_unshared(index, tx, rows.vector());
          break;  // dropped: none of it is committed
        }
        default:
          break;
      }
      snapshots.push_back(this->begin_read());
      for (int search = 0; search < 6; ++search) {
        const size_t at =
            std::uniform_int_distribution<size_t>(0, snapshots.size() - 1)(rows.rng());
        SCOPED_TRACE(at);
        auto& snapshot = snapshots[at];
        const std::vector<float> q = rows.vector();
        for (const size_t ef : kEfs) {
          EXPECT_EQ(search_with(&caches, snapshot, q, ef), search_with(nullptr, snapshot, q, ef));
        }
        auto [it, fresh] = reused.try_emplace(at, open(snapshot));
        if (fresh) it->second.share_decoded_through(&caches);
        expect_same_as_unshared(it->second, snapshot, q);
      }
    }
    reused.clear();
    snapshots.clear();
    caches.release_idle();
    EXPECT_EQ(caches.budget().used(), 0u);
  }
}

// Readers on several threads search snapshots while a writer commits changes to the index; each
// shared search gives what an unshared one gives on the same snapshot. Also with a budget small
// enough that values are refused and idle tables are dropped while others are in use.
TEST(HnswSharedCacheTest, ConcurrentSearchesAndCommitsMatchUnsharedSearches) {
  constexpr int kReaders = 3;
  constexpr int kCommits = 6;
  for (const size_t budget : {SharedGraphCaches::kDefaultBudget, size_t{40} << 10}) {
    SCOPED_TRACE(budget);
    SharedGraphCaches caches(budget);
    MemoryStorageBackend backend;
    Rows rows(5);
    auto commit = [&](auto&& change) {
      MemWriteTx tx = ok(backend.begin_write());
      std::optional<Hnsw> loaded = ok(Hnsw::load(tx, kTable, kColumn));
      Hnsw index = loaded ? std::move(*loaded) : create(tx, VectorMetric::Cosine, kM, 24);
      change(index, tx);
      index.save(tx);
      ok(std::move(tx).commit());
    };
    commit([&](Hnsw& index, MemWriteTx& tx) { rows.change(index, tx, 150); });
    std::vector<std::vector<float>> queries;
    for (int i = 0; i < 8; ++i) queries.push_back(rows.vector());

    std::atomic<bool> writing{true};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
      readers.emplace_back([&, r] {
        int passes = 0;
        while (writing.load() || passes < 2) {
          MemReadTx snapshot = ok(backend.begin_read());
          for (size_t i = 0; i < queries.size(); ++i) {
            const auto& q = queries[(i + static_cast<size_t>(r)) % queries.size()];
            if (search_with(&caches, snapshot, q, 8) != search_with(nullptr, snapshot, q, 8)) {
              mismatches.fetch_add(1);
            }
          }
          ++passes;
        }
      });
    }
    for (int c = 0; c < kCommits; ++c) {
      commit([&](Hnsw& index, MemWriteTx& tx) { rows.change(index, tx, 10); });
    }
    writing.store(false);
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(mismatches.load(), 0);
  }
}

}  // namespace
}  // namespace vuqra::ann::testing_hnsw
