// OwnWritesLog: the keys a write transaction writes to the trees a reader of its own writes has
// asked about, in the order written, so that the reader is handed only the keys written since it
// last asked instead of every key again. A tree is logged from the first question on: a
// transaction nobody asks (a bulk load) pays one test of an empty list per write.
// Thread-safety: none; it belongs to its transaction's thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/storage.h"

namespace vuqra {

class OwnWritesLog {
 public:
  OwnWritesLog() = default;
  // The log moves with its transaction; what is left behind names no transaction.
  OwnWritesLog(OwnWritesLog&& other) noexcept
      : tx_(std::exchange(other.tx_, 0)), logs_(std::move(other.logs_)) {}
  OwnWritesLog& operator=(OwnWritesLog&& other) noexcept {
    tx_ = std::exchange(other.tx_, 0);
    logs_ = std::move(other.logs_);
    return *this;
  }

  // A write of `key` to `tree` (a name that lives as long as the process, as put's).
  void note(std::string_view tree, std::string_view key) {
    if (logs_.empty()) return;
    if (std::vector<std::string>* keys = logged(tree)) keys->emplace_back(key);
  }

  // The keys written to `tree` after `since` (see StorageOwnWrites::own_writes_since);
  // `all() -> std::optional<std::vector<std::string>>` gives every key written there, ascending
  // and distinct (nullopt: no longer known), when they are wanted whole.
  template <typename All>
  OwnWrites since(std::string_view tree, OwnWritesMark since, All&& all) {
    if (tx_ == 0) tx_ = next_number();
    std::vector<std::string>* keys = logged(tree);
    if (keys == nullptr) {
      logs_.push_back(TreeLog{tree, {}});
      keys = &logs_.back().keys;
    } else if (since.tx == tx_ && since.writes <= keys->size()) {
      std::vector<std::string> after(keys->begin() + static_cast<std::ptrdiff_t>(since.writes),
                                     keys->end());
      std::sort(after.begin(), after.end());
      after.erase(std::unique(after.begin(), after.end()), after.end());
      return OwnWrites{std::move(after), OwnWritesMark{tx_, keys->size()}, false};
    }
    return OwnWrites{all(), OwnWritesMark{tx_, keys->size()}, true};
  }

 private:
  struct TreeLog {
    std::string_view tree;
    std::vector<std::string> keys;
  };

  std::vector<std::string>* logged(std::string_view tree) {
    for (TreeLog& log : logs_) {
      if (log.tree == tree) return &log.keys;
    }
    return nullptr;
  }
  static uint64_t next_number() {
    static std::atomic<uint64_t> made{0};
    return made.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  uint64_t tx_ = 0;  // this transaction's number, given on the first question
  std::vector<TreeLog> logs_;
};

}  // namespace vuqra
