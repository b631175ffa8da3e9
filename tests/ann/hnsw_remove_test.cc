// Removal of a node: the pk map, the node and its lists, the repair of the lists that named it,
// and the choice of a new entry point.
#include <gtest/gtest.h>

#include "core/relational/ann/hnsw.h"
#include "tests/ann/hnsw_fixture.h"

namespace vuqra::ann::testing_hnsw {
namespace {

template <typename Engine>
class HnswRemove : public HnswTest<Engine> {};
TYPED_TEST_SUITE(HnswRemove, testing_engines::StorageEngines);

// Metadata of a hand-built graph under Euclidean with m = 4.
AnnMeta graph_meta(uint64_t entry, uint8_t max_level, uint64_t count) {
  AnnMeta meta = fresh_meta(VectorMetric::Euclidean, 4, 10);
  meta.entry = entry;
  meta.max_level = max_level;
  meta.count = count;
  meta.dim = 1;
  meta.next_id = 100;
  return meta;
}

template <StorageReadTx Tx>
std::vector<std::vector<KeyValue>> all_trees(Tx& tx) {
  return {tree(tx, kMetaTree), tree(tx, nodes_table(kTable, kColumn)),
          tree(tx, links_table(kTable, kColumn)), tree(tx, pks_table(kTable, kColumn))};
}

TYPED_TEST(HnswRemove, AbsentPkChangesNothing) {
  auto tx = this->begin_write();
  put_meta(tx, graph_meta(1, 0, 1));
  put_node(tx, 1, 0, {1});
  const auto before = all_trees(tx);
  Hnsw index = open(tx);
  ok(index.remove(tx, "n2"));
  EXPECT_EQ(index.ann_meta(), graph_meta(1, 0, 1));
  EXPECT_EQ(all_trees(tx), before);
}

TYPED_TEST(HnswRemove, MalformedPkMapValue) {
  auto tx = this->begin_write();
  put_meta(tx, graph_meta(1, 0, 1));
  put_node(tx, 1, 0, {1});
  tx.put(pks_table(kTable, kColumn), "n1", "1234567");
  const auto before = all_trees(tx);
  Hnsw index = open(tx);
  EXPECT_EQ(index.remove(tx, "n1").error(), VuqError::corruption("malformed vector index id"));
  EXPECT_EQ(all_trees(tx), before);
}

TYPED_TEST(HnswRemove, PkMapEntryWithoutNode) {
  auto tx = this->begin_write();
  put_meta(tx, graph_meta(1, 0, 1));
  put_node(tx, 1, 0, {1});
  tx.put(pks_table(kTable, kColumn), "gone", be64(7));
  put_list(tx, 7, 0, {1});
  Hnsw index = open(tx);
  ok(index.remove(tx, "gone"));
  EXPECT_EQ(index.ann_meta(), graph_meta(1, 0, 1));
  EXPECT_EQ(tree(tx, pks_table(kTable, kColumn)).size(), 1u);
  EXPECT_EQ(stored_list(tx, 7, 0), std::vector<uint64_t>{1});
}

TYPED_TEST(HnswRemove, OnlyNode) {
  auto tx = this->begin_write();
  Hnsw index = create(tx, VectorMetric::Euclidean, 4, 10);
  ok(index.add(tx, pk_of(key_at_level(2, 4)), std::vector<float>{1, 2}));
  ok(index.remove(tx, pk_of(key_at_level(2, 4))));
  const AnnMeta& meta = index.ann_meta();
  EXPECT_EQ(meta.count, 0u);
  EXPECT_FALSE(meta.entry.has_value());
  EXPECT_EQ(meta.max_level, 0);
  EXPECT_EQ(meta.next_id, 2u);
  EXPECT_EQ(meta.dim, 2u);
  for (std::string_view t :
       {nodes_table(kTable, kColumn), links_table(kTable, kColumn), pks_table(kTable, kColumn)}) {
    EXPECT_TRUE(tree(tx, t).empty()) << t;
  }
  EXPECT_EQ(ok(index.node(tx, 1)), nullptr);
}

TYPED_TEST(HnswRemove, CountNeverGoesBelowZero) {
  auto tx = this->begin_write();
  put_meta(tx, graph_meta(1, 0, 0));
  put_node(tx, 1, 0, {1});
  Hnsw index = open(tx);
  ok(index.remove(tx, "n1"));
  EXPECT_EQ(index.ann_meta().count, 0u);
  EXPECT_FALSE(index.ann_meta().entry.has_value());
}

TYPED_TEST(HnswRemove, RepairsTheListsThatNamedIt) {
  auto tx = this->begin_write();
  // R = 1 (level 1) with level-1 list [x = 2, a = 3, b = 4]; x names R, a does not.
  put_meta(tx, graph_meta(9, 1, 6));
  put_node(tx, 9, 1, {100});
  put_node(tx, 1, 1, {0});
  put_node(tx, 2, 1, {1});
  put_node(tx, 3, 1, {-1});
  put_node(tx, 4, 1, {-2});
  put_node(tx, 5, 1, {2});
  put_list(tx, 1, 0, {});
  put_list(tx, 1, 1, {2, 3, 4});
  put_list(tx, 2, 1, {5, 1});
  // Stray trailing bytes would vanish if a's list were rewritten.
  tx.put(links_table(kTable, kColumn), link_key(3, 1),
         fmt::format("{}xyz", encode_links(std::vector<uint64_t>{5})));
  Hnsw index = open(tx);
  ok(index.remove(tx, "n1"));
  EXPECT_EQ(stored_list(tx, 2, 1), (std::vector<uint64_t>{5, 3, 4}));
  EXPECT_EQ(ok(tx.get(links_table(kTable, kColumn), link_key(3, 1))),
            fmt::format("{}xyz", encode_links(std::vector<uint64_t>{5})));
  EXPECT_FALSE(ok(tx.get(links_table(kTable, kColumn), link_key(1, 0))).has_value());
  EXPECT_FALSE(ok(tx.get(links_table(kTable, kColumn), link_key(1, 1))).has_value());
  EXPECT_EQ(index.ann_meta(), graph_meta(9, 1, 5));  // not the entry point: entry stays
}

TYPED_TEST(HnswRemove, RepairCutsToTheCap) {
  auto tx = this->begin_write();
  // m = 4: x's level-1 list gains R's five other neighbours and is cut by selection.
  put_meta(tx, graph_meta(9, 1, 8));
  put_node(tx, 9, 1, {100});
  put_node(tx, 1, 1, {0});
  put_node(tx, 2, 1, {0.5f});  // x
  for (uint64_t id = 3; id <= 7; ++id) put_node(tx, id, 1, {static_cast<float>(id)});
  put_list(tx, 1, 1, {2, 3, 4, 5, 6, 7, 99});
  put_list(tx, 2, 1, {1, 99});
  Hnsw index = open(tx);
  ok(index.remove(tx, "n1"));
  // Candidates 3..7 all lie on one side of x: only the nearest survives the selection.
  EXPECT_EQ(stored_list(tx, 2, 1), (std::vector<uint64_t>{3}));
}

TYPED_TEST(HnswRemove, NewEntryFromTheHighestNonEmptyList) {
  auto tx = this->begin_write();
  // E = 1 of level 2: its level-2 neighbour is gone, its level-1 list holds two level-1 nodes.
  put_meta(tx, graph_meta(1, 2, 5));
  put_node(tx, 1, 2, {0});
  put_node(tx, 2, 1, {1});
  put_node(tx, 3, 1, {2});
  put_node(tx, 4, 2, {3});  // of level 2, but not E's neighbour
  put_list(tx, 1, 2, {8});
  put_list(tx, 1, 1, {3, 2});
  Hnsw index = open(tx);
  ok(index.remove(tx, "n1"));
  EXPECT_EQ(index.ann_meta().entry, 3u);
  EXPECT_EQ(index.ann_meta().max_level, 1);
}

TYPED_TEST(HnswRemove, NewEntryIsTheHighestLevelFirstInList) {
  auto tx = this->begin_write();
  put_meta(tx, graph_meta(1, 1, 5));
  put_node(tx, 1, 1, {0});
  put_node(tx, 2, 0, {1});
  put_node(tx, 3, 2, {2});
  put_node(tx, 4, 2, {3});
  put_list(tx, 1, 1, {7});
  put_list(tx, 1, 0, {2, 3, 4});
  Hnsw index = open(tx);
  ok(index.remove(tx, "n1"));
  EXPECT_EQ(index.ann_meta().entry, 3u);
  EXPECT_EQ(index.ann_meta().max_level, 2);
}

TYPED_TEST(HnswRemove, NewEntryByScanWhenNoNeighbourSurvives) {
  auto tx = this->begin_write();
  put_meta(tx, graph_meta(1, 1, 5));
  put_node(tx, 1, 1, {0});
  put_node(tx, 5, 1, {1});
  put_node(tx, 6, 2, {2});
  put_node(tx, 7, 2, {3});
  put_node(tx, 8, 0, {4});
  put_list(tx, 1, 0, {42});
  Hnsw index = open(tx);
  ok(index.remove(tx, "n1"));
  EXPECT_EQ(index.ann_meta().entry, 6u);
  EXPECT_EQ(index.ann_meta().max_level, 2);
  EXPECT_EQ(index.ann_meta().count, 4u);
}

TYPED_TEST(HnswRemove, NoScanOnceTheCountIsZero) {
  auto tx = this->begin_write();
  // The metadata says one node, the tree holds two: nothing is scanned.
  put_meta(tx, graph_meta(1, 0, 1));
  put_node(tx, 1, 0, {0});
  put_node(tx, 2, 3, {1});
  Hnsw index = open(tx);
  ok(index.remove(tx, "n1"));
  EXPECT_FALSE(index.ann_meta().entry.has_value());
  EXPECT_EQ(index.ann_meta().max_level, 0);
}

TYPED_TEST(HnswRemove, MalformedRecordsMetByTheScan) {
  {
    auto tx = this->begin_write();
    put_meta(tx, graph_meta(1, 0, 3));
    put_node(tx, 1, 0, {0});
    put_node(tx, 2, 0, {1});
    tx.put(nodes_table(kTable, kColumn), be64(3), "");
    Hnsw index = open(tx);
    EXPECT_EQ(index.remove(tx, "n1").error(), VuqError::corruption("malformed vector index node"));
  }
  {
    auto tx = this->begin_write();
    put_meta(tx, graph_meta(1, 0, 3));
    put_node(tx, 1, 0, {0});
    put_node(tx, 2, 0, {1});
    // A longer key of a higher level would replace the choice.
    tx.put(nodes_table(kTable, kColumn), fmt::format("{}x", be64(3)),
           encode_node(1, "k", std::vector<float>{2}));
    Hnsw index = open(tx);
    EXPECT_EQ(index.remove(tx, "n1").error(), VuqError::corruption("malformed vector index id"));
  }
  {
    auto tx = this->begin_write();
    put_meta(tx, graph_meta(1, 0, 3));
    put_node(tx, 1, 0, {0});
    put_node(tx, 2, 1, {1});
    // Neither first nor a replacement: its key is not looked at.
    tx.put(nodes_table(kTable, kColumn), fmt::format("{}x", be64(3)),
           encode_node(0, "k", std::vector<float>{2}));
    Hnsw index = open(tx);
    ok(index.remove(tx, "n1"));
    EXPECT_EQ(index.ann_meta().entry, 2u);
  }
}

// After removals and re-insertions every surviving row is still found by its own vector.
TYPED_TEST(HnswRemove, ChurnKeepsRowsFindable) {
  auto tx = this->begin_write();
  Hnsw index = create(tx, VectorMetric::Euclidean, 8, 40);
  const auto data = clustered(300, 6, 4, 5);
  for (int64_t i = 0; i < 300; ++i) ok(index.add(tx, pk_of(i), data[i]));
  for (int64_t i = 0; i < 300; i += 3) ok(index.remove(tx, pk_of(i)));
  for (int64_t i = 0; i < 300; i += 6) ok(index.add(tx, pk_of(i), data[i]));
  EXPECT_EQ(index.ann_meta().count, 250u);
  EXPECT_EQ(tree(tx, pks_table(kTable, kColumn)).size(), 250u);
  size_t found = 0;
  for (int64_t i = 0; i < 300; ++i) {
    if (i % 3 == 0 && i % 6 != 0) continue;
    const auto pks = ok(index.search(tx, data[i], 10));
    found += std::find(pks.begin(), pks.end(), pk_of(i)) != pks.end();
  }
  EXPECT_GE(found, 245u);
}

}  // namespace
}  // namespace vuqra::ann::testing_hnsw
