/*
 * Remembers index metadata per thread in a fixed set of entries, so no lock is needed. A hit
 * requires the same tree version, table and column.
 */
#include "core/relational/fulltext/index_meta_memo.h"

namespace vuqra::fulltext {

IndexMetaMemo& IndexMetaMemo::of_thread() {
  thread_local IndexMetaMemo memo;
  return memo;
}

const IndexMeta* IndexMetaMemo::find(const TreeVersion& meta, std::string_view table,
                                     std::string_view column) const {
  for (const Entry& e : entries_) {
    if (e.meta == meta && e.table == table && e.column == column) return &e.index;
  }
  // A pointer returned above refers to the entry itself, which a later keep may overwrite.
  return nullptr;
}

void IndexMetaMemo::keep(const TreeVersion& meta, std::string_view table, std::string_view column,
                         const IndexMeta& index) {
  // The index's entry of another version is of no more use: it is the one replaced.
  Entry* slot = nullptr;
  for (Entry& e : entries_) {
    if (e.meta && e.meta->store == meta.store && e.table == table && e.column == column) slot = &e;
  }
  if (slot == nullptr) {
    // With no entry for this index, slots are replaced in turn, wrapping to the first.
    slot = &entries_[next_];
    next_ = (next_ + 1) % kEntries;
  }
  Entry& e = *slot;
  e.meta = meta;
  e.table.assign(table);
  e.column.assign(column);
  e.index = index;
}

}  // namespace vuqra::fulltext
