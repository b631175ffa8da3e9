// The life of a table's vector indexes: creation with backfill from the stored rows, drop and
// listing. Each runs inside the caller's storage transaction and leaves the decision to commit or
// discard to it. Thread-safety: runs on the thread holding the transaction.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/relational/ann/ann_meta.h"
#include "core/relational/ann/hnsw.h"
#include "core/relational/ann/registry.h"
#include "core/relational/ann/vector_index_info.h"
#include "core/relational/ann/vector_metric.h"
#include "core/relational/ann/vector_of.h"
#include "core/relational/query/query.h"
#include "core/relational/rows/row_reader.h"
#include "core/relational/schema/catalog.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::ann {

inline constexpr uint64_t kMinM = 2;
inline constexpr uint64_t kMaxM = 1024;
inline constexpr std::string_view kBadIndexParameters =
    "a vector index needs 2 <= m <= 1024 and ef_construction >= 1";

// Creates the index over table.column and fills it from the stored rows in primary-key order;
// false (and nothing changed) when the column already has one. The first vector fixes the
// dimension: a later row of another length fails the creation.
template <StorageWriteTx Tx>
Result<bool> create_in(Tx& tx, std::string_view table, std::string_view column, uint64_t m,
                       uint64_t ef_construction, VectorMetric metric);

// Removes the index and all its data; false when the column has none.
template <StorageWriteTx Tx>
Result<bool> drop_in(Tx& tx, std::string_view table, std::string_view column) {
  VUQ_ASSIGN_OR_RETURN(std::vector<std::string> columns, columns_in(tx, table));
  const auto it = std::find(columns.begin(), columns.end(), column);
  if (it == columns.end()) return false;
  columns.erase(it);
  VUQ_TRY(drop_data(tx, table, column));
  VUQ_TRY(save_columns(tx, table, columns));
  return true;
}

// The table's indexes in registry order; a registered column without metadata is left out.
template <StorageReadTx Tx>
Result<std::vector<VectorIndexInfo>> list_in(Tx& tx, std::string_view table) {
  VUQ_ASSIGN_OR_RETURN(std::vector<std::string> columns, columns_in(tx, table));
  std::vector<VectorIndexInfo> out;
  for (std::string& column : columns) {
    VUQ_ASSIGN_OR_RETURN(std::optional<Hnsw> index, Hnsw::load(tx, table, column));
    if (!index) continue;
    const AnnMeta& meta = index->ann_meta();
    VectorIndexInfo info;
    info.column = std::move(column);
    info.metric = index->vector_metric();
    info.m = meta.m;
    info.ef_construction = meta.ef_construction;
    if (meta.count > 0) info.dimensions = meta.dim;
    info.vectors = meta.count;
    out.push_back(std::move(info));
  }
  return out;
}

// ---- Implementation ------------------------------------------------------------------------

namespace lifecycle_detail {

// One row's vector as the backfill collected it, under the row's pk key.
struct PendingVector {
  std::string pk;
  std::vector<float> vector;
};

// The vectors of the column in primary-key order. Rows are read in place and only the column is
// decoded, so the backfill holds the vectors once, as floats, beside the index it builds.
template <StorageReadTx Tx>
Result<std::vector<PendingVector>> stored_vectors(Tx& tx, const TableSchema& schema,
                                                  std::string_view column) {
  const std::string_view names[] = {column};
  RowReader reader(schema, names);
  std::vector<PendingVector> out;
  auto cursor = tx.scan(schema.tree_name(), Bound(Unbounded{}), Bound(Unbounded{}));
  while (std::optional<ScanItem> item = cursor.next()) {
    if (!item->ok()) return std::move(*item).error();
    VUQ_TRY(reader.load((*item)->key, (*item)->value));
    const auto found = reader.row().values.find(column);
    if (found == reader.row().values.end()) continue;
    std::optional<std::vector<float>> vector = vector_of(found->second);
    if (!vector) continue;
    out.push_back(PendingVector{std::string((*item)->key), std::move(*vector)});
  }
  return out;
}

}  // namespace lifecycle_detail

template <StorageWriteTx Tx>
Result<bool> create_in(Tx& tx, std::string_view table, std::string_view column, uint64_t m,
                       uint64_t ef_construction, VectorMetric metric) {
  VUQ_ASSIGN_OR_RETURN(TableSchema schema, require_schema_in(tx, table));
  if (schema.column(column) == nullptr) return unknown_column(schema, column);
  if (!is_vector_column(schema, column)) {
    return VuqError::schema_mismatch(
        schema.name(),
        fmt::format("vector indexes need a non-key List or Bytes column; '{}' isn't one", column));
  }
  if (m < kMinM || m > kMaxM || ef_construction < 1) {
    return VuqError::invalid_query(std::string(kBadIndexParameters));
  }
  VUQ_ASSIGN_OR_RETURN(std::vector<std::string> columns, columns_in(tx, table));
  if (std::find(columns.begin(), columns.end(), column) != columns.end()) return false;
  VUQ_TRY(drop_data(tx, table, column));
  columns.emplace_back(column);
  VUQ_TRY(save_columns(tx, table, columns));

  AnnMeta meta;
  meta.metric = static_cast<uint8_t>(metric);
  meta.m = static_cast<uint32_t>(m);
  meta.ef_construction = static_cast<uint32_t>(
      std::min<uint64_t>(ef_construction, std::numeric_limits<uint32_t>::max()));
  tx.put(kMetaTree, meta_key(table, column), encode_ann_meta(meta));
  VUQ_ASSIGN_OR_RETURN(std::optional<Hnsw> index, Hnsw::load(tx, table, column));
  if (!index) {
    return VuqError::corruption(fmt::format("vector index '{}.{}' has no metadata", table, column));
  }

  VUQ_ASSIGN_OR_RETURN(std::vector<lifecycle_detail::PendingVector> pending,
                       lifecycle_detail::stored_vectors(tx, schema, column));
  // Node records and changed neighbour lists are written once each, at the end.
  index->defer_writes();
  Status added = ok_status();
  for (lifecycle_detail::PendingVector& p : pending) {
    added = index->add(tx, p.pk, p.vector);
    if (!added.ok()) break;
    // Each vector is released once the index holds its own copy.
    std::vector<float>().swap(p.vector);
  }
  index->write_deferred(tx);
  VUQ_TRY(added);
  index->save(tx);
  return true;
}

}  // namespace vuqra::ann
