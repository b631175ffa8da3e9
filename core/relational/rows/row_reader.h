// RowReader: reads stored rows in place for one query. It decodes the primary key and only the
// columns the query evaluates, and walks the rest of each record with every check decode_row
// makes (allocating nothing), so a damaged row fails with the same error as a full decode.
// Thread-safety: one reader per query and thread; it reuses its row between loads.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/relational/rows/record_checker.h"
#include "core/relational/rows/record_walk.h"
#include "core/relational/rows/row.h"
#include "core/relational/schema/column_kind.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/sortable_key.h"

namespace vuqra {

class RowReader {
 public:
  // `names`: the column names and dotted paths the query evaluates; their declared root columns
  // are decoded (the primary key always is), other names are ignored.
  RowReader(const TableSchema& schema, std::span<const std::string_view> names);
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;

  // Reads one stored row (key, then record), with the errors decode_sortable and decode_row
  // give for the same bytes. Afterwards row() holds the key and those of the asked columns that
  // the record holds (the later of two equal names, as decode_row keeps).
  Status load(std::string_view key, std::string_view record);
  // load for an intact row whose asked columns hold scalars or text, without building a
  // Status; false otherwise (then load gives the outcome).
  bool try_load(std::string_view key, std::string_view record) {
    return fast_key(key) && (shaped_read(record) || fast_load(record));
  }
  const Row& row() const { return row_; }
  // load for a record whose key was decoded before (by another reader of the same row).
  Status load_record(const PropValue& pk, std::string_view record) {
    row_.pk = pk;
    if (shaped_read(record) || fast_load(record)) return ok_status();
    return checked_load(record);
  }

  // Whether the query asked for no column but the primary key: then a row's record is only
  // checked, and a caller that decodes the whole record of a returned row anyway may load the
  // key alone (try_load_key) and check the records of the other rows (check).
  bool key_only() const { return slots_.empty(); }
  // Loads an intact Int or Str key as load does; false otherwise (then load gives the outcome).
  bool try_load_key(std::string_view key) { return fast_key(key); }
  // The record checks of load, with its errors.
  Status check(std::string_view record) {
    if (shaped_read(record) || fast_load(record)) return ok_status();
    return checked_load(record);
  }

  // The position of the asked column `name` (a declared column other than the primary key), or
  // nullopt when it was not asked for; value() reads it in place of a lookup by name.
  std::optional<size_t> slot(std::string_view name) const;
  // The column name of `slot`.
  std::string_view slot_name(size_t slot) const { return slots_[slot].name; }
  // The value of that column in the last loaded row, or nullptr when the record did not hold it.
  const PropValue* value(size_t slot) const {
    const Slot& s = slots_[slot];
    return s.in_row ? &(row_.values.begin() + s.entry)->second : nullptr;
  }

  // The whole row of `record` (the record the last load read), as decode_row gives it.
  Result<Row> materialize(std::string_view record) const;

