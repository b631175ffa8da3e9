// The auto-increment counter of a table: "relnext:" + table name in "meta", the next id to hand
// out as u64 big-endian, absent meaning 1. Ids are Int keys, so none is handed out past the
// largest i64. Thread-safety: runs inside the caller's write transaction, whose single-writer
// rule makes the read-modify-write safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/big_endian.h"
#include "core/relational/schema/keys.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra {

inline constexpr size_t kPkCounterBytes = kBe64Bytes;

// The counter's next id from its stored bytes (1 when absent); Encoding for any other length.
Result<uint64_t> decode_pk_counter(const std::optional<std::string>& stored);
// The stored bytes of a next id.
std::string encode_pk_counter(uint64_t next);
// `start` + `n`, when ids start .. start + n - 1 all fit an Int; else an Encoding error that names
// the table.
Result<uint64_t> pk_counter_after_reserving(std::string_view table, uint64_t start, uint64_t n);

// Reserves `n` consecutive ids and gives the first; 0 for n = 0 without touching the store.
// Refuses (and writes nothing) when the last id would pass the largest i64.
template <StorageWriteTx Tx>
Result<uint64_t> reserve_pks(Tx& tx, const TableSchema& schema, uint64_t n) {
  if (n == 0) return uint64_t{0};
  std::string key = row_counter_key(schema.name());
  VUQ_ASSIGN_OR_RETURN(std::optional<std::string> stored, tx.get(kMetaTree, key));
  VUQ_ASSIGN_OR_RETURN(const uint64_t start, decode_pk_counter(stored));
  VUQ_ASSIGN_OR_RETURN(const uint64_t next, pk_counter_after_reserving(schema.name(), start, n));
  tx.put(kMetaTree, std::move(key), encode_pk_counter(next));
  return start;
}

// After an explicit Int key `pk`, moves the counter above it; it never moves backwards, and keys
// at or below 0 leave it alone.
template <StorageWriteTx Tx>
Status bump_pk_counter_past(Tx& tx, const TableSchema& schema, int64_t pk) {
  if (pk <= 0) return ok_status();
  std::string key = row_counter_key(schema.name());
  VUQ_ASSIGN_OR_RETURN(std::optional<std::string> stored, tx.get(kMetaTree, key));
  const bool present = stored.has_value();
  VUQ_ASSIGN_OR_RETURN(const uint64_t next, decode_pk_counter(stored));
  const uint64_t id = static_cast<uint64_t>(pk);
  if (present && id < next) return ok_status();
  tx.put(kMetaTree, std::move(key), encode_pk_counter(id + 1));  // at most 2^63: no overflow
  return ok_status();
}

}  // namespace vuqra
