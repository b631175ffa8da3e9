// Counting from keys: when the access path planned for a filter answers the whole filter exactly,
// each key it reads (a primary key of the table's tree, a live entry of an index tree) stands for
// one matching row, so the keys are counted and no row is decoded. count_keys_in reads keys
// alone; the count of the table's own keys (count.h) still checks each record it passes.
// Thread-safety: exact_key_count is pure; count_keys_in runs on the thread holding its
// transaction.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/relational/query/plan.h"
#include "core/relational/rows/expr.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra {

// The keys of one tree that stand one for one for the rows a filter matches: the keys of each
// range, and the point keys that are present. Index entries stand for their rows where they are
// live (see LiveRanges); the table's keys are its rows.
struct KeyCount {
  std::string_view tree;  // interned, as the schema's tree names are
  bool of_index = false;  // entries of an index tree, not keys of the table's tree
  std::string_view column;  // the indexed column, a view of the schema's name; of_index only
  std::vector<std::pair<Bound, Bound>> ranges;
  std::vector<std::string> points;
};

// The keys to count for `filter`, planned as `access`, when the path answers the filter exactly;
// nullopt when a row the path reads could still fail the filter. Exact means: the filter's
// conjuncts are all ones the path is built from, on the path's column, with values of the
// column's own kind (which order as their sortable keys do, and never match Null or absent,
// which no index holds): one equality or IN list (Keys, IndexKeys), one prefix (IndexPrefix), or
// only ordering comparisons (PkRange, IndexRange) whose key range is not wider than the values'.
std::optional<KeyCount> exact_key_count(const TableSchema& schema, std::span<const Expr> filter,
                                        const Access& access);

// How many keys of `keys` the transaction holds.
template <StorageReadTx Tx>
Result<uint64_t> count_keys_in(Tx& tx, const KeyCount& keys);

// Calls `batch(std::span<const KeyValueView>) -> Status` with the pairs of `keys`' ranges, a
// run at a time; a failing call stops the walk.
template <StorageReadTx Tx, typename Batch>
Status for_each_range_batch(Tx& tx, const KeyCount& keys, Batch&& batch);

// ---- Implementation ------------------------------------------------------------------------

template <StorageReadTx Tx>
Result<uint64_t> count_keys_in(Tx& tx, const KeyCount& keys) {
  uint64_t count = 0;
  for (const std::string& key : keys.points) {
    VUQ_ASSIGN_OR_RETURN(const bool found,
                         visit_point(tx, keys.tree, key, [](std::string_view) {}));
    if (found) ++count;
  }
  VUQ_TRY(for_each_range_batch(tx, keys, [&](std::span<const KeyValueView> run) -> Status {
    count += run.size();
    return ok_status();
  }));
  return count;
}

template <StorageReadTx Tx, typename Batch>
Status for_each_range_batch(Tx& tx, const KeyCount& keys, Batch&& batch) {
  std::array<KeyValueView, 256> pairs;
  for (const auto& [lower, upper] : keys.ranges) {
    auto cursor = tx.scan(keys.tree, lower, upper);
    while (true) {
      VUQ_ASSIGN_OR_RETURN(const size_t n, take_pairs(cursor, std::span(pairs)));
      if (n == 0) break;
      VUQ_TRY(batch(std::span<const KeyValueView>(pairs.data(), n)));
    }
  }
  return ok_status();
}

}  // namespace vuqra
