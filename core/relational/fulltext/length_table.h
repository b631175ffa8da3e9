// LengthTable: every document length of one full-text index, decoded once from one version of its
// length tree into sorted flat arrays (key bytes back to back, their offsets, the lengths), and
// TableLengthReader, the LengthReader over one. A missing or malformed stored length reads as the
// average length, as from storage. Thread-safety: a table is immutable once built and may be read
// from any thread; a reader serves one search on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/relational/fulltext/fulltext_index.h"
#include "core/relational/fulltext/length_reader.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::fulltext {

// The first index in [from, to) for which `below(index)` is false, where it is true for a prefix
// of the range and false for the rest.
template <typename Below>
size_t partition_index(size_t from, size_t to, Below&& below) {
  while (from < to) {
    const size_t mid = from + (to - from) / 2;
    if (below(mid)) {
      from = mid + 1;
    } else {
      to = mid;
    }
  }
  return from;
}

class LengthTable {
 public:
  static constexpr size_t npos = std::numeric_limits<size_t>::max();

  size_t size() const { return lengths_.size(); }
  size_t bytes() const {
    return keys_.size() + offsets_.size() * sizeof(uint32_t) + lengths_.size() * sizeof(double);
  }
  std::string_view key_at(size_t i) const {
    return std::string_view(keys_).substr(offsets_[i], offsets_[i + 1] - offsets_[i]);
  }
  // Hints that key_at(i) is read soon: its offset, then (once the offset is at hand) its bytes.
  void prefetch_offset(size_t i) const { __builtin_prefetch(&offsets_[i]); }
  void prefetch_key(size_t i) const { __builtin_prefetch(keys_.data() + offsets_[i]); }
  // The length stored at `i`, or `avgdl` when what is stored there does not decode.
  double length_at(size_t i, double avgdl) const {
    return lengths_[i] == kMalformed ? avgdl : lengths_[i];
  }
  // The count stored at `i`, or none when what is stored there does not decode.
  std::optional<uint32_t> count_at(size_t i) const {
    if (lengths_[i] == kMalformed) return std::nullopt;
    return static_cast<uint32_t>(lengths_[i]);
  }
  // The first index in [from, size()) whose key is not below `key`.
  size_t lower_bound(std::string_view key, size_t from, size_t to) const;

  // Appends one entry; keys come in ascending order. False when the table would pass `budget`
  // bytes or its offsets would overflow.
  bool append(std::string_view key, std::string_view value, size_t budget);

 private:
  // Never a decoded length: those are whole numbers of at least 0.
  static constexpr double kMalformed = -1.0;

  std::string keys_;
  std::vector<uint32_t> offsets_{0};
  std::vector<double> lengths_;
};

// Reads the whole length tree `tree` into a table: null when it passes `budget` bytes; a storage
// error is returned.
template <StorageReadTx Tx>
Result<std::unique_ptr<LengthTable>> read_length_table(Tx& tx, std::string_view tree,
                                                       size_t budget) {
  auto table = std::make_unique<LengthTable>();
  for (ScanItem& item : tx.scan(tree, Bound(Unbounded{}), Bound(Unbounded{}))) {
    if (!item.ok()) return std::move(item).error();
    if (!table->append(item->key, item->value, budget)) return std::unique_ptr<LengthTable>();
  }
  return table;
}

// The lengths of one search read from a table: an ascending run is merged with the table's keys
// (galloping ahead from the last key found), a point read is a binary search.
class TableLengthReader final : public LengthReader {
 public:
  TableLengthReader(std::shared_ptr<const LengthTable> table, double avgdl)
      : table_(std::move(table)), avgdl_(avgdl) {}

  void start_run(size_t) override {
    at_ = 0;
    last_.clear();
  }
  Result<double> next(std::string_view key) override;
  Result<double> lookup(std::string_view key) override;

 private:
  double length_if(size_t i, std::string_view key) const {
    return i < table_->size() && table_->key_at(i) == key ? table_->length_at(i, avgdl_) : avgdl_;
  }

  std::shared_ptr<const LengthTable> table_;
  double avgdl_;
  size_t at_ = 0;     // no key of the run so far lies below the table's key at at_
  std::string last_;  // the last key of the run
};

}  // namespace vuqra::fulltext
