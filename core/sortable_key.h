// The sortable key of a value: bytes whose bytewise order is the value order within one kind.
// Primary keys, index entries and the graph's property index are built from it; the bytes are
// stored, so they must never change. Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/big_endian.h"
#include "core/result.h"
#include "core/value.h"

namespace vuqra {

// Int and Timestamp: 8 bytes big-endian of the value XOR 2^63. Str: the UTF-8 bytes and one 0x00.
// Uuid: its 16 bytes. No kind tag: one tree never mixes kinds.
inline constexpr size_t kSortableIntBytes = kBe64Bytes;
inline constexpr size_t kSortableUuidBytes = 16;
inline constexpr char kSortableStrTerminator = '\0';

// The Int or Timestamp micros of a key of exactly kSortableIntBytes bytes (the caller checks).
inline int64_t sortable_int(std::string_view key) {
  return static_cast<int64_t>(read_be64(key) ^ (uint64_t{1} << 63));
}

// The key, or nullopt for Null, Bool, Float, Bytes, List, Map and for a Str holding a 0x00 byte
// (the terminator could no longer be found).
std::optional<std::string> sortable_key(const PropValue& value);

// sortable_key, or an Encoding error naming why the value cannot be a key.
Result<std::string> sortable_encode(const PropValue& value);

// The value of kind `kind` whose key is `key`; Encoding for a malformed key or a kind without
// keys. A 0x00 before the terminator of a Str key is not refused.
Result<PropValue> decode_sortable(PropValue::Kind kind, std::string_view key);

}  // namespace vuqra
