// Opening an index, insertion, the layer search, selection, shrinking and search.
#include "core/relational/ann/hnsw.h"

#include <gtest/gtest.h>

#include "tests/ann/hnsw_fixture.h"

namespace vuqra::ann::testing_hnsw {
namespace {

template <typename Engine>
class HnswGraph : public HnswTest<Engine> {};
TYPED_TEST_SUITE(HnswGraph, testing_engines::StorageEngines);

TYPED_TEST(HnswGraph, LoadReadsTheMetadata) {
  auto tx = this->begin_write();
  EXPECT_FALSE(ok(Hnsw::load(tx, kTable, kColumn)).has_value());

  AnnMeta meta = fresh_meta(VectorMetric::Dot, 8, 40);
  put_meta(tx, meta);
  Hnsw index = open(tx);
  EXPECT_EQ(index.ann_meta(), meta);
  EXPECT_EQ(index.vector_metric(), VectorMetric::Dot);
  EXPECT_EQ(index.label(), "docs.embedding");

  meta.metric = 3;
  put_meta(tx, meta);
  EXPECT_EQ(Hnsw::load(tx, kTable, kColumn).error(),
            VuqError::corruption("unknown vector index metric 3"));
  tx.put(kMetaTree, meta_key(kTable, kColumn), "short");
  EXPECT_EQ(Hnsw::load(tx, kTable, kColumn).error().kind(), VuqError::Kind::Encoding);
}

TYPED_TEST(HnswGraph, FirstVectorBecomesTheEntryWithoutLinks) {
  auto tx = this->begin_write();
  Hnsw index = create(tx, VectorMetric::Euclidean, 16, 200);
  const int64_t key = key_at_level(2, 16);
  ok(index.add(tx, pk_of(key), std::vector<float>{1, 2, 3}));
  const AnnMeta& meta = index.ann_meta();
  EXPECT_EQ(meta.entry, 1u);
  EXPECT_EQ(meta.max_level, 2);
  EXPECT_EQ(meta.count, 1u);
  EXPECT_EQ(meta.dim, 3u);
  EXPECT_EQ(meta.next_id, 2u);
  EXPECT_TRUE(tree(tx, links_table(kTable, kColumn)).empty());
  EXPECT_EQ(
      tree(tx, nodes_table(kTable, kColumn)),
      (std::vector<KeyValue>{{be64(1), encode_node(2, pk_of(key), std::vector<float>{1, 2, 3})}}));
  EXPECT_EQ(tree(tx, pks_table(kTable, kColumn)), (std::vector<KeyValue>{{pk_of(key), be64(1)}}));
  // Nothing reaches "meta" before save.
  EXPECT_EQ(open(tx).ann_meta(), fresh_meta(VectorMetric::Euclidean, 16, 200));
  index.save(tx);
  EXPECT_EQ(open(tx).ann_meta(), meta);
}

TYPED_TEST(HnswGraph, WrongDimensionIsRefused) {
  auto tx = this->begin_write();
  Hnsw index = create(tx, VectorMetric::Euclidean, 16, 200);
  ok(index.add(tx, pk_of(1), std::vector<float>{1, 2, 3}));
  EXPECT_EQ(index.add(tx, pk_of(2), std::vector<float>{1, 2, 3, 4}).error(),
            VuqError::invalid_query(
                "vector index 'docs.embedding' holds 3-dimensional vectors; this row has 4"));
  EXPECT_EQ(index.ann_meta().count, 1u);
}

TYPED_TEST(HnswGraph, VectorsLeftOut) {
  auto tx = this->begin_write();
  Hnsw cosine = create(tx, VectorMetric::Cosine, 16, 200);
  ok(cosine.add(tx, pk_of(1), std::vector<float>{}));
  EXPECT_EQ(cosine.ann_meta(), fresh_meta(VectorMetric::Cosine, 16, 200));
  // A zero vector takes no id; being the first, it still fixes the dimension.
  ok(cosine.add(tx, pk_of(1), std::vector<float>{0, 0}));
  EXPECT_EQ(cosine.ann_meta().count, 0u);
  EXPECT_EQ(cosine.ann_meta().next_id, 1u);
  EXPECT_EQ(cosine.ann_meta().dim, 2u);
  EXPECT_TRUE(tree(tx, nodes_table(kTable, kColumn)).empty());
  // Still empty, so any dimension is taken.
  ok(cosine.add(tx, pk_of(2), std::vector<float>{0, 3, 4}));
  EXPECT_EQ(cosine.ann_meta().count, 1u);
  EXPECT_EQ(cosine.ann_meta().dim, 3u);
  EXPECT_EQ(ok(cosine.node(tx, 1))->vector, (std::vector<float>{0, 0.6f, 0.8f}));

  for (const VectorMetric metric : {VectorMetric::Dot, VectorMetric::Euclidean}) {
    Hnsw index = create(tx, metric, 16, 200);
    ok(index.add(tx, pk_of(7), std::vector<float>{0, 0}));
    EXPECT_EQ(index.ann_meta().count, 1u);
  }
}

TYPED_TEST(HnswGraph, EntryMovesOnlyToAStrictlyHigherLevel) {
  auto tx = this->begin_write();
  Hnsw index = create(tx, VectorMetric::Euclidean, 16, 200);
  const int64_t first = key_at_level(1, 16);
  const int64_t same = key_at_level(1, 16, first + 1);
  const int64_t higher = key_at_level(2, 16);
  ok(index.add(tx, pk_of(first), std::vector<float>{0, 0}));
  ok(index.add(tx, pk_of(same), std::vector<float>{1, 0}));
  EXPECT_EQ(index.ann_meta().entry, 1u);
  EXPECT_EQ(index.ann_meta().max_level, 1);
  ok(index.add(tx, pk_of(higher), std::vector<float>{2, 0}));
  EXPECT_EQ(index.ann_meta().entry, 3u);
  EXPECT_EQ(index.ann_meta().max_level, 2);
  // Node 3 linked itself on levels 0 and 1 and the others link back; level 2 holds only it.
  EXPECT_EQ(stored_list(tx, 3, 1), (std::vector<uint64_t>{2}));
  EXPECT_EQ(stored_list(tx, 2, 1), (std::vector<uint64_t>{1, 3}));
  EXPECT_EQ(stored_list(tx, 3, 2), (std::vector<uint64_t>{}));
}

TYPED_TEST(HnswGraph, SearchWithoutEntryIsEmpty) {
  auto tx = this->begin_write();
  Hnsw index = create(tx, VectorMetric::Euclidean, 16, 200);
  EXPECT_TRUE(ok(index.search(tx, std::vector<float>{1}, 10)).empty());
}

TYPED_TEST(HnswGraph, LostEntryPoint) {
  auto tx = this->begin_write();
  AnnMeta meta = fresh_meta(VectorMetric::Euclidean, 16, 200);
  meta.entry = 5;
  meta.count = 1;
  meta.dim = 1;
  put_meta(tx, meta);
  Hnsw index = open(tx);
  const VuqError lost = VuqError::corruption("vector index 'docs.embedding' lost its entry point");
  EXPECT_EQ(index.search(tx, std::vector<float>{1}, 10).error(), lost);
  EXPECT_EQ(index.add(tx, pk_of(1), std::vector<float>{1}).error(), lost);
}

TYPED_TEST(HnswGraph, MalformedNodeIsNotCached) {
  auto tx = this->begin_write();
  Hnsw index = create(tx, VectorMetric::Euclidean, 16, 200);
  tx.put(nodes_table(kTable, kColumn), be64(1), "bad");
  EXPECT_EQ(index.node(tx, 1).error(), VuqError::corruption("malformed vector index node"));
  put_node(tx, 1, 0, {1.5f});
  EXPECT_EQ(ok(index.node(tx, 1))->vector, std::vector<float>{1.5f});
  // Absences are remembered for the life of the opened index.
  EXPECT_EQ(ok(index.node(tx, 2)), nullptr);
  put_node(tx, 2, 0, {2.5f});
  EXPECT_EQ(ok(index.node(tx, 2)), nullptr);
}

// A line of nodes 1..5 at x = 1..5 on level 0, each linked to its neighbours on the line.
template <StorageWriteTx Tx>
void put_line(Tx& tx) {
  for (uint64_t id = 1; id <= 5; ++id) {
    put_node(tx, id, 0, {static_cast<float>(id)});
    std::vector<uint64_t> list;
    if (id > 1) list.push_back(id - 1);
    if (id < 5) list.push_back(id + 1);
    put_list(tx, id, 0, list);
  }
}

TYPED_TEST(HnswGraph, SearchLayer) {
  auto tx = this->begin_write();
  Hnsw index = create(tx, VectorMetric::Euclidean, 2, 10);
  put_line(tx);
  const std::vector<float> q{4.2f};
  // Greedy with ef 1: from node 1 along the line to node 4.
  std::vector<Cand> found = ok(index.search_layer(
      tx, q, std::vector<Cand>{{1, index.dist(q, std::vector<float>{1})}}, 1, 0));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, 4u);
  // More entries than ef: trimmed to the nearest ef before expanding; results ascending.
  std::vector<Cand> entries;
  for (uint64_t id = 1; id <= 5; ++id) {
    entries.push_back({id, index.dist(q, std::vector<float>{static_cast<float>(id)})});
  }
  found = ok(index.search_layer(tx, q, entries, 3, 0));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].id, 4u);
  EXPECT_EQ(found[1].id, 5u);
  EXPECT_EQ(found[2].id, 3u);
  // A dangling id in a list is skipped.
  put_list(tx, 1, 0, {99, 2});
  found = ok(index.search_layer(tx, q, std::vector<Cand>{{1, index.dist(q, std::vector<float>{1})}},
                                10, 0));
  EXPECT_EQ(found.size(), 5u);
}

