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

#include "core/huge_pages.h"
#include "core/relational/rows/run_slices.h"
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
  // Orders the entries by their whole keys (value key, then primary key), whatever order the
  // rows came in; no two entries may share a whole key. In place: no buffer beside the run.
  // `added_in_key_order`: the rows came in primary-key order, so that equal values are settled
  // by input position, without reading the keys.
  void sort_by_key(bool added_in_key_order);

  // After sort: the input position of the first row, in input order, whose value key an earlier
  // row already holds; what a row-by-row test would stop at. After sort_by_key: some row whose
  // value key another row holds, when there is one.
  std::optional<size_t> first_repeat() const;

  // After sort: whether some entry holds `value_key`.
  bool holds(std::string_view value_key) const;

  size_t size() const { return entries_.size(); }
  // The i-th entry in run order: its value key, its whole key, its row's input position.
  std::string_view value_key(size_t i) const { return value_of(entries_[i]); }
  std::string_view key(size_t i) const {
    const Entry& entry = entries_[i];
    return std::string_view(bytes_).substr(entry.offset, entry.value_bytes + entry.pk_bytes);
  }
  size_t position(size_t i) const { return entries_[i].position; }

  // After sort_by_key, or after sort with rows added in primary-key order (either way run order
  // is key order and no key repeats): puts every entry of a row whose position is below `end`,
  // with an empty value, into `tree` as one sorted run.
  template <StorageWriteTx Tx>
  void write(Tx& tx, std::string_view tree, size_t end = SIZE_MAX) const {
    put_run_in_slices(tx, tree, entries_.size(), [&](size_t i) -> std::optional<KeyValueView> {
      if (entries_[i].position >= end) return std::nullopt;
      return KeyValueView{key(i), {}};
    });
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

  // Fresh memory filled front to back, once per build or bulk write: on huge pages when large.
  std::basic_string<char, std::char_traits<char>, HugePageAllocator<char>> bytes_;  // every key
  std::vector<Entry, HugePageAllocator<Entry>> entries_;
};

}  // namespace vuqra
