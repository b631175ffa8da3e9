// WriteBuffer: the writes a write transaction has made to one tree and not yet applied to its
// tree version, in the order they were made (the last write of a key wins). Appending costs no
// search; point reads of the transaction's own writes search the writes while they came in
// ascending key order, else go through a hash index built on the first such read; `sorted` gives
// the writes as one ordered batch for CowBTree::apply.
// Thread-safety: none; it belongs to its transaction's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage-mem/cow_btree.h"

namespace vuqra {

class WriteBuffer {
 public:
  bool empty() const { return writes_.empty(); }
  size_t size() const { return writes_.size(); }

  // A value to store under `key`, or (nullopt) its removal.
  void add(std::string key, std::optional<std::string> value);
  // The last write of `key`: the stored value or nullopt for a removal; nullptr when the buffer
  // holds no write of `key`. Valid until the next change.
  const std::optional<std::string>* find(std::string_view key);
  // The last write of every key, in ascending key order; views valid until the next change.
  std::vector<BTreeWrite> sorted() const;
  void clear();

 private:
  struct Write {
    std::string key;
    std::optional<std::string> value;
  };
  // A hash index slot: the write's index + 1 (0: free) and the key's hash.
  struct Slot {
    uint32_t write = 0;
    uint32_t hash = 0;
  };

  static uint32_t hash_of(std::string_view key);
  // Points the index at write `i`, replacing the slot of an earlier write of the same key.
  void index(uint32_t i);
  void build_index();

  std::vector<Write> writes_;
  // Every key above the one before it: `sorted` needs no sort and there are no repeats.
  bool ascending_ = true;
  // Open addressing with linear probing, at most half full; empty until the first `find` after
  // the writes stopped being ascending.
  std::vector<Slot> slots_;
};

}  // namespace vuqra
