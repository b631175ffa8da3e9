// DbStats: the logical statistics of a database (rows per registered table, graph nodes and
// edges), all counted on one snapshot by scanning; nothing is decoded but the catalog.
// Thread-safety: stats_in runs on the thread holding the transaction and takes no lock; db_stats
// may run on any thread, beside writers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.h"
#include "core/keyspace.h"
#include "core/relational/schema/catalog.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra {

struct DbStats {
  std::vector<std::pair<std::string, uint64_t>> tables;  // (name, rows) in catalog (byte) order
  uint64_t nodes = 0;
  uint64_t edges = 0;

  friend bool operator==(const DbStats&, const DbStats&) = default;
};

// The number of pairs in a tree; the first scan error is the result.
template <StorageReadTx Tx>
Result<uint64_t> count_tree_in(Tx& tx, std::string_view tree) {
  auto cursor = tx.scan(tree, Unbounded{}, Unbounded{});
  uint64_t count = 0;
  while (std::optional<ScanItem> item = cursor.next()) {
    if (!item->ok()) return std::move(*item).error();
    ++count;
  }
  return count;
}

// The statistics as `tx` sees them. Tables without a catalog entry are not listed.
template <StorageReadTx Tx>
Result<DbStats> stats_in(Tx& tx) {
  DbStats stats;
  VUQ_ASSIGN_OR_RETURN(stats.nodes, count_tree_in(tx, kNodesTree));
  VUQ_ASSIGN_OR_RETURN(stats.edges, count_tree_in(tx, kEdgesTree));
  VUQ_ASSIGN_OR_RETURN(std::vector<TableSchema> schemas, list_schemas_in(tx));
  stats.tables.reserve(schemas.size());
  for (const TableSchema& schema : schemas) {
    VUQ_ASSIGN_OR_RETURN(const uint64_t rows, count_tree_in(tx, schema.name()));
    stats.tables.emplace_back(schema.name(), rows);
  }
  return stats;
}

// Row counts of every registered table and the graph's node and edge counts, all read on one
// snapshot of the last commit.
template <StorageBackend Backend>
Result<DbStats> db_stats(const Db<Backend>& db) {
  return db.read_tx([](typename Db<Backend>::ReadTx& tx) { return stats_in(tx); });
}

}  // namespace vuqra
