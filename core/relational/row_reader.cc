#include "core/relational/row_reader.h"

#include <algorithm>
#include <utility>

#include "core/record.h"
#include "core/relational/expr.h"
#include "core/relational/row_codec.h"
#include "core/sortable_key.h"

namespace vuqra {

RowReader::RowReader(const TableSchema& schema, std::span<const std::string_view> names)
    : pk_kind_(schema.primary_key_column().kind) {
  const std::string& pk = schema.def().primary_key;
  for (std::string_view name : names) {
    std::optional<std::string_view> root = root_column(schema, name);
    if (!root || *root == pk) continue;
    if (std::any_of(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.name == *root; })) {
      continue;
    }
    slots_.push_back(Slot{std::string(*root), false, false, {}});
  }
}

RowReader::Slot* RowReader::slot_of(std::string_view name) {
  for (Slot& s : slots_) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

Status RowReader::load(std::string_view key, std::string_view record) {
  VUQ_ASSIGN_OR_RETURN(row_.pk, decode_sortable(pk_kind_, key));
  for (Slot& s : slots_) s.found = false;
  RecordReader r(record);
  VUQ_ASSIGN_OR_RETURN(const uint64_t count, r.read_count());
  for (uint64_t i = 0; i < count; ++i) {
    VUQ_ASSIGN_OR_RETURN(const std::string_view name, r.read_text_view());
    Slot* slot = slots_.empty() ? nullptr : slot_of(name);
    if (slot == nullptr) {
      VUQ_TRY(r.skip_value());
      continue;
    }
    VUQ_ASSIGN_OR_RETURN(PropValue value, r.read_value());
    if (slot->in_row) {
      slot->entry->second = std::move(value);
    } else {
      slot->entry = row_.values.emplace(slot->name, std::move(value)).first;
      slot->in_row = true;
    }
    slot->found = true;
  }
  for (Slot& s : slots_) {
    if (s.in_row && !s.found) {
      row_.values.erase(s.entry);
      s.in_row = false;
    }
  }
  return ok_status();
}

Result<Row> RowReader::materialize(std::string_view record) const {
  VUQ_ASSIGN_OR_RETURN(ColumnMap values, decode_row(record));
  return Row{row_.pk, std::move(values)};
}

}  // namespace vuqra