 private:
  // Slots are kept in the order of their names, which is the order of row_.values: the asked
  // columns the last record held, each at the position `entry`.
  struct Slot {
    std::string name;
    bool found = false;   // met in the record being loaded
    bool in_row = false;  // row_.values holds an entry for it at `entry`
    size_t entry = 0;
    PropValue pending;  // its value while found but not yet in row_.values
  };
  // Where the walk writes the value of `slot`; a slot not in the row takes it aside and the row
  // is rebuilt after the walk.
  PropValue& target(Slot& slot) {
    slot.found = true;
    if (slot.in_row) return (row_.values.begin() + slot.entry)->second;
    reshape_ = true;
    return slot.pending;
  }
  // Inline: it runs for every column of every row read.
  Slot* slot_of(std::string_view name) {
    for (Slot& s : slots_) {
      if (same_name(s.name, name)) return &s;
    }
    return nullptr;
  }
  // Decodes an intact Int or Str key into the row, reusing its buffer; false for other kinds
  // and damaged keys (then decode_sortable runs and gives the error). The usual case, an Int
  // key into the Int the row holds, is inline.
  bool fast_key(std::string_view key) {
    if (pk_kind_ == ColumnKind::Int && key.size() == kSortableIntBytes) {
      if (int64_t* held = row_.pk.as_int()) {
        *held = sortable_int(key);
        return true;
      }
    }
    return decode_key(key);
  }
  bool decode_key(std::string_view key);
  // The record walk without allocation for intact rows whose asked columns hold scalars or
  // text; false when the bytes are damaged or an asked column holds a compound value (then
  // checked_load runs).
  bool fast_load(std::string_view record);
  // fast_load for a record of the shape the checker learnt: checked whole by the checker, then
  // only the asked columns read where the shape puts them. False when the record is not such a
  // record (then the walk of fast_load decides).
  bool shaped_load(std::string_view record);
  // shaped_load once the row holds exactly the asked columns the learnt shape holds, each of
  // the kind the shape gives it: the record is checked, then each asked column is read from
  // its place into the value the row holds for it, with no walk and no dispatch per column
  // the query does not ask for. False when the record is not such a record, or the row not
  // such a row (then fast_load decides).
  bool shaped_read(std::string_view record);
  // Finds, for each slot, the last column of the checker's shape that has its name.
  void map_shape();
  // The record walk with the record reader's checks and errors.
  Status checked_load(std::string_view record);
  // Starts a walk over a record.
  void begin_load() {
    for (Slot& s : slots_) s.found = false;
    reshape_ = false;
    shaped_row_ = false;
  }
  // Makes row_.values hold exactly the asked columns the record held, when the walk met another
  // set than the previous record's (inline: the usual record has the same set).
  void finish_load() {
    bool same = !reshape_;
    for (const Slot& s : slots_) same = same && s.in_row == s.found;
    if (!same) reshape_row();
  }
  void reshape_row();

  // The column names of the record read before, in record order, with their slots (nullptr for
  // a name not asked for). Rows of a table mostly repeat their names, so a name equal to the one
  // at its position last time is known valid text with a known slot: no UTF-8 check and no
  // search per column.
  struct SeenName {
    std::string name;
    uint64_t head = 0;  // a name of at most 8 bytes as one word (little-endian), zero padded
    Slot* slot = nullptr;
  };
  // Whether `name` (read by `w`) is `seen`'s name: a short name is one masked word compare.
  static bool is_seen(const SeenName& seen, std::string_view name, const RecordWalk& w) {
    if (name.size() != seen.name.size()) return false;
    if constexpr (std::endian::native == std::endian::little) {
      if (name.size() <= kWordBytes && w.readable_from(name.data()) >= kWordBytes) {
        uint64_t word = 0;
        std::memcpy(&word, name.data(), kWordBytes);
        const uint64_t mask =
            name.size() == kWordBytes ? ~uint64_t{0} : (uint64_t{1} << (8 * name.size())) - 1;
        return (word & mask) == seen.head;
      }
    }
    return same_name(seen.name, name);
  }
  void remember(size_t position, std::string_view name, Slot* slot);
  static constexpr size_t kWordBytes = 8;
  std::vector<SeenName> seen_;

  // The records of a table mostly share one shape; see shaped_load.
  RecordChecker shape_;
  uint64_t mapped_generation_ = 0;  // the shape generation shape_columns_ was made for
  static constexpr size_t kNoColumn = static_cast<size_t>(-1);
  std::vector<size_t> shape_columns_;  // by slot: its column in the shape, or kNoColumn
  // What shaped_read reads: for each asked column the shape holds, its place and where the
  // row keeps its value. Valid while shaped_row_ is set: a shaped_load left the row holding
  // exactly these columns, with these kinds, and no other load has run since.
  struct ShapedRead {
    size_t segment = 0;
    size_t offset = 0;
    size_t entry = 0;
    PropValue::Kind kind = PropValue::Kind::Null;
  };
  std::vector<ShapedRead> shaped_reads_;
  bool shaped_row_ = false;
  // Makes shaped_reads_ from the row a shaped_load left, when every asked column it read holds
  // a fixed-width scalar or text.
  void keep_shaped_reads();
  // Records in a row the checker could not take (non-ASCII text, say); past a few, the shape is
  // no longer tried for this reader's rows.
  uint32_t shape_misses_ = 0;
  static constexpr uint32_t kShapeMissesMax = 16;

  ColumnKind pk_kind_;
  std::vector<Slot> slots_;
  bool reshape_ = false;  // a slot was found that is not in the row
  Row row_;
};

}  // namespace vuqra
