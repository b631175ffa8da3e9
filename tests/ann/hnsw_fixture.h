// Helpers of the vector index tests: a fresh engine per test, an index "docs.embedding" written
// straight into "meta", hand-built graphs (node records, pk map entries, neighbour lists), pk keys
// of a chosen level, and clustered test vectors. Thread-safety: test code, one thread.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/big_endian.h"
#include "core/relational/ann/ann_meta.h"
#include "core/relational/ann/hnsw.h"
#include "core/relational/ann/level.h"
#include "core/relational/ann/node_codec.h"
#include "core/relational/ann/registry.h"
#include "core/relational/schema/keys.h"
#include "core/sortable_key.h"
#include "core/value.h"
#include "tests/storage_conformance/engines.h"

namespace vuqra::ann {
// Found by argument-dependent lookup when a test prints a Cand.
inline void PrintTo(const Cand& c, std::ostream* out) {
  *out << "(" << c.id << ", " << c.dist << ")";
}
}  // namespace vuqra::ann

namespace vuqra::ann::testing_hnsw {

using testing_engines::ok;

inline constexpr std::string_view kTable = "docs";
inline constexpr std::string_view kColumn = "embedding";

inline std::string pk_of(int64_t i) { return sortable_encode(PropValue(i)).value(); }

// The first Int key from `from` upward whose level at m is `level`.
inline int64_t key_at_level(uint8_t level, uint32_t m, int64_t from = 1) {
  while (level_for(pk_of(from), m) != level) ++from;
  return from;
}

template <typename Engine>
class HnswTest : public ::testing::Test {
 protected:
  using Backend = typename Engine::Backend;
  using WriteTx = typename Backend::WriteTx;
  using ReadTx = typename Backend::ReadTx;

  WriteTx begin_write() { return ok(backend_->begin_write()); }
  ReadTx begin_read() { return ok(backend_->begin_read()); }

  Engine engine_;
  std::shared_ptr<Backend> backend_ = engine_.open();
};

template <StorageWriteTx Tx>
void put_meta(Tx& tx, const AnnMeta& meta) {
  tx.put(kMetaTree, meta_key(kTable, kColumn), encode_ann_meta(meta));
}

inline AnnMeta fresh_meta(VectorMetric metric, uint32_t m, uint32_t ef_construction) {
  AnnMeta meta;
  meta.metric = static_cast<uint8_t>(metric);
  meta.m = m;
  meta.ef_construction = ef_construction;
  return meta;
}

template <StorageReadTx Tx>
Hnsw open(Tx& tx) {
  std::optional<Hnsw> index = ok(Hnsw::load(tx, kTable, kColumn));
  if (!index) throw std::runtime_error("no index");
  return std::move(*index);
}

template <StorageWriteTx Tx>
Hnsw create(Tx& tx, VectorMetric metric, uint32_t m, uint32_t ef_construction) {
  put_meta(tx, fresh_meta(metric, m, ef_construction));
  return open(tx);
}

// A hand-built node: its record and its pk map entry, pk "n{id}".
template <StorageWriteTx Tx>
void put_node(Tx& tx, uint64_t id, uint8_t level, std::vector<float> vector) {
  const std::string pk = fmt::format("n{}", id);
  tx.put(nodes_table(kTable, kColumn), be64(id), encode_node(level, pk, vector));
  tx.put(pks_table(kTable, kColumn), pk, be64(id));
}

template <StorageWriteTx Tx>
void put_list(Tx& tx, uint64_t id, uint8_t level, std::vector<uint64_t> ids) {
  tx.put(links_table(kTable, kColumn), link_key(id, level), encode_links(ids));
}

template <StorageReadTx Tx>
std::vector<uint64_t> stored_list(Tx& tx, uint64_t id, uint8_t level) {
  std::optional<std::string> v = ok(tx.get(links_table(kTable, kColumn), link_key(id, level)));
  return v ? decode_links(*v) : std::vector<uint64_t>();
}

template <StorageReadTx Tx>
std::vector<KeyValue> tree(Tx& tx, std::string_view name) {
  return ok(tx.range(name, Bound(Unbounded{}), Bound(Unbounded{})));
}

// `count` vectors of `dim` components around `clusters` random centres.
inline std::vector<std::vector<float>> clustered(size_t count, size_t dim, size_t clusters,
                                                 uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0, 1);
  std::vector<std::vector<float>> centres(clusters, std::vector<float>(dim));
  for (auto& c : centres) {
    for (float& x : c) x = 3 * normal(rng);
  }
  std::vector<std::vector<float>> out(count, std::vector<float>(dim));
  for (size_t i = 0; i < count; ++i) {
    const auto& c = centres[i % clusters];
    for (size_t k = 0; k < dim; ++k) out[i][k] = c[k] + normal(rng);
  }
  return out;
}

}  // namespace vuqra::ann::testing_hnsw
