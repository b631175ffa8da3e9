#include "core/relational/row_codec.h"

#include "core/record.h"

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

Result<PropValue::Map> decode_row(std::string_view bytes) {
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
