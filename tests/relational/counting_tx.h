// A read transaction that forwards to another and counts what it hands out, per tree, so that
// tests can tell how many rows or index entries an operation read.
// Thread-safety: test code, one thread.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/storage.h"

namespace vuqra::testing_tables {

// A read transaction that counts the pairs it hands out, per tree: point reads that find a value
// and every pair its cursors lend. A cursor keeps counting into its tree's count while others are
// started (the counts never move).
template <StorageReadTx Tx>
class CountingTx {
 public:
  explicit CountingTx(Tx tx) : tx_(std::move(tx)) {}

  template <typename Inner>
  class Cursor : public CursorRange<Cursor<Inner>> {
   public:
    Cursor(Inner inner, uint64_t* count) : inner_(std::move(inner)), count_(count) {}
    std::optional<ScanItem> next() {
      std::optional<ScanItem> item = inner_.next();
      if (item) ++*count_;
      return item;
    }

   private:
    Inner inner_;
    uint64_t* count_;
  };

  Result<std::optional<std::string>> get(std::string_view tree, std::string_view key) {
    Result<std::optional<std::string>> value = tx_.get(tree, key);
    if (value.ok() && value->has_value()) ++reads(tree);
    return value;
  }
  auto scan(std::string_view tree, const Bound& lower, const Bound& upper) {
    auto inner = tx_.scan(tree, lower, upper);
    return Cursor<decltype(inner)>(std::move(inner), &reads(tree));
  }
  auto scan_reverse(std::string_view tree, const Bound& lower, const Bound& upper) {
    auto inner = tx_.scan_reverse(tree, lower, upper);
    return Cursor<decltype(inner)>(std::move(inner), &reads(tree));
  }
  Result<std::vector<KeyValue>> range(std::string_view tree, const Bound& lower,
                                      const Bound& upper) {
    return collect_scan(scan(tree, lower, upper));
  }

  std::optional<TreeVersion> tree_version(std::string_view tree) const requires
      StorageTreeVersions<Tx> {
    return tx_.tree_version(tree);
  }

  std::optional<std::vector<std::string>> changed_keys(std::string_view tree,
                                                       uint64_t since) const
    requires StorageChangedKeys<Tx>
  {
    return tx_.changed_keys(tree, since);
  }

  uint64_t& reads(std::string_view tree) {
    for (auto& [name, n] : counts_) {
      if (name == tree) return n;
    }
    return counts_.emplace_back(std::string(tree), 0).second;
  }

 private:
  Tx tx_;
  std::deque<std::pair<std::string, uint64_t>> counts_;
};

}  // namespace vuqra::testing_tables
