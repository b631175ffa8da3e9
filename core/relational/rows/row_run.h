// RowRun: the stored pairs of a bulk write's rows (primary key's sortable bytes, encoded row)
// gathered in input order, then ordered by key once, so the rows are checked against the stored
// tree in one merged pass and handed to the engine as one sorted run.
// Thread-safety: none; one run belongs to one bulk write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/huge_page_array.h"
#include "core/huge_pages.h"
#include "core/relational/rows/run_slices.h"
#include "core/storage.h"

namespace vuqra {

class RowRun {
 public:
  // Room for `rows` rows; their bytes are kept in blocks, taken as they fill.
  void reserve(size_t rows);

  // Adds the next row in input order (its position is the number of rows added before it).
  void add(std::string_view key, std::string_view encoded);

  size_t size() const { return rows_.size(); }

  // Orders the rows by key, rows with equal keys in input order. Whether they came in that order.
  bool sort();

  // After sort: whether two rows share a key.
  bool repeats() const;

  // After sort: the i-th row in key order, its key and its input position.
  std::string_view key(size_t i) const { return key_of(rows_[i]); }
  size_t position(size_t i) const { return rows_[i].position; }

  // After sort, without repeats: puts the pair of every row whose position is below `end` into
  // `tree` as one sorted run.
  template <StorageWriteTx Tx>
  void write(Tx& tx, std::string_view tree, size_t end) const {
    put_run_in_slices(tx, tree, rows_.size(), [&](size_t i) -> std::optional<KeyValueView> {
      const Entry& row = rows_[i];
      if (row.position >= end) return std::nullopt;
      return KeyValueView{key_of(row), std::string_view(row.at + row.key_bytes, row.value_bytes)};
    });
  }

 private:
  struct Entry {
    const char* at;  // the key; the encoded row follows it
    uint64_t position;
    uint32_t key_bytes;
    uint32_t value_bytes;
  };
  static std::string_view key_of(const Entry& row) {
    return std::string_view(row.at, row.key_bytes);
  }

  // Room for `bytes` more in the current block, taking a fresh one when it is short. Blocks
  // never move: a run of 100k rows is neither copied on regrowth nor held twice while it grows.
  char* room(size_t bytes);

  std::vector<HugePageArray<char>> blocks_;
  char* free_ = nullptr;  // the unused tail of the last block
  size_t free_bytes_ = 0;
  std::vector<Entry, HugePageAllocator<Entry>> rows_;
};

}  // namespace vuqra
