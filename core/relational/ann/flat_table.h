// FlatTable: an open-addressing hash table (linear probing, power-of-two capacity) for the graph
// code's per-operation maps and sets keyed by node ids: the node and link caches and the visited
// set. Clearing is O(1): a slot belongs to the table only when its generation is the table's.
// Values are moved when the table grows, so callers keep pointers only into what a value owns.
// Thread-safety: a single-owner object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace vuqra::ann {

// Fibonacci hashing of a 64-bit key: the top bits of the product are well mixed.
inline uint64_t mix_id(uint64_t key) { return key * 0x9E3779B97F4A7C15ULL; }

template <typename K, typename V, typename Hash>
class FlatTable {
 public:
  // The value under key, or nullptr. Valid until the next insertion.
  V* find(const K& key) {
    if (slots_.empty()) return nullptr;
    for (size_t i = home(key);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.gen != gen_) return nullptr;
      if (s.key == key) return &s.value;
    }
  }

  // The slot of key, default-constructed first when absent, and whether it was absent. The
  // pointer is valid until the next insertion.
  std::pair<V*, bool> insert(const K& key) {
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    for (size_t i = home(key);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.gen != gen_) {
        s.gen = gen_;
        s.key = key;
        s.value = V();
        ++size_;
        return {&s.value, true};
      }
      if (s.key == key) return {&s.value, false};
    }
  }

  // Forgets every entry in O(1); capacity and stale values stay until reused.
  void clear() {
    size_ = 0;
    if (++gen_ != 0) return;
    // The generation wrapped: mark every slot free again, the only O(capacity) clear.
    for (Slot& s : slots_) s.gen = 0;
    gen_ = 1;
  }

  size_t size() const { return size_; }

  // Calls fn(key, value) for every entry, in no particular order.
  template <typename Fn>
  void for_each(Fn&& fn) {
    for (Slot& s : slots_) {
      if (s.gen == gen_) fn(s.key, s.value);
    }
  }

 private:
  struct Slot {
    K key{};
    V value{};
    uint32_t gen = 0;  // the slot is in the table when this equals gen_
  };
  static constexpr size_t kMinCapacity = 64;

  size_t home(const K& key) const { return static_cast<size_t>(Hash()(key) >> shift_); }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    const uint32_t old_gen = gen_;
    const size_t capacity = old.empty() ? kMinCapacity : old.size() * 2;
    slots_ = std::vector<Slot>(capacity);
    mask_ = capacity - 1;
    shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(capacity));
    gen_ = 1;
    size_ = 0;
    for (Slot& s : old) {
      if (s.gen != old_gen) continue;
      *insert(s.key).first = std::move(s.value);
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  unsigned shift_ = 64;
  uint32_t gen_ = 1;
  size_t size_ = 0;
};

struct IdHash {
  uint64_t operator()(uint64_t id) const { return mix_id(id); }
};

// Short byte strings (encoded primary keys): their words folded in turn, the length first.
struct BytesHash {
  uint64_t operator()(std::string_view bytes) const {
    uint64_t h = mix_id(bytes.size());
    size_t at = 0;
    for (; at + sizeof(uint64_t) <= bytes.size(); at += sizeof(uint64_t)) {
      uint64_t word = 0;
      std::memcpy(&word, bytes.data() + at, sizeof word);
      h = mix_id(h ^ word);
    }
    uint64_t tail = 0;
    std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
    return mix_id(h ^ tail);
  }
};

}  // namespace vuqra::ann
