// IndexRun: the entries of one secondary index gathered from a list of rows, sorted once and
// written in key order, so a build over stored rows costs one sort instead of a tree walk per
// row, and a UNIQUE test one pass over the sorted run instead of a set of every key met.
// Thread-safety: none; one run belongs to one build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage.h"

namespace vuqra {

class IndexRun {
 public:
  void reserve(size_t entries, size_t key_bytes);

  // Adds the entry of the row at input position `position` (positions grow with each call):
  // the sortable key of its value, then that of its primary key.
  void add(std::string_view value_key, std::string_view pk_key, size_t position);

  // Orders the entries by value key, then input position: for rows given in primary-key order
  // that is the entries' key order.
  void sort();

  // After sort: the input position of the first row, in input order, whose value key an earlier
  // row already holds; what a row-by-row test would stop at.
  std::optional<size_t> first_repeat() const;

  // After sort: whether some entry holds `value_key`.
  bool holds(std::string_view value_key) const;

  // After sort: puts every entry, with an empty value, into `tree` in run order.
  template <StorageWriteTx Tx>
  void write(Tx& tx, std::string_view tree) const {
    for (const Entry& entry : entries_) {
      tx.put(tree, std::string(bytes_.data() + entry.offset, entry.value_bytes + entry.pk_bytes),
             std::string());
    }
  }

 private:
  struct Entry {
    uint64_t head;         // the value key's first 8 bytes, big-endian, zero-padded
    uint64_t offset;       // of the entry's key in bytes_
    uint64_t position;     // of its row in the input
    uint32_t value_bytes;  // the value key's length; the primary key's bytes follow
    uint32_t pk_bytes;
  };

  std::string_view value_of(const Entry& entry) const {
    return std::string_view(bytes_).substr(entry.offset, entry.value_bytes);
  }

  std::string bytes_;  // every entry's key, one after another
  std::vector<Entry> entries_;
};

}  // namespace vuqra