TYPED_TEST(HnswGraph, EqualDistancesByAscendingId) {
  auto tx = this->begin_write();
  Hnsw index = create(tx, VectorMetric::Euclidean, 2, 10);
  for (uint64_t id = 1; id <= 4; ++id) put_node(tx, id, 0, {id % 2 == 0 ? 1.0f : -1.0f});
  put_list(tx, 4, 0, {3, 2, 1});
  const std::vector<float> q{0};
  // All four lie at distance 1. Expanding node 4 admits 3 and 2 while W has room; node 1 is then
  // not strictly nearer than W's furthest and stays out.
  std::vector<Cand> found = ok(index.search_layer(tx, q, std::vector<Cand>{{4, 1.0f}}, 3, 0));
  EXPECT_EQ(found, (std::vector<Cand>{{2, 1.0f}, {3, 1.0f}, {4, 1.0f}}));
  // Trimming entries beyond ef evicts the higher ids first.
  const std::vector<Cand> all{{4, 1.0f}, {3, 1.0f}, {2, 1.0f}, {1, 1.0f}};
  found = ok(index.search_layer(tx, q, all, 3, 0));
  EXPECT_EQ(found, (std::vector<Cand>{{1, 1.0f}, {2, 1.0f}, {3, 1.0f}}));
}

