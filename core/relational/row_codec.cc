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

}  // namespace

Result<PropValue::Map> decode_row(std::string_view bytes) {
  {
    PropValue::Map columns;
    if (decode_intact_row(bytes, columns)) return columns;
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
