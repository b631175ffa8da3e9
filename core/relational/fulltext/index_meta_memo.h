// IndexMetaMemo: what a search reads of "meta" for one full-text index (that the registry lists
// the column, the statistics) and the names of the index's trees, remembered for the version of
// "meta" it was read at, so that searches of an unchanged database skip those reads.
// Thread-safety: one memo per thread (of_thread); an entry serves only a snapshot naming exactly
// its engine instance and "meta" version, and only reads that succeeded are remembered.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/relational/fulltext/fulltext_index.h"
#include "core/relational/schema/keys.h"
#include "core/storage.h"

namespace vuqra::fulltext {

// One index as a search sees it before reading postings.
struct IndexMeta {
  std::string_view postings_tree;  // interned
  std::string_view docs_tree;      // interned
  IndexStats stats;
};

class IndexMetaMemo {
 public:
  // Indexes remembered per thread; the oldest remembered one goes first.
  static constexpr size_t kEntries = 4;

  static IndexMetaMemo& of_thread();

  // The entry of (`table`, `column`) read at `meta`, or null.
  const IndexMeta* find(const TreeVersion& meta, std::string_view table,
                        std::string_view column) const;
  void keep(const TreeVersion& meta, std::string_view table, std::string_view column,
            const IndexMeta& index);

 private:
  struct Entry {
    std::optional<TreeVersion> meta;
    std::string table;
    std::string column;
    IndexMeta index;
  };
  std::array<Entry, kEntries> entries_;
  size_t next_ = 0;
};

// The version of "meta" that `tx` reads, when the engine names one and `tx` has not written it.
template <StorageReadTx Tx>
std::optional<TreeVersion> meta_version(const Tx& tx) {
  if constexpr (StorageTreeVersions<Tx>) {
    return tx.tree_version(kMetaTree);
  } else {
    return std::nullopt;
  }
}

}  // namespace vuqra::fulltext
