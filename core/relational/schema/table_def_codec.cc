/*
 * Turns a table definition into the bytes of its catalog entry and back. Encoding writes a version
 * byte and then the fields through one RecordWriter; decoding checks that byte first and takes the
 * rest from a RecordReader. The record holds no field names, so reads and writes must keep the
 * same order, in the column helpers as well as in the two public functions.
 */
#include "core/relational/schema/table_def_codec.h"

#include <fmt/format.h>

#include "core/record.h"

namespace vuqra {
namespace {

// The least input one item takes: an empty name and the fixed-width fields, or a name length.
constexpr size_t kMinColumnRecordBytes = 8 + 4 + 1 + 1 + 1;
constexpr size_t kMinNameBytes = 8;

void write_column(RecordWriter& w, const ColumnSchema& c) {
  w.put_text(c.name);
  w.put_variant(static_cast<uint32_t>(c.kind));
  w.put_bool(c.nullable);
  w.put_bool(c.unique);
  // The tag tells read_column whether a value follows; a column without a default ends here.
  w.put_option_tag(c.default_value.has_value());
  if (c.default_value) w.put_value(*c.default_value);
}

Result<ColumnSchema> read_column(RecordReader& r) {
  ColumnSchema c;
  VUQ_ASSIGN_OR_RETURN(c.name, r.read_text());
  // The bound keeps the cast below inside the enum: with ten kinds, index 10 fails here.
  VUQ_ASSIGN_OR_RETURN(const uint32_t kind, r.read_variant(kColumnKindCount));
  c.kind = static_cast<ColumnKind>(kind);
  VUQ_ASSIGN_OR_RETURN(c.nullable, r.read_bool());
  VUQ_ASSIGN_OR_RETURN(c.unique, r.read_bool());
  VUQ_ASSIGN_OR_RETURN(const bool has_default, r.read_option_tag());
  if (has_default) {
    VUQ_ASSIGN_OR_RETURN(c.default_value, r.read_value());
  }
  return c;
}

}  // namespace

Result<std::string> encode_table_def(const TableDef& def) {
  return encode_record([&def](RecordWriter& w) {
    w.put_u8(kCatalogEntryVersion);
    w.put_text(def.name);
    w.put_count(def.columns.size());
    for (const ColumnSchema& c : def.columns) write_column(w, c);
    w.put_text(def.primary_key);
    w.put_bool(def.auto_increment_pk);
    w.put_count(def.indexed_columns.size());
    for (const std::string& name : def.indexed_columns) w.put_text(name);
  });
}

Result<TableDef> decode_table_def(std::string_view entry) {
  if (entry.empty()) return VuqError::encoding("empty catalog entry");
  // Unsigned, so that a leading 0xff is reported as version 255 and not as -1.
  const uint8_t version = static_cast<uint8_t>(entry.front());
  if (version != kCatalogEntryVersion) {
    return VuqError::encoding(fmt::format("unsupported catalog entry version {}", version));
  }
  // The record starts after the version byte, which the reader must not see as part of the name's
  // length.
  RecordReader r(entry.substr(1));
  TableDef def;
  VUQ_ASSIGN_OR_RETURN(def.name, r.read_text());
  VUQ_ASSIGN_OR_RETURN(def.columns,
                       r.read_sequence<ColumnSchema>(read_column, kMinColumnRecordBytes));
  VUQ_ASSIGN_OR_RETURN(def.primary_key, r.read_text());
  VUQ_ASSIGN_OR_RETURN(def.auto_increment_pk, r.read_bool());
  VUQ_ASSIGN_OR_RETURN(def.indexed_columns,
                       r.read_sequence<std::string>(
                           [](RecordReader& item) { return item.read_text(); }, kMinNameBytes));
  return def;
}

}  // namespace vuqra
