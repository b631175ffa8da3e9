#include "core/relational/row_codec.h"

#include "core/record.h"
#include "core/relational/record_walk.h"

namespace vuqra {

Result<std::string> encode_row(const PropValue::Map& columns) {
  return encode_record([&columns](RecordWriter& w) {
    w.put_count(columns.size());
    for (const auto& [name, value] : columns) {
      w.put_text(name);
      w.put_value(value);
    }
  });
}

namespace {

// The column names of rows recently decoded on this thread, each with a Null value. Rows of one
// table share their names, and copying this map builds a row's map without comparing any keys
// (inserting compares each name several times and rebalances). It is rebuilt only after two
// rows in a row missed it, so rows of two tables taken in turn do not rebuild it every time.
struct RowShape {
  PropValue::Map names;
  bool missed = false;
};

// The columns of an intact record whose names are those of `shape` in its order and whose
// values are all scalars or text; false otherwise (`out` then holds a part).
bool decode_shaped_row(std::string_view bytes, const PropValue::Map& shape, PropValue::Map& out) {
  RecordWalk names(bytes);
  uint64_t count = 0;
  if (shape.empty() || !names.u64(count) || count != shape.size()) return false;
  // The names are checked before anything is copied: a miss costs no allocation.
  for (const auto& entry : shape) {
    std::string_view name;
    PropValue::Kind kind = PropValue::Kind::Null;
    if (!names.text(name) || !same_name(name, entry.first) || !names.kind(kind) ||
        !names.skip_payload(kind, 1)) {
      return false;
    }
  }
  out = shape;
  RecordWalk w(bytes);
  w.u64(count);
  for (auto& entry : out) {
    std::string_view name;
    PropValue::Kind kind = PropValue::Kind::Null;
    if (!w.text(name) || !w.kind(kind) || !w.scalar(kind, entry.second)) return false;
  }
  return true;
}

// The columns of an intact record whose values are all scalars or text, without the record
// reader's allocations per name; false otherwise (`out` then holds a part).
bool decode_intact_row(std::string_view bytes, PropValue::Map& out) {
  RecordWalk w(bytes);
  uint64_t count = 0;
  if (!w.u64(count)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view name;
    PropValue::Kind kind = PropValue::Kind::Null;
    PropValue value;
    if (!w.text(name) || !w.kind(kind) || !w.scalar(kind, value)) return false;
    // Stored names come in order, so the end is the right place, found without comparing down
    // the tree; a repeated name keeps the later value, as the reference decode does.
    out.insert_or_assign(out.end(), std::string(name), std::move(value));
  }
  return true;
}

// Remembers the names of `columns` (an intact row just decoded) as the shape.
void remember_shape(RowShape& shape, const PropValue::Map& columns) {
  if (!shape.missed) {
    shape.missed = true;
    return;
  }
  shape.missed = false;
  shape.names.clear();
  for (const auto& entry : columns)
    shape.names.emplace_hint(shape.names.end(), entry.first, PropValue());
}

}  // namespace

Result<PropValue::Map> decode_row(std::string_view bytes) {
  {
    thread_local RowShape shape;
    PropValue::Map columns;
    if (decode_shaped_row(bytes, shape.names, columns)) {
      shape.missed = false;
      return columns;
    }
    columns.clear();
    if (decode_intact_row(bytes, columns)) {
      remember_shape(shape, columns);
      return columns;
    }
  }
  RecordReader r(bytes);
  VUQ_ASSIGN_OR_RETURN(const uint64_t count, r.read_count());
  PropValue::Map columns;
  for (uint64_t i = 0; i < count; ++i) {
    VUQ_ASSIGN_OR_RETURN(std::string name, r.read_text());
    VUQ_ASSIGN_OR_RETURN(PropValue value, r.read_value());
    columns.insert_or_assign(std::move(name), std::move(value));
  }
  return columns;
}

}  // namespace vuqra
