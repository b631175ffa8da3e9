// Feeds arbitrary bytes to the decoders of the relational layer's stored bytes: catalog entries,
// row values, sortable keys and index keys. The first byte picks the decoder (and the kinds), the
// rest is the stored bytes. Whatever decodes must encode back to what a second decode reproduces.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/relational/rows/row_codec.h"
#include "core/relational/schema/column_kind.h"
#include "core/relational/schema/keys.h"
#include "core/relational/schema/table_def_codec.h"
#include "core/sortable_key.h"

namespace vuqra {
namespace {

void table_def(std::string_view bytes) {
  Result<TableDef> def = decode_table_def(bytes);
  if (!def.ok()) return;
  Result<std::string> once = encode_table_def(*def);
  if (!once.ok()) __builtin_trap();
  Result<TableDef> again = decode_table_def(*once);
  if (!again.ok()) __builtin_trap();
  Result<std::string> twice = encode_table_def(*again);
  if (!twice.ok() || *twice != *once) __builtin_trap();
}

void row(std::string_view bytes) {
  Result<ColumnMap> columns = decode_row(bytes);
  if (!columns.ok()) return;
  Result<std::string> once = encode_row(*columns);
  if (!once.ok()) __builtin_trap();
  Result<ColumnMap> again = decode_row(*once);
  if (!again.ok()) __builtin_trap();
  Result<std::string> twice = encode_row(*again);
  if (!twice.ok() || *twice != *once) __builtin_trap();
}

void sortable(ColumnKind kind, std::string_view key) {
  Result<PropValue> value = decode_sortable(kind, key);
  if (!value.ok()) return;
  if (value->kind() != kind) __builtin_trap();
  // A Str key may hold a 0x00 before its terminator, which no key written by the system holds.
  const std::optional<std::string> back = sortable_key(*value);
  if (back && *back != key) __builtin_trap();
}

}  // namespace
}  // namespace vuqra

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vuqra::ColumnKind;
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  // Bits 0-1 pick the decoder, bits 2-7 (modulo ten) a kind, bits 6-7 the primary key's kind.
  const auto kind = static_cast<ColumnKind>((selector >> 2) % vuqra::kColumnKindCount);
  switch (selector & 3) {
    case 0:
      vuqra::table_def(bytes);
      break;
    case 1:
      vuqra::row(bytes);
      break;
    case 2:
      vuqra::sortable(kind, bytes);
      break;
    default: {
      constexpr ColumnKind kKeyKinds[] = {ColumnKind::Int, ColumnKind::Str, ColumnKind::Timestamp,
                                          ColumnKind::Uuid};
      static_cast<void>(vuqra::pk_from_index_key(kind, kKeyKinds[selector >> 6], bytes));
      break;
    }
  }
  return 0;
}
