// WriteBuffer: the writes a write transaction has made to one tree and not yet applied to its
// tree version, in the order they were made (the last write of a key wins). Appending costs no
// search; point reads of the transaction's own writes search the writes while they came in
// ascending key order, else go through a hash index built on the first such read; `sorted` gives
// the writes as one ordered batch for CowBTree::apply.
// The writes' bytes are copied into blocks the buffer keeps across `clear`: a bulk load through
// many applies reuses the same memory instead of allocating (and later freeing) a key and a value
// per write, which would leave the heap scattered beside the tree's new nodes.
// Thread-safety: none; it belongs to its transaction's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/huge_pages.h"
#include "storage-mem/cow_btree.h"
#include "storage-mem/node_memory.h"

namespace vuqra {

class WriteBuffer {
 public:
  bool empty() const { return writes_.empty(); }
  size_t size() const { return writes_.size(); }
  // Whether every write's key is above the one before it (then `sorted` needs no sort).
  bool ascending() const { return ascending_; }

  // A value to store under `key`, or (nullopt) its removal.
  void add(std::string_view key, std::optional<std::string_view> value);
  // The last write of `key`: the stored value, or nullopt for a removal; nullopt (outside) when
  // the buffer holds no write of `key`. Views valid until the next change.
  std::optional<std::optional<std::string_view>> find(std::string_view key);
  // The last write of every key, in ascending key order; the list and its views are valid until
  // the next change or call. The list's memory is kept for the next batch, so that the applies of
  // a large transaction do not each take (and fault in) fresh pages for it.
  const std::vector<BTreeWrite>& sorted() const;
  // Calls apply(std::span<const BTreeWrite>) with the writes `sorted` gives, in the same order, at
  // most kSortedSlice at a time: a large batch is applied without a list as long as itself, which
  // would be fresh memory for every transaction that grows one.
  template <typename Apply>
  void apply_sorted(Apply&& apply) const {
    std::vector<BTreeWrite>& out = sorted_;
    out.clear();
    auto hand_over = [&] {
      apply(std::span<const BTreeWrite>(out));
      out.clear();
    };
    if (ascending_) {
      for (const Write& w : writes_) {
        out.push_back(w.view());
        if (out.size() == kSortedSlice) hand_over();
      }
    } else {
      order_writes();
      for (size_t i = 0; i < order_.size(); ++i) {
        if (superseded(i)) continue;
        out.push_back(writes_[order_[i].write].view());
        if (out.size() == kSortedSlice) hand_over();
      }
    }
    if (!out.empty()) hand_over();
  }
  // Drops the writes; their blocks stay for the next ones.
  void clear();

 private:
  struct Write {
    const char* at;  // the key's bytes; the value's follow them
    uint32_t key_bytes;
    uint32_t value_bytes;
    bool removal;
    std::string_view key() const { return {at, key_bytes}; }
    std::optional<std::string_view> value() const {
      if (removal) return std::nullopt;
      return std::string_view(at + key_bytes, value_bytes);
    }
    BTreeWrite view() const { return BTreeWrite{key(), value()}; }
  };

  // Room for `bytes` bytes that stay put until `clear`.
  char* room(size_t bytes);
  // A hash index slot: the write's index + 1 (0: free) and the key's hash.
  struct Slot {
    uint32_t write = 0;
    uint32_t hash = 0;
  };

  static constexpr size_t kSortedSlice = 2048;

  // Fills order_ with the writes ordered by key, then by the order they were made.
  void order_writes() const;
  // Whether the write at order_[i] is followed by a later write of the same key.
  bool superseded(size_t i) const {
    return i + 1 < order_.size() &&
           writes_[order_[i + 1].write].key() == writes_[order_[i].write].key();
  }

  static uint32_t hash_of(std::string_view key);
  // Points the index at write `i`, replacing the slot of an earlier write of the same key.
  void index(uint32_t i);
  void build_index();

  // A large transaction's writes: on huge pages once they pass a MiB.
  std::vector<Write, HugePageAllocator<Write>> writes_;
  // Node memory: the next transaction's buffer takes them again instead of fresh pages.
  std::vector<NodeBlock> blocks_;
  size_t block_ = 0;  // the block being filled
  size_t used_ = 0;   // its bytes taken
  // Every key above the one before it: `sorted` needs no sort and there are no repeats.
  bool ascending_ = true;
  // sorted()'s list and the order it sorts; kept across batches (see sorted).
  struct Order {
    uint64_t head;
    uint32_t write;
  };
  mutable std::vector<BTreeWrite> sorted_;
  mutable std::vector<Order, HugePageAllocator<Order>> order_;
  // Open addressing with linear probing, at most half full; empty until the first `find` after
  // the writes stopped being ascending.
  std::vector<Slot> slots_;
};

}  // namespace vuqra
