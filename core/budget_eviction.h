// Byte-budgeted eviction shared by the process-wide decoded-tree caches: each keeps one slot per
// tree set, with its size and its last use, and drops the least recently used ones past a budget.
// Thread-safety: the caller holds the lock guarding `slots`; the slots' counters are atomics.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vuqra {

// Drops the least recently used slots other than `keep` while their bytes together pass `budget`
// or more than `max_slots` remain. `Slots` maps to pointers whose targets have atomic `bytes` and
// `last_use`; a dropped slot lives on while a reader holds it.
template <typename Slots, typename Slot>
void evict_over_budget(Slots& slots, const Slot& keep, size_t budget, size_t max_slots) {
  for (;;) {
    size_t total = 0;
    auto oldest = slots.end();
    for (auto it = slots.begin(); it != slots.end(); ++it) {
      total += it->second->bytes.load(std::memory_order_relaxed);
      if (&*it->second == &keep) continue;
      if (oldest == slots.end() || it->second->last_use.load(std::memory_order_relaxed) <
                                       oldest->second->last_use.load(std::memory_order_relaxed)) {
        oldest = it;
      }
    }
    if ((total <= budget && slots.size() <= max_slots) || oldest == slots.end()) return;
    slots.erase(oldest);
  }
}

}  // namespace vuqra
