#include "core/relational/schema/column_registry.h"

#include "core/record.h"

namespace vuqra {

std::string encode_column_registry(const std::vector<std::string>& columns) {
  RecordWriter writer;
  writer.put_count(columns.size());
  for (const std::string& column : columns) writer.put_text(column);
  // Only a value nested too deeply can fail a record; a list of names cannot.
  return std::move(writer).finish().value();
}

Result<std::vector<std::string>> decode_column_registry(std::string_view bytes) {
  RecordReader reader(bytes);
  return reader.read_sequence<std::string>([](RecordReader& r) { return r.read_text(); });
}

}  // namespace vuqra
