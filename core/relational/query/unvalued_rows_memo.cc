#include "core/relational/query/unvalued_rows_memo.h"

#include <utility>

namespace vuqra {

UnvaluedRowsMemo& UnvaluedRowsMemo::of_thread() {
  thread_local UnvaluedRowsMemo memo;
  return memo;
}

std::optional<UnvaluedRowsMemo::Known> UnvaluedRowsMemo::take(uint64_t store,
                                                              std::string_view tree,
                                                              std::string_view column) {
  for (Entry& e : entries_) {
    if (e.version && e.version->store == store && e.tree == tree && e.column == column) {
      Known known{*e.version, std::move(e.rows)};
      e.version.reset();
      return known;
    }
  }
  return std::nullopt;
}

void UnvaluedRowsMemo::keep(const TreeVersion& version, std::string_view tree,
                            std::string_view column, UnvaluedRows rows) {
  // The column's entry of another version (or the one taken out) is the one replaced.
  Entry* slot = nullptr;
  for (Entry& e : entries_) {
    if (e.tree == tree && e.column == column && (!e.version || e.version->store == version.store)) {
      slot = &e;
    }
  }
  if (slot == nullptr) {
    slot = &entries_[next_];
    next_ = (next_ + 1) % kEntries;
  }
  slot->version = version;
  slot->tree.assign(tree);
  slot->column.assign(column);
  slot->rows = std::move(rows);
}

}  // namespace vuqra
