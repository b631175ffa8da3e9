/*
 * Maps byte-string keys to numbers by probing a flat array of slots that hold one-based positions
 * in a vector of entries. Lookup and insertion share one probe loop, which needs an empty slot to
 * end on when the key is absent. Insertion guarantees one by growing before the slots pass half
 * full.
 */
#include "core/lang/graph/key_table.h"

#include <functional>

namespace vuqra::lang::graph {

size_t KeyTable::hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

size_t KeyTable::slot_of(std::string_view key, size_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const uint32_t held = slots_[at];
    if (held == 0) return at;
    const Entry& entry = entries_[held - 1];
    if (entry.hash == hash && key_of(entry) == key) return at;
  }
}

const size_t* KeyTable::find(std::string_view key) const {
  if (slots_.empty()) return nullptr;
  const uint32_t held = slots_[slot_of(key, hash_of(key))];
  return held == 0 ? nullptr : &entries_[held - 1].value;
}

bool KeyTable::insert(std::string_view key, size_t value) {
  // Growth comes before the probe, since it moves every slot and the first insert finds none. With
  // 16 slots the ninth key gives 18 > 16 and doubles them to 32; a duplicate can trigger this too.
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  const size_t hash = hash_of(key);
  const size_t at = slot_of(key, hash);
  if (slots_[at] != 0) return false;
  // The offset is the arena's size before the append below, so the two must stay in this order.
  entries_.push_back(Entry{hash, arena_.size(), key.size(), value});
  arena_.append(key);
  slots_[at] = static_cast<uint32_t>(entries_.size());
  return true;
}

void KeyTable::grow() {
  slots_.assign(slots_.empty() ? 16 : slots_.size() * 2, 0);
  const size_t mask = slots_.size() - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    // Entries hold distinct keys, so the first empty slot will do and no bytes are compared.
    size_t at = entries_[i].hash & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = static_cast<uint32_t>(i + 1);
  }
}

}  // namespace vuqra::lang::graph
