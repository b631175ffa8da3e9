#include "core/relational/query/unvalued_rows_memo.h"

#include <utility>

namespace vuqra {

UnvaluedRowsMemo& UnvaluedRowsMemo::of_thread() {
  thread_local UnvaluedRowsMemo memo;
  return memo;
}

std::optional<UnvaluedRowsMemo::Known> UnvaluedRowsMemo::take(uint64_t store,
                                                              const TableSchema& table,
                                                              std::string_view column) {
  for (Entry& e : entries_) {
    if (!e.version || e.version->store != store || !e.names(table, column)) continue;
    std::optional<Known> known;
    if (*e.table == table) known = Known{*e.version, std::move(e.rows)};
    // The slot stays named, so that keep() puts what the walk learns back in it.
    e.version.reset();
    e.rows = {};
    return known;
  }
  return std::nullopt;
}

void UnvaluedRowsMemo::keep(const TreeVersion& version, const TableSchema& table,
                            std::string_view column, UnvaluedRows rows) {
  // The column's entry of another version or definition (or the one taken out) is the one
  // replaced.
  Entry* slot = nullptr;
  for (Entry& e : entries_) {
    if (e.names(table, column) && (!e.version || e.version->store == version.store)) slot = &e;
  }
  if (slot == nullptr) {
    slot = &entries_[next_];
    next_ = (next_ + 1) % kEntries;
  }
  slot->version = version;
  slot->table = table;
  slot->column.assign(column);
  slot->rows = std::move(rows);
}

}  // namespace vuqra
