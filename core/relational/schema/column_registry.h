// A search-index registry: the list of a table's indexed column names under one "meta" key, in
// creation order. Full-text and vector indexes each keep one per table, in the same stored form
// (u64 count, then each name as u64 length and bytes); an empty list is never stored.
// Thread-safety: runs on the thread holding the transaction.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/relational/schema/keys.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra {

std::string encode_column_registry(const std::vector<std::string>& columns);
// Bytes after the list are ignored; a list that cannot be read is an Encoding error.
Result<std::vector<std::string>> decode_column_registry(std::string_view bytes);

// The list stored under `key` in "meta"; an absent key is the empty list.
template <StorageReadTx Tx>
Result<std::vector<std::string>> read_column_registry(Tx& tx, std::string_view key) {
  VUQ_ASSIGN_OR_RETURN(std::optional<std::string> stored, tx.get(kMetaTree, key));
  if (!stored) return std::vector<std::string>();
  return decode_column_registry(*stored);
}

// Stores the list under `key`, or deletes the key when the list is empty.
template <StorageWriteTx Tx>
Status save_column_registry(Tx& tx, std::string_view key, const std::vector<std::string>& columns) {
  if (columns.empty()) {
    tx.del(kMetaTree, std::string(key));
  } else {
    tx.put(kMetaTree, std::string(key), encode_column_registry(columns));
  }
  return ok_status();
}

// Splits the registry under `key` by `stays(column)`. When a column goes, `drop(column)` removes
// its data, for each such column in registry order, and the list of the staying ones is saved.
// When every column stays nothing is written.
template <StorageWriteTx Tx, typename Stays, typename Drop>
Status prune_column_registry(Tx& tx, std::string_view key, Stays&& stays, Drop&& drop) {
  VUQ_ASSIGN_OR_RETURN(std::vector<std::string> columns, read_column_registry(tx, key));
  std::vector<std::string> staying;
  std::vector<std::string> gone;
  for (std::string& column : columns) {
    (stays(column) ? staying : gone).push_back(std::move(column));
  }
  if (gone.empty()) return ok_status();
  for (const std::string& column : gone) {
    VUQ_TRY(drop(column));
  }
  return save_column_registry(tx, key, staying);
}

}  // namespace vuqra