TYPED_TEST(HnswGraph, SelectKeepsNoTwoIdenticalVectors) {
  auto tx = this->begin_write();
  Hnsw index = create(tx, VectorMetric::Euclidean, 4, 10);
  put_node(tx, 1, 0, {1, 0});
  put_node(tx, 2, 0, {1, 0});  // a copy of node 1
  put_node(tx, 3, 0, {0, 1});
  put_node(tx, 4, 0, {2, 0});  // behind node 1 as seen from the base
  const std::vector<float> base{0, 0};
  std::vector<Cand> sorted;
  for (uint64_t id : {1, 2, 3, 4, 99}) {
    const Node* n = ok(index.node(tx, id));
    sorted.push_back({id, n ? index.dist(base, n->vector) : 0.5f});
  }
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(ok(index.select(tx, sorted, 4)), (std::vector<uint64_t>{1, 3}));
  EXPECT_EQ(ok(index.select(tx, sorted, 1)), (std::vector<uint64_t>{1}));
  EXPECT_EQ(ok(index.select(tx, sorted, 0)), (std::vector<uint64_t>{}));
}

TYPED_TEST(HnswGraph, Shrink) {
  auto tx = this->begin_write();
  Hnsw index = create(tx, VectorMetric::Euclidean, 2, 10);
  for (uint64_t id = 1; id <= 5; ++id) put_node(tx, id, 0, {static_cast<float>(id)});
  const std::vector<float> base{0};
  // Within the cap (2m = 4 on level 0): the order is kept, absent ids dropped.
  EXPECT_EQ(ok(index.shrink(tx, base, std::vector<uint64_t>{4, 99, 2, 3, 1}, 0)),
            (std::vector<uint64_t>{4, 2, 3, 1}));
  // Beyond the cap (m = 2 on level 1): sorted by distance, then selected; the points on one
  // ray behind node 1 are all rejected.
  EXPECT_EQ(ok(index.shrink(tx, base, std::vector<uint64_t>{4, 2, 3}, 1)),
            (std::vector<uint64_t>{2}));
}

TYPED_TEST(HnswGraph, SearchHonoursEf) {
  auto tx = this->begin_write();
  Hnsw index = create(tx, VectorMetric::Euclidean, 4, 20);
  for (int64_t i = 1; i <= 50; ++i) {
    ok(index.add(tx, pk_of(i), std::vector<float>{static_cast<float>(i), 0}));
  }
  const std::vector<std::string> found = ok(index.search(tx, std::vector<float>{10.1f, 0}, 3));
  EXPECT_EQ(found, (std::vector<std::string>{pk_of(10), pk_of(11), pk_of(9)}));
  EXPECT_EQ(ok(index.search(tx, std::vector<float>{10.1f, 0}, 1)),
            std::vector<std::string>{pk_of(10)});
}

