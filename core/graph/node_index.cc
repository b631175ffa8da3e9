#include "core/graph/node_index.h"

namespace vuqra::graph::detail {
namespace {

// Fibonacci hashing: the high bits of id * 2^64/phi spread consecutive ids over the table.
constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ULL;
constexpr unsigned kFirstLog2Capacity = 4;

}  // namespace

size_t NodeIndex::slot_of(uint64_t id) const {
  // Linear probing from the hashed slot; the table is never more than half full, so a probe ends.
  const size_t mask = ids_.size() - 1;
  size_t slot = static_cast<size_t>((id * kHashMultiplier) >> shift_);
  while (numbers_[slot] != 0 && ids_[slot] != id) slot = (slot + 1) & mask;
  return slot;
}

std::pair<uint64_t, bool> NodeIndex::find(uint64_t id) const {
  if (size_ == 0) return {0, false};
  const size_t slot = slot_of(id);
  if (numbers_[slot] == 0) return {0, false};
  return {numbers_[slot] - 1, true};
}

std::pair<uint64_t, bool> NodeIndex::insert(uint64_t id) {
  if (2 * (size_ + 1) > ids_.size()) grow();
  const size_t slot = slot_of(id);
  if (numbers_[slot] != 0) return {numbers_[slot] - 1, false};
  ids_[slot] = id;
  numbers_[slot] = ++size_;
  return {size_ - 1, true};
}

void NodeIndex::grow() {
  std::vector<uint64_t> old_ids = std::move(ids_);
  std::vector<uint64_t> old_numbers = std::move(numbers_);
  shift_ = old_ids.empty() ? 64 - kFirstLog2Capacity : shift_ - 1;
  const size_t capacity = size_t{1} << (64 - shift_);
  ids_.assign(capacity, 0);
  numbers_.assign(capacity, 0);
  for (size_t i = 0; i < old_ids.size(); ++i) {
    if (old_numbers[i] == 0) continue;
    const size_t slot = slot_of(old_ids[i]);
    ids_[slot] = old_ids[i];
    numbers_[slot] = old_numbers[i];
  }
}

}  // namespace vuqra::graph::detail
