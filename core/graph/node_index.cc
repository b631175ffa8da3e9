#include "core/graph/node_index.h"

namespace vuqra::graph::detail {
namespace {

// Fibonacci hashing: the high bits of id * 2^64/phi spread consecutive ids over the table.
constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ULL;
constexpr unsigned kFirstLog2Capacity = 4;

}  // namespace

size_t NodeIndex::slot_of(uint64_t id) const {
  // Linear probing from the hashed slot; the table is never more than half full, so a probe ends.
  const size_t mask = slots_.size() - 1;
  size_t slot = static_cast<size_t>((id * kHashMultiplier) >> shift_);
  while (slots_[slot].number != 0 && slots_[slot].id != id) slot = (slot + 1) & mask;
  return slot;
}

std::pair<uint64_t, bool> NodeIndex::find(uint64_t id) const {
  if (size_ == 0) return {0, false};
  const Slot& slot = slots_[slot_of(id)];
  if (slot.number == 0) return {0, false};
  return {slot.number - 1, true};
}

std::pair<uint64_t, bool> NodeIndex::insert(uint64_t id) {
  if (2 * (size_ + 1) > slots_.size()) grow();
  Slot& slot = slots_[slot_of(id)];
  if (slot.number != 0) return {slot.number - 1, false};
  slot = Slot{id, ++size_};
  return {size_ - 1, true};
}

void NodeIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  shift_ = old.empty() ? 64 - kFirstLog2Capacity : shift_ - 1;
  slots_.assign(size_t{1} << (64 - shift_), Slot{});
  for (const Slot& entry : old) {
    if (entry.number != 0) slots_[slot_of(entry.id)] = entry;
  }
}

}  // namespace vuqra::graph::detail
