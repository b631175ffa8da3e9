// DecodedTreeCache: one decoded form per tree of each engine instance, for the newest version of
// the tree that a search has asked for, built once per version and shared by every search of that
// version. A search naming another version never sees it: it gets a fresh one, or none (an older
// snapshot, a form over budget, a storage error while building), and then reads storage.
// Thread-safety: safe from any thread; a build runs under its tree's lock, so concurrent searches
// of one version wait for one build.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/budget_eviction.h"
#include "core/result.h"

namespace vuqra::fulltext {

// Plain version numbers of one tree.
inline bool earlier(uint64_t a, uint64_t b) { return a < b; }

// `Value` has `size_t bytes() const`. `Version` is equality-comparable and has a free function
// `earlier(a, b)`: `a` was read before `b` (a snapshot older than the one kept).
template <typename Value, typename Version>
class DecodedTreeCache {
 public:
  DecodedTreeCache(size_t budget_bytes, size_t max_trees)
      : budget_(budget_bytes), max_trees_(max_trees) {}
  DecodedTreeCache(const DecodedTreeCache&) = delete;
  DecodedTreeCache& operator=(const DecodedTreeCache&) = delete;

  size_t budget() const { return budget_; }

  // The form of `tree` of engine instance `store` at `version`: the one kept, or what
  // `build() -> Result<std::unique_ptr<Value>>` makes (kept even when null, so a tree that cannot
  // be decoded is not read again for the same version; an error is not kept). Null for a version
  // older than the one kept and on an error. Unless `eager`, a version is built only when asked
  // for a second time, so that a search between commits does not read the whole tree each time.
  template <typename Build>
  std::shared_ptr<const Value> get(uint64_t store, std::string_view tree, const Version& version,
                                   bool eager, Build&& build) {
    const std::shared_ptr<Slot> slot = slot_of(store, tree);
    std::lock_guard lock(slot->mu);
    if (slot->version && *slot->version == version) return slot->value;
    if (slot->version && earlier(version, *slot->version)) return nullptr;
    if (!eager && slot->asked != version) {
      slot->asked = version;
      return nullptr;
    }
    Result<std::unique_ptr<Value>> built = build();
    if (!built.ok()) return nullptr;
    std::shared_ptr<const Value> value(std::move(built).value());
    slot->version = version;
    slot->value = value;
    kept(*slot, value == nullptr ? 0 : value->bytes());
    return value;
  }

 private:
  struct Slot {
    std::mutex mu;
    std::optional<Version> version;      // Guarded by mu.
    std::optional<Version> asked;        // Guarded by mu: the last version not built at once.
    std::shared_ptr<const Value> value;  // Guarded by mu.
    std::atomic<size_t> bytes{0};
    std::atomic<uint64_t> last_use{0};
  };

  std::shared_ptr<Slot> slot_of(uint64_t store, std::string_view tree) {
    std::lock_guard lock(mu_);
    auto it = slots_.find(std::make_pair(store, tree));
    if (it == slots_.end()) {
      it = slots_.emplace(std::make_pair(store, std::string(tree)), std::make_shared<Slot>()).first;
    }
    it->second->last_use.store(++clock_, std::memory_order_relaxed);
    return it->second;
  }

  // Orders (store, tree name) keys, so that a lookup by name view needs no copy of the name.
  struct KeyOrder {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      if (a.first != b.first) return a.first < b.first;
      return std::string_view(a.second) < std::string_view(b.second);
    }
  };

  // Records the slot's new size and drops the least recently used other slots while the total
  // passes the budget or too many trees are kept.
  void kept(Slot& slot, size_t bytes) {
    slot.bytes.store(bytes, std::memory_order_relaxed);
    std::lock_guard lock(mu_);
    evict_over_budget(slots_, slot, budget_, max_trees_);
  }

  const size_t budget_;
  const size_t max_trees_;
  std::mutex mu_;
  std::map<std::pair<uint64_t, std::string>, std::shared_ptr<Slot>, KeyOrder>
      slots_;           // Guarded by mu_.
  uint64_t clock_ = 0;  // Guarded by mu_.
};

}  // namespace vuqra::fulltext
