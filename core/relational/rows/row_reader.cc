/*
 * Loads stored rows one after another into row_, decoding the primary key and only the columns
 * asked for. load tries the cheapest way first: shaped_read overwrites the held values when the
 * record has the last one's shape, shaped_load takes payload positions from shape_, the rest of
 * fast_load walks the record, and checked_load reads it with RecordReader and reports the error. A
 * way that gives up may have written part of the row, so the next one starts over with begin_load.
 * Slots, seen names and the shape mapping are kept from row to row.
 */
#include "core/relational/rows/row_reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/record.h"
#include "core/relational/rows/expr.h"
#include "core/relational/rows/record_walk.h"
#include "core/relational/rows/row_codec.h"
#include "core/sortable_key.h"
#include "core/utf8.h"

namespace vuqra {

// Makes one slot per distinct root column. Names without a root are dropped, and so is the primary
// key, which load takes from the key instead.
RowReader::RowReader(const TableSchema& schema, std::span<const std::string_view> names)
    : pk_kind_(schema.primary_key_column().kind) {
  const std::string& pk = schema.def().primary_key;
  for (std::string_view name : names) {
    std::optional<std::string_view> root = root_column(schema, name);
    if (!root || *root == pk) continue;
    if (std::any_of(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.name == *root; })) {
      continue;
    }
    slots_.push_back(Slot{std::string(*root), false, false, 0, {}});
  }
  // reshape_row appends values in slot order, so this sort keeps the row's columns ascending by
  // name. Slot indexes therefore do not follow the order of `names`: for columns b and a, slot
  // gives 0 for a.
  std::sort(slots_.begin(), slots_.end(), [](const Slot& a, const Slot& b) {
    return std::string_view(a.name) < std::string_view(b.name);
  });
}

std::optional<size_t> RowReader::slot(std::string_view name) const {
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].name == name) return i;
  }
  return std::nullopt;
}

Status RowReader::load(std::string_view key, std::string_view record) {
  // The key comes first, so when the record then fails, row_.pk already holds the new key.
  if (!fast_key(key)) {
    VUQ_ASSIGN_OR_RETURN(row_.pk, decode_sortable(pk_kind_, key));
  }
  if (shaped_read(record) || fast_load(record)) return ok_status();
  return checked_load(record);
}

bool RowReader::decode_key(std::string_view key) {
  if (pk_kind_ == ColumnKind::Int) {
    if (key.size() != kSortableIntBytes) return false;
    // Written into the held Int where there is one: no variant reassignment per row.
    if (int64_t* held = row_.pk.as_int()) {
      *held = sortable_int(key);
    } else {
      row_.pk = PropValue(sortable_int(key));
    }
    return true;
  }
  if (pk_kind_ == ColumnKind::Str) {
    if (key.empty() || key.back() != kSortableStrTerminator) return false;
    key.remove_suffix(1);
    // validate_utf8 returns a value when it finds a fault. The check comes before the assignment,
    // so a refused key leaves the held text as it was.
    if (validate_utf8(key)) return false;
    // Reuses the text's buffer from the previous row.
    if (std::string* held = row_.pk.as_str()) {
      held->assign(key);
    } else {
      row_.pk = PropValue(std::string(key));
    }
    return true;
  }
  return false;
}

bool RowReader::shaped_load(std::string_view record) {
  // Counts misses in a row, as a success sets the count back to zero. At the limit the record is
  // no longer scanned for its shape here, which saves a wasted pass per row.
  if (shape_misses_ >= kShapeMissesMax) return false;
  if (!shape_.ascii_record(record) || !shape_.has_shape()) {
    ++shape_misses_;
    return false;
  }
  shape_misses_ = 0;
  if (mapped_generation_ != shape_.generation()) map_shape();
  begin_load();
  const char* const end = record.data() + record.size();
  for (size_t i = 0; i < slots_.size(); ++i) {
    const size_t column = shape_columns_[i];
    if (column == kNoColumn) continue;
    const char* at = shape_.payload(column);
    const PropValue::Kind kind = shape_.kind(column);
    if (kind == PropValue::Kind::Int) {
      // The checker has seen the payload's 8 bytes inside the record.
      uint64_t bits = 0;
      std::memcpy(&bits, at, 8);
      if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
      PropValue& out = target(slots_[i]);
      if (int64_t* held = out.as_int()) {
        *held = static_cast<int64_t>(bits);
      } else {
        out = PropValue(static_cast<int64_t>(bits));
      }
      continue;
    }
    // The view runs to the end of the record because a text's length is only read inside scalar.
    // Kinds that scalar does not decode give false, and fast_load then walks the record from its
    // start.
    RecordWalk w(std::string_view(at, static_cast<size_t>(end - at)));
    if (!w.scalar(kind, target(slots_[i]))) return false;
  }
  finish_load();
  // Has to follow finish_load, because it copies each slot's entry, the index of its value in
  // row_.values.
  keep_shaped_reads();
  return true;
}

void RowReader::keep_shaped_reads() {
  shaped_reads_.clear();
  for (size_t i = 0; i < slots_.size(); ++i) {
    const size_t column = shape_columns_[i];
    if (column == kNoColumn) continue;
    const PropValue::Kind kind = shape_.kind(column);
    const uint8_t width = RecordWalk::payload_width(kind);
    // Bytes, Uuid, List and Map stop the list: Bytes is kSized without being a text, and the
    // others have widths 16 and 0xFF. shaped_row_ then stays false, as shaped_read left it, so the
    // unfinished list is not used.
    if (kind != PropValue::Kind::Str && (width == RecordWalk::kSized || width > 8)) return;
    // A Null has no payload to read, and the row already holds Null for it.
    if (kind == PropValue::Kind::Null) continue;
    shaped_reads_.push_back(
        ShapedRead{shape_.segment_of(column), shape_.offset_of(column), slots_[i].entry, kind});
  }
  shaped_row_ = true;
}

