// KeyTable: byte-string keys mapped to numbers, for the projection's groups, DISTINCT rows and
// binding memo. Every key is copied into one shared arena and the slots are one flat array, so
// adding a key makes no allocation of its own: a query that meets a new key per match does not
// call the allocator per match (both arrays grow by doubling).
// Thread-safety: a value type owned by one query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vuqra::lang::graph {

class KeyTable {
 public:
  // The number kept under `key`, or null. The pointer is valid until the next insert.
  const size_t* find(std::string_view key) const;
  // Keeps `key` with `value` unless it is kept already; whether it was added. `key` must not
  // view the table's own bytes.
  bool insert(std::string_view key, size_t value);
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    size_t hash;
    size_t offset;  // into arena_
    size_t length;
    size_t value;
  };
  static size_t hash_of(std::string_view key);
  // The slot holding `key`, or the empty slot where it would go; slots_ must not be empty.
  size_t slot_of(std::string_view key, size_t hash) const;
  std::string_view key_of(const Entry& entry) const {
    return std::string_view(arena_).substr(entry.offset, entry.length);
  }
  void grow();

  std::string arena_;
  std::vector<Entry> entries_;
  // Open addressing, linear probing; each slot holds an index into entries_ plus one (0: empty).
  // The size is a power of two, kept at least twice the entries.
  std::vector<uint32_t> slots_;
};

}  // namespace vuqra::lang::graph
