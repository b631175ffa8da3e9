// NodeIndex: numbers the distinct node ids a walk meets 0, 1, 2, ... in the order they are first
// inserted, in one flat open-addressing table, so marking a node visited costs no allocation of its
// own. Any u64 is a valid id. Thread-safety: a value type; no lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vuqra::graph::detail {

class NodeIndex {
 public:
  // The id's number and whether this call gave it (false: the id was inserted before).
  std::pair<uint64_t, bool> insert(uint64_t id);
  // The id's number, or nothing when it was never inserted.
  std::pair<uint64_t, bool> find(uint64_t id) const;
  size_t size() const { return size_; }

 private:
  size_t slot_of(uint64_t id) const;
  void grow();

  // A slot holds an id when its number is not zero; numbers are kept plus one so that zero can
  // mark an empty slot whatever the id. Id and number share a slot, so a probe touches one line.
  struct Slot {
    uint64_t id = 0;
    uint64_t number = 0;
  };
  std::vector<Slot> slots_;
  size_t size_ = 0;
  unsigned shift_ = 64;  // 64 - log2(capacity); 64 while the table is empty
};

}  // namespace vuqra::graph::detail
