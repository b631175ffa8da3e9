// ParseCache: the parsed form of recently run query texts, so that a text run again is not parsed
// again. Keyed by the whole text; the least recently used entry goes when the cache is full.
// Only successful parses are kept: a text that fails is parsed (and fails) again each time.
// Parsing depends only on the text, so an entry never goes stale; execution still reads the store.
// Thread-safety: safe from any thread; entries are immutable and shared.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/result.h"

namespace vuqra::lang {

template <typename Parsed>
class ParseCache {
 public:
  static constexpr size_t kDefaultEntries = 256;
  // Longer texts are parsed every time: keeping them would let a few large texts hold the memory.
  static constexpr size_t kMaxTextBytes = 16 * 1024;

  explicit ParseCache(size_t max_entries = kDefaultEntries) : max_entries_(max_entries) {}
  ParseCache(const ParseCache&) = delete;
  ParseCache& operator=(const ParseCache&) = delete;

  // The parsed form of `text`: the one kept, or what `parse(text) -> Result<Parsed>` gives (kept
  // when it succeeds). The parse runs outside the lock.
  template <typename Parse>
  Result<std::shared_ptr<const Parsed>> get(std::string_view text, Parse&& parse) {
    if (text.size() <= kMaxTextBytes) {
      std::lock_guard lock(mu_);
      if (auto it = index_.find(text); it != index_.end()) {
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
      }
    }
    VUQ_ASSIGN_OR_RETURN(Parsed parsed, std::forward<Parse>(parse)(text));
    auto shared = std::make_shared<const Parsed>(std::move(parsed));
    if (text.size() > kMaxTextBytes || max_entries_ == 0) return shared;
    std::lock_guard lock(mu_);
    if (auto it = index_.find(text); it != index_.end()) return it->second->second;
    order_.emplace_front(std::string(text), shared);
    index_.emplace(order_.front().first, order_.begin());
    while (order_.size() > max_entries_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    return shared;
  }

  size_t size() const {
    std::lock_guard lock(mu_);
    return order_.size();
  }

 private:
  using Entry = std::pair<std::string, std::shared_ptr<const Parsed>>;
  const size_t max_entries_;
  mutable std::mutex mu_;
  std::list<Entry> order_;  // most recently used first; guarded by mu_
  // Keys view the texts held by order_'s nodes, which never move. Guarded by mu_.
  std::unordered_map<std::string_view, typename std::list<Entry>::iterator> index_;
};

}  // namespace vuqra::lang