// Level-0 lists grow to 2m through reverse links; lists above level 0 never exceed m.
TYPED_TEST(HnswGraph, ListCaps) {
  auto tx = this->begin_write();
  const uint32_t m = 3;
  Hnsw index = create(tx, VectorMetric::Euclidean, m, 20);
  const auto data = clustered(300, 4, 3, 11);
  for (size_t i = 0; i < data.size(); ++i)
    ok(index.add(tx, pk_of(static_cast<int64_t>(i)), data[i]));
  size_t longest0 = 0;
  for (const KeyValue& kv : tree(tx, links_table(kTable, kColumn))) {
    const uint8_t level = static_cast<uint8_t>(kv.key[8]);
    const size_t n = decode_links(kv.value).size();
    EXPECT_LE(n, level == 0 ? 2 * m : m);
    if (level == 0) longest0 = std::max(longest0, n);
  }
  EXPECT_GT(longest0, m);
}

// The same rows give the same bytes: every tree and the metadata.
TYPED_TEST(HnswGraph, BuildIsDeterministic) {
  const auto data = clustered(400, 8, 5, 3);
  auto build = [&](auto& backend) {
    auto tx = ok(backend.begin_write());
    Hnsw index = create(tx, VectorMetric::Cosine, 6, 30);
    for (size_t i = 0; i < data.size(); ++i) {
      ok(index.add(tx, pk_of(static_cast<int64_t>(i * 7 % 400)), data[i]));
    }
    index.save(tx);
    std::vector<std::vector<KeyValue>> trees;
    for (std::string_view name : {kMetaTree, nodes_table(kTable, kColumn),
                                  links_table(kTable, kColumn), pks_table(kTable, kColumn)}) {
      trees.push_back(tree(tx, name));
    }
    return trees;
  };
  TypeParam other_engine;
  auto other = other_engine.open();
  const auto first = build(*this->backend_);
  EXPECT_EQ(first, build(*other));
  EXPECT_EQ(first[3].size(), 400u);
}

// Deferred writes leave the transaction as immediate ones do, through insertions, removals that
// repair lists and move the entry point (by a scan of the node tree, too) and re-insertions.
TYPED_TEST(HnswGraph, DeferredWritesStoreWhatImmediateWritesStore) {
  const auto data = clustered(240, 5, 4, 8);
  auto build = [&](auto& backend, bool deferred) {
    auto tx = ok(backend.begin_write());
    Hnsw index = create(tx, VectorMetric::Euclidean, 3, 12);
    if (deferred) index.defer_writes();
    for (size_t i = 0; i < data.size(); ++i) {
      ok(index.add(tx, pk_of(static_cast<int64_t>(i)), data[i]));
    }
    // Most rows go, the entry point among them again and again; a few come back.
    for (size_t i = 0; i < data.size(); ++i) {
      if (i % 8 != 3) ok(index.remove(tx, pk_of(static_cast<int64_t>(i))));
      if (i % 16 == 0) ok(index.add(tx, pk_of(static_cast<int64_t>(i + 1000)), data[i]));
    }
    // An entry point whose lists name nobody: its removal scans the node tree for the next one.
    for (int round = 0; round < 3; ++round) {
      const uint64_t entry = index.ann_meta().entry.value();
      const Node* entry_node = ok(index.node(tx, entry));
      const std::string pk = entry_node->pk;
      for (int l = 0; l <= entry_node->level; ++l) {
        index.put_links(tx, entry, static_cast<uint8_t>(l), {});
      }
      ok(index.remove(tx, pk));
    }
    if (deferred) index.write_deferred(tx);
    index.save(tx);
    std::vector<std::vector<KeyValue>> trees;
    for (std::string_view name : {kMetaTree, nodes_table(kTable, kColumn),
                                  links_table(kTable, kColumn), pks_table(kTable, kColumn)}) {
      trees.push_back(tree(tx, name));
    }
    return trees;
  };
  TypeParam other_engine;
  auto other = other_engine.open();
  const auto immediate = build(*this->backend_, false);
  EXPECT_EQ(build(*other, true), immediate);
  EXPECT_GT(immediate[1].size(), 10u);
}

}  // namespace
}  // namespace vuqra::ann::testing_hnsw
