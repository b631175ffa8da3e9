// UnvaluedRowsMemo: the keys of a table's rows that hold no value (Null or absent) in one
// column, which no index entry names, as far as a scan of the table in key order has read them,
// remembered for the version of the table's tree it read. An ORDER BY through the column's index
// reads those rows by key instead of scanning for them again, and after a commit reads only the
// keys the engine says were written since (StorageChangedKeys).
// Thread-safety: one memo per thread (of_thread); an entry serves only a read naming its engine
// instance.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage.h"
#include "core/value.h"

namespace vuqra {

// What a scan in key order has learnt of one column's rows without a value.
struct UnvaluedRows {
  std::vector<PropValue> keys;  // ascending: each such row up to `read_to`
  // The greatest key the scan read (nullopt: none yet); rows above it are not known.
  std::optional<PropValue> read_to;
  bool complete = false;  // the scan read the whole table
};

class UnvaluedRowsMemo {
 public:
  // Columns remembered per thread; the oldest remembered one goes first.
  static constexpr size_t kEntries = 4;
  // The most keys an entry holds; a scan that finds more stops learning there.
  static constexpr size_t kMaxKeys = 4096;

  static UnvaluedRowsMemo& of_thread();

  // What is known of (`tree`, `column`) of the engine instance `store`, at the version it was
  // learnt at, moved out of the memo; nullopt when nothing.
  struct Known {
    TreeVersion version;
    UnvaluedRows rows;
  };
  std::optional<Known> take(uint64_t store, std::string_view tree, std::string_view column);
  // Remembers `rows` for (`tree`, `column`) at `version`, replacing what was kept of the column.
  void keep(const TreeVersion& version, std::string_view tree, std::string_view column,
            UnvaluedRows rows);

 private:
  struct Entry {
    std::optional<TreeVersion> version;
    std::string tree;
    std::string column;
    UnvaluedRows rows;
  };
  std::array<Entry, kEntries> entries_;
  size_t next_ = 0;
};

}  // namespace vuqra
