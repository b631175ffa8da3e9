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
    if (std::string* log = logged(tree)) append(*log, key);
  }

  // The keys written to `tree` after `since` (see StorageOwnWrites::own_writes_since);
  // `all() -> std::optional<std::vector<std::string>>` gives every key written there, ascending
  // and distinct (nullopt: no longer known), when they are wanted whole.
  template <typename All>
  OwnWrites since(std::string_view tree, OwnWritesMark since, All&& all) {
    if (tx_ == 0) tx_ = next_number();
    std::string* log = logged(tree);
    if (log == nullptr) {
      logs_.push_back(TreeLog{tree, {}});
      log = &logs_.back().keys;
    } else if (since.tx == tx_ && since.writes <= log->size()) {
      std::vector<std::string> after;
      for (size_t at = since.writes; at < log->size();) after.push_back(next_key(*log, at));
      std::sort(after.begin(), after.end());
      after.erase(std::unique(after.begin(), after.end()), after.end());
      return OwnWrites{std::move(after), OwnWritesMark{tx_, log->size()}, false};
    }
    return OwnWrites{all(), OwnWritesMark{tx_, log->size()}, true};
  }

 private:
  // A tree's keys in the order written, each after its length (7 bits a byte, low bits first):
  // a node key costs 9 bytes. A mark's `writes` is an offset into it.
  struct TreeLog {
    std::string_view tree;
    std::string keys;
  };

  std::string* logged(std::string_view tree) {
    for (TreeLog& log : logs_) {
      if (log.tree == tree) return &log.keys;
    }
    return nullptr;
  }
  static void append(std::string& log, std::string_view key) {
    uint64_t n = key.size();
    while (n >= 0x80) {
      log.push_back(static_cast<char>((n & 0x7f) | 0x80));
      n >>= 7;
    }
    log.push_back(static_cast<char>(n));
    log.append(key);
  }
  // The key at `at`, whose end `at` is moved to.
  static std::string next_key(const std::string& log, size_t& at) {
    uint64_t n = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<uint8_t>(log[at++]);
      n |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) break;
    }
    std::string key = log.substr(at, static_cast<size_t>(n));
    at += static_cast<size_t>(n);
    return key;
  }
  static uint64_t next_number() {
    static std::atomic<uint64_t> made{0};
    return made.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  uint64_t tx_ = 0;  // this transaction's number, given on the first question
  std::vector<TreeLog> logs_;
};

}  // namespace vuqra
