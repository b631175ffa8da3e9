// Reservation of node and edge ids from the counters "next_node_id" and "next_edge_id" in
// "meta" (u64 big-endian, absent meaning 1). Reservations live in the caller's write transaction,
// so a discarded transaction hands its ids out again. Thread-safety: runs on the thread holding
// the store's single write transaction; no lock of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/big_endian.h"
#include "core/graph/model.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::graph {

inline constexpr uint64_t kFirstGraphId = 1;

// The first id of the block that starts at the stored counter value (nullopt: absent), or
// Encoding "corrupt id counter" for a value that is not 8 bytes.
Result<uint64_t> decode_id_counter(const std::optional<std::string>& stored);

// The counter after handing out `count` ids from `first`; Encoding "id counter overflow" when
// the block would pass the largest id, so no id is ever handed out twice.
Result<uint64_t> id_counter_after(uint64_t first, uint64_t count);

// Reserves `count` consecutive ids and returns the first. A count of 0 reads and writes nothing
// and gives 0, which names no node or edge. `counter` is kNextNodeIdKey or kNextEdgeIdKey.
template <StorageWriteTx Tx>
Result<uint64_t> reserve_ids(Tx& tx, std::string_view counter, uint64_t count) {
  if (count == 0) return uint64_t{0};
  VUQ_ASSIGN_OR_RETURN(const std::optional<std::string> stored, tx.get(kMetaTree, counter));
  VUQ_ASSIGN_OR_RETURN(const uint64_t first, decode_id_counter(stored));
  VUQ_ASSIGN_OR_RETURN(const uint64_t next, id_counter_after(first, count));
  tx.put(kMetaTree, std::string(counter), be64(next));
  return first;
}

}  // namespace vuqra::graph
