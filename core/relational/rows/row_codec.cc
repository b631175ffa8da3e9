#include "core/relational/rows/row_codec.h"

#include <algorithm>
#include <cstdint>

#include "core/record.h"
#include "core/relational/rows/record_walk.h"

namespace vuqra {

namespace {
void put_row_fields(const ColumnMap& columns, RecordWriter& w) {
  w.put_count(columns.size());
  for (const auto& [name, value] : columns) {
    w.put_text(name);
    w.put_value(value);
  }
}
}  // namespace

Result<std::string> encode_row(const ColumnMap& columns) {
  return encode_record([&columns](RecordWriter& w) { put_row_fields(columns, w); });
}

Status encode_row_into(const ColumnMap& columns, RecordWriter& out) {
  out.clear();
  put_row_fields(columns, out);
  return out.status();
}

namespace {

// Every stored entry takes at least a name length (u64) and a variant index (u32): the most
// entries `bytes` can hold, which bounds what a damaged count may reserve.
size_t entry_room(std::string_view bytes, uint64_t count) {
  constexpr size_t kMinEntryBytes = 8 + 4;
  return static_cast<size_t>(std::min<uint64_t>(count, bytes.size() / kMinEntryBytes));
}

// The column names of rows recently decoded on this thread, each with a Null value. Rows of one
// table share their names, and copying this template builds a row's columns in one allocation
// without comparing any names. It is rebuilt only after two rows in a row missed it, so rows of
// two tables taken in turn do not rebuild it every time.
struct RowShape {
  ColumnMap names;
  bool missed = false;
  bool hit = false;  // the last row had these names
};

// The columns of an intact record whose names are those of `shape` in its order and whose
// values are all scalars or text; false otherwise (`out` then holds a part). After a hit the
// template is copied and the record read in one pass; otherwise the names are checked first,
// so that a run of misses costs no copies.
bool decode_shaped_row(std::string_view bytes, const RowShape& shape, ColumnMap& out) {
  uint64_t count = 0;
  if (shape.names.empty()) return false;
  if (!shape.hit) {
    RecordWalk names(bytes);
    if (!names.u64(count) || count != shape.names.size()) return false;
    for (const auto& entry : shape.names) {
      std::string_view name;
      PropValue::Kind kind = PropValue::Kind::Null;
      if (!names.text(name) || !same_name(name, entry.first) || !names.kind(kind) ||
          !names.skip_payload(kind, 1)) {
        return false;
      }
    }
  }
  RecordWalk w(bytes);
  if (!w.u64(count) || count != shape.names.size()) return false;
  out = shape.names;
  for (auto& entry : out) {
    std::string_view name;
    PropValue::Kind kind = PropValue::Kind::Null;
    if (!w.text(name) || !same_name(name, entry.first) || !w.kind(kind) ||
        !w.scalar(kind, entry.second)) {
      return false;
    }
  }
  return true;
}

// The columns of an intact record whose values are all scalars or text, without the record
// reader's allocations per name; false otherwise (`out` then holds a part).
bool decode_intact_row(std::string_view bytes, ColumnMap& out) {
  RecordWalk w(bytes);
  uint64_t count = 0;
  if (!w.u64(count)) return false;
  out.reserve(entry_room(bytes, count));
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view name;
    PropValue::Kind kind = PropValue::Kind::Null;
    PropValue value;
    if (!w.text(name) || !w.kind(kind) || !w.scalar(kind, value)) return false;
    // A repeated name keeps the later value, as the reference decode does.
    out.append_or_assign(std::string(name), std::move(value));
  }
  return true;
}

// Remembers the names of `columns` (an intact row just decoded) as the shape.
void remember_shape(RowShape& shape, const ColumnMap& columns) {
  if (!shape.missed) {
    shape.missed = true;
    return;
  }
  shape.missed = false;
  shape.names.clear();
  shape.names.reserve(columns.size());
  for (const auto& entry : columns)
    shape.names.append_or_assign(std::string(entry.first), PropValue());
}

}  // namespace

Result<ColumnMap> decode_row(std::string_view bytes) {
  {
    thread_local RowShape shape;
    ColumnMap columns;
    if (decode_shaped_row(bytes, shape, columns)) {
      shape.missed = false;
      shape.hit = true;
      return columns;
    }
    shape.hit = false;
    columns.clear();
    if (decode_intact_row(bytes, columns)) {
      remember_shape(shape, columns);
      return columns;
    }
  }
  RecordReader r(bytes);
  VUQ_ASSIGN_OR_RETURN(const uint64_t count, r.read_count());
  ColumnMap columns;
  columns.reserve(entry_room(bytes, count));
  for (uint64_t i = 0; i < count; ++i) {
    VUQ_ASSIGN_OR_RETURN(std::string name, r.read_text());
    VUQ_ASSIGN_OR_RETURN(PropValue value, r.read_value());
    columns.append_or_assign(std::move(name), std::move(value));
  }
  return columns;
}

}  // namespace vuqra
