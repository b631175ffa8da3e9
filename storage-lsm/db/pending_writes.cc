/*
 * Sends a transaction's puts, deletions and sorted batches to one memtable under a shared in-place
 * edit, and compares that memtable with a plain map.
 */
#include "storage-lsm/db/pending_writes.h"

namespace vuqra {
namespace {
// The tree is reached by its transaction alone: every edit may change its nodes in place.
const BTreeEdit kPendingEdit{1, BTreeShape{}, true};
}  // namespace

void PendingWrites::put(std::string_view store_key, std::string_view value) {
  run_.put(kPendingEdit, store_key, value);
}

void PendingWrites::del(std::string_view store_key) {
  run_.put(kPendingEdit, store_key, std::nullopt);
}

void PendingWrites::apply(std::span<const BTreeWrite> writes) { run_.apply(kPendingEdit, writes); }

bool operator==(const PendingWrites& writes, const PendingMap& map) {
  // With equal counts, finding every map key in order also proves that the memtable holds no extra
  // key, so the loop needs no check for leftovers.
  if (writes.entries() != map.size()) return false;
  std::unique_ptr<MergeSource> from = writes.run().source(Unbounded{}, Unbounded{});
  for (const auto& [key, value] : map) {
    std::optional<Result<LsmEntryView>> entry = from->next();
    if (!entry || !entry->ok() || (*entry)->key != key) return false;
    const std::optional<std::string_view> mine = (*entry)->value;
    if (mine.has_value() != value.has_value() || (mine && *mine != *value)) return false;
  }
  return true;
}

}  // namespace vuqra
