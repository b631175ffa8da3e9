// RunWriter: writes pairs whose keys ascend strictly to one tree in slices of about a mebibyte,
// each taken by the engine as one sorted run where it can (placed straight into the tree by the
// in-memory engine), so that a bulk build's records and lists reach the tree once instead of
// waiting in a write buffer, a second copy of everything, until the commit. A delete first writes
// the slice before it. Thread-safety: a single-owner object.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/place_sorted_run.h"
#include "core/storage.h"

namespace vuqra::ann {

template <StorageWriteTx Tx>
class RunWriter {
 public:
  // `tree` must outlive the writes (a tree name of the index).
  RunWriter(Tx& tx, std::string_view tree) : tx_(tx), tree_(tree) {}
  RunWriter(const RunWriter&) = delete;
  RunWriter& operator=(const RunWriter&) = delete;

  // `key` is greater than every key written through this writer before.
  void put(std::string_view key, std::string_view value) {
    pairs_.push_back(Pair{bytes_.size(), key.size(), value.size()});
    bytes_.append(key);
    bytes_.append(value);
    if (bytes_.size() >= kSliceBytes) flush();
  }
  void del(std::string key) {
    flush();
    tx_.del(tree_, std::move(key));
  }
  // Writes what is held. Call it before the tree is read again, and at the end.
  void flush() {
    if (pairs_.empty()) return;
    views_.clear();
    for (const Pair& p : pairs_) {
      const std::string_view at = std::string_view(bytes_).substr(p.at);
      views_.push_back(KeyValueView{at.substr(0, p.key_size), at.substr(p.key_size, p.value_size)});
    }
    place_sorted_run(tx_, tree_, std::span<const KeyValueView>(views_));
    pairs_.clear();
    bytes_.clear();
  }

 private:
  static constexpr size_t kSliceBytes = size_t{1} << 20;
  struct Pair {
    size_t at;
    size_t key_size;
    size_t value_size;
  };
  Tx& tx_;
  std::string_view tree_;
  std::string bytes_;
  std::vector<Pair> pairs_;
  std::vector<KeyValueView> views_;
};

}  // namespace vuqra::ann
