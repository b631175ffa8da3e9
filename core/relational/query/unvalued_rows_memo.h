// UnvaluedRowsMemo: the stored keys of a table's rows that hold no value (Null or absent) in one
// column, which no index entry names, as far as a scan of the table in key order has read them,
// remembered for the table's definition and the version of its tree that was read. An ORDER BY
// through the column's index reads those rows by key instead of scanning for them again, and
// after a commit reads only the keys the engine says were written since (StorageChangedKeys).
// A table dropped and created again, or given another definition, is another table: what was
// learnt of the one before serves it no more.
// Thread-safety: one memo per thread (of_thread); an entry serves only a read naming its engine
// instance.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/relational/schema/schema.h"
#include "core/storage.h"

namespace vuqra {

// What a scan in key order has learnt of one column's rows without a value. Keys are held as
// stored, so they never depend on how a definition decodes them.
struct UnvaluedRows {
  std::vector<std::string> keys;  // ascending: each such row up to `read_to`
  // The greatest key the scan read (nullopt: none yet); rows above it are not known.
  std::optional<std::string> read_to;
  bool complete = false;  // the scan read the whole table
};

class UnvaluedRowsMemo {
 public:
  // Columns remembered per thread; the oldest remembered one goes first.
  static constexpr size_t kEntries = 4;
  // The most keys an entry holds; a scan that finds more stops learning there.
  static constexpr size_t kMaxKeys = 4096;

  static UnvaluedRowsMemo& of_thread();

  // What is known of `column` of the table `table` defines, in the engine instance `store`, at
  // the version it was learnt at, moved out of the memo; nullopt when nothing (or only what was
  // learnt under another definition of a table of that name, which is dropped).
  struct Known {
    TreeVersion version;
    UnvaluedRows rows;
  };
  std::optional<Known> take(uint64_t store, const TableSchema& table, std::string_view column);
  // Remembers `rows` for `column` of `table` at `version`, replacing what was kept of the
  // column of a table of that name.
  void keep(const TreeVersion& version, const TableSchema& table, std::string_view column,
            UnvaluedRows rows);

 private:
  struct Entry {
    std::optional<TreeVersion> version;  // nullopt: free
    std::optional<TableSchema> table;
    std::string column;
    UnvaluedRows rows;
    // Whether the entry is of `column` of a table named as `table` is, whatever its definition.
    bool names(const TableSchema& of, std::string_view column_name) const {
      return table && table->name() == of.name() && column == column_name;
    }
  };
  std::array<Entry, kEntries> entries_;
  size_t next_ = 0;
};

}  // namespace vuqra
