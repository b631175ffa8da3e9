// CommitHistory: which keys each of a store's last commits wrote to each tree, and the tree's
// version before and after. Whatever a reader derived from one version of a tree (a cache keyed
// on TreeVersion) can then be brought up to a later version by reading only the keys written in
// between, instead of the whole tree again. The history is bounded: a commit that writes many
// keys to a tree is kept as "too many", and the oldest records go first.
// Thread-safety: every member may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vuqra {

class CommitHistory {
 public:
  // A commit writing more keys than this to one tree is kept without them.
  static constexpr size_t kMaxKeysPerTree = 1024;
  // What the records keep together, at most.
  static constexpr size_t kMaxKeys = 16 * 1024;
  static constexpr size_t kMaxRecords = 256;

  // What one commit did to one tree: its version before (0: never written since the store was
  // opened, or absent) and after, and the keys it put or deleted (nullopt: too many).
  struct TreeWrite {
    std::string tree;
    uint64_t before = 0;
    uint64_t after = 0;
    std::optional<std::vector<std::string>> keys;
  };

  // Collects the keys one commit writes to one tree, giving up past kMaxKeysPerTree.
  class KeyCollector {
   public:
    void add(std::string_view key) {
      if (too_many_) return;
      if (keys_.size() == kMaxKeysPerTree) {
        too_many_ = true;
        keys_ = {};
        return;
      }
      keys_.emplace_back(key);
    }
    void give_up() {
      too_many_ = true;
      keys_ = {};
    }
    // The keys so far (unsorted, maybe repeated), or null when too many.
    const std::vector<std::string>* keys() const { return too_many_ ? nullptr : &keys_; }
    // The keys (unsorted, maybe repeated), or nullopt when too many.
    std::optional<std::vector<std::string>> take() && {
      if (too_many_) return std::nullopt;
      return std::move(keys_);
    }

   private:
    std::vector<std::string> keys_;
    bool too_many_ = false;
  };

  // Adds one commit's writes. Called in commit order, before the next commit begins. Never
  // fails: when memory runs out the history is forgotten instead, which only costs readers a
  // full read.
  void record(std::vector<TreeWrite> writes) noexcept;

  // The keys written to `tree` by the commits that took it from version `since` to `upto`,
  // ascending and distinct; nullopt when a record of that chain is gone, or holds too many keys.
  std::optional<std::vector<std::string>> changed_keys(std::string_view tree, uint64_t since,
                                                       uint64_t upto) const;

 private:
  void forget_oldest();

  mutable std::mutex mutex_;
  std::deque<TreeWrite> records_;  // oldest first
  size_t keys_ = 0;                // in records_
};

}  // namespace vuqra
