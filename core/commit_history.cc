#include "core/commit_history.h"

#include <algorithm>
#include <new>
#include <utility>

namespace vuqra {

void CommitHistory::forget_oldest() {
  if (records_.front().keys) keys_ -= records_.front().keys->size();
  records_.pop_front();
}

void CommitHistory::record(std::vector<TreeWrite> writes) noexcept {
  std::lock_guard lock(mutex_);
  try {
    for (TreeWrite& write : writes) {
      if (write.keys) {
        std::sort(write.keys->begin(), write.keys->end());
        write.keys->erase(std::unique(write.keys->begin(), write.keys->end()), write.keys->end());
        keys_ += write.keys->size();
      }
      records_.push_back(std::move(write));
      while (!records_.empty() && (keys_ > kMaxKeys || records_.size() > kMaxRecords)) {
        forget_oldest();
      }
    }
  } catch (const std::bad_alloc&) {
    // A gap in the history would let a reader skip a commit: forget all of it instead.
    records_.clear();
    keys_ = 0;
  }
}

std::optional<std::vector<std::string>> CommitHistory::changed_keys(std::string_view tree,
                                                                    uint64_t since,
                                                                    uint64_t upto) const {
  std::vector<std::string> keys;
  std::lock_guard lock(mutex_);
  uint64_t at = upto;
  // Newest first: each record found names the version before it, which the next one must end at.
  for (auto it = records_.rbegin(); it != records_.rend() && at != since; ++it) {
    if (it->tree != tree || it->after != at) continue;
    if (!it->keys || it->before > at) return std::nullopt;
    keys.insert(keys.end(), it->keys->begin(), it->keys->end());
    at = it->before;
  }
  if (at != since) return std::nullopt;
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

}  // namespace vuqra