bool RowReader::shaped_read(std::string_view record) {
  if (!shaped_row_) return false;
  // Under another generation the kept segments, offsets and kinds describe a different shape and
  // must not be applied to this record.
  if (!shape_.ascii_record(record) || shape_.generation() != mapped_generation_) {
    shaped_row_ = false;
    return false;
  }
  for (const ShapedRead& r : shaped_reads_) {
    const char* at = shape_.segment_start(r.segment) + r.offset;
    PropValue& out = (row_.values.begin() + r.entry)->second;
    // The checker has seen every byte read here inside the record, a Bool's byte at most 1
    // and a text's bytes ASCII; the row holds a value of the shape's kind for each.
    uint64_t bits = 0;
    // A Bool payload is a single byte, and as the last column it ends the record, so an 8-byte
    // load could run past the end.
    if (r.kind != PropValue::Kind::Bool) {
      std::memcpy(&bits, at, 8);
      if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
    }
    switch (r.kind) {
      case PropValue::Kind::Int:
        if (int64_t* held = out.as_int()) {
          *held = static_cast<int64_t>(bits);
          continue;
        }
        break;
      case PropValue::Kind::Float:
        if (double* held = out.as_float()) {
          *held = std::bit_cast<double>(bits);
          continue;
        }
        break;
      case PropValue::Kind::Timestamp:
        if (Timestamp* held = out.as_timestamp()) {
          held->micros = static_cast<int64_t>(bits);
          continue;
        }
        break;
      case PropValue::Kind::Bool:
        if (bool* held = out.as_bool()) {
          *held = *at == 1;
          continue;
        }
        break;
      case PropValue::Kind::Str:
        if (std::string* held = out.as_str()) {
          // For a text, bits is the length, and the characters start right after those 8 bytes.
          held->assign(at + 8, static_cast<size_t>(bits));
          continue;
        }
        break;
      default:
        break;
    }
    // Reached when the held value is not of the expected kind. Earlier entries may already hold
    // the new row's values, so the caller must load the whole row again.
    shaped_row_ = false;
    return false;
  }
  return true;
}

void RowReader::map_shape() {
  shape_columns_.assign(slots_.size(), kNoColumn);
  for (size_t c = 0; c < shape_.columns(); ++c) {
    for (size_t i = 0; i < slots_.size(); ++i) {
      // There is no break on a match, so a repeated name maps to its last column: one found at
      // columns 0 and 2 gives 2, in line with the later value winning in decode_row.
      if (same_name(slots_[i].name, shape_.name(c))) shape_columns_[i] = c;
    }
  }
  mapped_generation_ = shape_.generation();
}

bool RowReader::fast_load(std::string_view record) {
  if (shaped_load(record)) return true;
  begin_load();
  RecordWalk w(record);
  uint64_t count = 0;
  if (!w.u64(count)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view name;
    PropValue::Kind kind = PropValue::Kind::Null;
    if (!w.text_bytes(name)) return false;
    Slot* slot = nullptr;
    // A name equal to the one remembered at this position skips both the UTF-8 check and the slot
    // search. That holds because remember runs only after valid_text has accepted the name.
    if (i < seen_.size() && is_seen(seen_[i], name, w)) {
      slot = seen_[i].slot;
    } else {
      if (!w.valid_text(name)) return false;
      slot = slots_.empty() ? nullptr : slot_of(name);
      remember(static_cast<size_t>(i), name, slot);
    }
    if (!w.kind(kind)) return false;
    if (slot == nullptr) {
      // Unread columns are checked too, so damage in one of them still ends in checked_load and
      // its error.
      if (!w.skip_value(kind)) return false;
      continue;
    }
    if (!w.scalar(kind, target(*slot))) return false;
  }
  finish_load();
  return true;
}

void RowReader::remember(size_t position, std::string_view name, Slot* slot) {
  if (position >= seen_.size()) seen_.resize(position + 1);
  SeenName& seen = seen_[position];
  seen.name.assign(name);
  // Cleared first so that a short name is padded with zeros, not with bytes of the previous name;
  // a name longer than kWordBytes leaves 0 here.
  seen.head = 0;
  if (name.size() <= kWordBytes) std::memcpy(&seen.head, name.data(), name.size());
  // Points into slots_, so that vector must not grow or be reordered while names are remembered.
  seen.slot = slot;
}

// Also serves intact rows: a wanted column holding a List, for example, is refused by scalar and
// decoded here by read_value.
Status RowReader::checked_load(std::string_view record) {
  begin_load();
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
    target(*slot) = std::move(value);
  }
  finish_load();
  return ok_status();
}

// Rebuilds row_.values from the slots found in this record. With slots a, b and c and no b in the
// record, a gets entry 0 and c entry 1.
void RowReader::reshape_row() {
  ColumnMap values;
  values.reserve(slots_.size());
  for (Slot& s : slots_) {
    if (s.found) {
      // Bound before s.entry changes, since it needs the index into the old map. That map must
      // stay alive until the loop ends, so it is replaced last.
      PropValue& held = s.in_row ? (row_.values.begin() + s.entry)->second : s.pending;
      s.entry = values.size();
      values.append_or_assign(std::string(s.name), std::move(held));
    }
    s.in_row = s.found;
  }
  row_.values = std::move(values);
}

// Decodes every column of `record`, not just the slots, but takes the key from the last load, so
// `record` has to belong to that same row.
Result<Row> RowReader::materialize(std::string_view record) const {
  VUQ_ASSIGN_OR_RETURN(ColumnMap values, decode_row(record));
  return Row{row_.pk, std::move(values)};
}

}  // namespace vuqra
