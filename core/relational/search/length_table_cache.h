// LengthTableCache: the decoded document lengths of each full-text index, for the newest version
// of its length tree that a search has asked for, built once per version and shared by every
// search of that version. A search naming another version never sees it: it gets a fresh one, or
// none (an older snapshot, a tree over budget, a storage error while building), and then reads
// storage. Thread-safety: safe from any thread; a build runs under its tree's lock, so concurrent
// searches of one version wait for one build.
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

#include "core/relational/search/length_table.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::fulltext {

class LengthTableCache {
 public:
  // Tables kept at once over every index and engine instance, in bytes of their arrays; a tree
  // whose table alone would pass it is never decoded.
  static constexpr size_t kDefaultBudget = size_t{256} << 20;
  static constexpr size_t kMaxTrees = 64;

  explicit LengthTableCache(size_t budget_bytes) : budget_(budget_bytes) {}
  LengthTableCache(const LengthTableCache&) = delete;
  LengthTableCache& operator=(const LengthTableCache&) = delete;

  static LengthTableCache& global();

  size_t budget() const { return budget_; }

  // The table of `tree` at `version`: the one kept, or what
  // `build() -> Result<std::unique_ptr<LengthTable>>` makes (kept even when null, so a tree over
  // budget is not read again for the same version; an error is not kept). Null for a version
  // older than the one kept and on an error. Unless `eager`, a version is built only when asked
  // for a second time, so that a search reading few lengths between commits does not read the
  // whole tree each time.
  template <typename Build>
  std::shared_ptr<const LengthTable> get(const TreeVersion& version, std::string_view tree,
                                         bool eager, Build&& build) {
    const std::shared_ptr<Slot> slot = slot_of(version.store, tree);
    std::lock_guard lock(slot->mu);
    if (slot->version && *slot->version == version.version) return slot->table;
    if (slot->version && version.version < *slot->version) return nullptr;
    if (!eager && slot->asked != version.version) {
      slot->asked = version.version;
      return nullptr;
    }
    Result<std::unique_ptr<LengthTable>> built = build();
    if (!built.ok()) return nullptr;
    std::shared_ptr<const LengthTable> table(std::move(built).value());
    slot->version = version.version;
    slot->table = table;
    kept(*slot, table == nullptr ? 0 : table->bytes());
    return table;
  }

 private:
  struct Slot {
    std::mutex mu;
    std::optional<uint64_t> version;           // Guarded by mu.
    std::optional<uint64_t> asked;             // Guarded by mu: the last version not built at once.
    std::shared_ptr<const LengthTable> table;  // Guarded by mu.
    std::atomic<size_t> bytes{0};
    std::atomic<uint64_t> last_use{0};
  };

  std::shared_ptr<Slot> slot_of(uint64_t store, std::string_view tree);
  // Records the slot's new size and drops the least recently used other slots while the total
  // passes the budget or too many trees are kept.
  void kept(Slot& slot, size_t bytes);

  const size_t budget_;
  std::mutex mu_;
  std::map<std::pair<uint64_t, std::string>, std::shared_ptr<Slot>, std::less<>>
      slots_;           // Guarded by mu_.
  uint64_t clock_ = 0;  // Guarded by mu_.
};

// The length table for what `tx` reads of `tree`, or null when the engine names no version, the
// reader has pending writes to the tree, or none can be had (see LengthTableCache::get). A search
// about to read at least one length in kEagerShare of the tree's entries builds one at once.
inline constexpr uint64_t kEagerShare = 32;
template <StorageReadTx Tx>
std::shared_ptr<const LengthTable> length_table_for(Tx& tx, std::string_view tree, uint64_t reads,
                                                    uint64_t entries, LengthTableCache& cache) {
  if constexpr (StorageTreeVersions<Tx>) {
    const std::optional<TreeVersion> version = tx.tree_version(tree);
    if (!version) return nullptr;
    return cache.get(*version, tree, reads >= entries / kEagerShare,
                     [&] { return read_length_table(tx, tree, cache.budget()); });
  } else {
    return nullptr;
  }
}

}  // namespace vuqra::fulltext
