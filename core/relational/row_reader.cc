#include "core/relational/row_reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/record.h"
#include "core/relational/expr.h"
#include "core/relational/row_codec.h"
#include "core/sortable_key.h"
#include "core/utf8.h"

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

namespace {

// Column names are short: a byte loop after the length check beats a call to memcmp per column
// of every row.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

RowReader::Slot* RowReader::slot_of(std::string_view name) {
  for (Slot& s : slots_) {
    if (same_name(s.name, name)) return &s;
  }
  return nullptr;
}

std::optional<size_t> RowReader::slot(std::string_view name) const {
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].name == name) return i;
  }
  return std::nullopt;
}

namespace {

// An allocation-free walk over a record with the checks of RecordReader, for the common case of
// an intact row. It only says whether the bytes are intact: on any fault the caller runs the
// reference decoder over the same bytes, which gives the exact error.
class FastWalk {
 public:
  explicit FastWalk(std::string_view bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  bool u64(uint64_t& v) {
    if (end_ - p_ < 8) return false;
    std::memcpy(&v, p_, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    p_ += 8;
    return true;
  }
  bool u32(uint32_t& v) {
    if (end_ - p_ < 4) return false;
    std::memcpy(&v, p_, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    p_ += 4;
    return true;
  }
  bool skip(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) return false;
    p_ += n;
    return true;
  }
  bool text(std::string_view& out) {
    uint64_t n = 0;
    if (!u64(n) || n > static_cast<uint64_t>(end_ - p_)) return false;
    out = std::string_view(p_, static_cast<size_t>(n));
    p_ += n;
    return valid_text(out);
  }
  // The variant index of a value and the kind it names.
  bool kind(PropValue::Kind& k) {
    uint32_t index = 0;
    if (!u32(index) || index >= PropValue::kVariantCount) return false;
    k = static_cast<PropValue::Kind>(index);
    return true;
  }
  // The payload of a value of kind `k` at nesting `level`.
  bool skip_payload(PropValue::Kind k, size_t level) {
    switch (k) {
      case PropValue::Kind::Null:
        return true;
      case PropValue::Kind::Bool:
        return p_ < end_ && static_cast<uint8_t>(*p_++) <= 1;
      case PropValue::Kind::Int:
      case PropValue::Kind::Float:
      case PropValue::Kind::Timestamp:
        return skip(8);
      case PropValue::Kind::Str: {
        std::string_view t;
        return text(t);
      }
      case PropValue::Kind::Bytes: {
        uint64_t n = 0;
        return u64(n) && n <= static_cast<uint64_t>(end_ - p_) && skip(static_cast<size_t>(n));
      }
      case PropValue::Kind::Uuid:
        return skip(16);
      case PropValue::Kind::List:
      case PropValue::Kind::Map: {
        if (level >= kMaxValueDepth) return false;  // items would be too deep, or a fault
        uint64_t count = 0;
        if (!u64(count)) return false;
        for (uint64_t i = 0; i < count; ++i) {
          std::string_view key;
          if (k == PropValue::Kind::Map && !text(key)) return false;
          PropValue::Kind item = PropValue::Kind::Null;
          if (!kind(item) || !skip_payload(item, level + 1)) return false;
        }
        return true;
      }
    }
    return false;
  }
  // Decodes a scalar or text payload into `out`; false for other kinds and faults.
  bool scalar(PropValue::Kind k, PropValue& out) {
    uint64_t v = 0;
    switch (k) {
      case PropValue::Kind::Null:
        out = PropValue();
        return true;
      case PropValue::Kind::Bool:
        if (p_ == end_ || static_cast<uint8_t>(*p_) > 1) return false;
        out = PropValue(*p_++ == 1);
        return true;
      case PropValue::Kind::Int:
        if (!u64(v)) return false;
        out = PropValue(static_cast<int64_t>(v));
        return true;
      case PropValue::Kind::Float:
        if (!u64(v)) return false;
        out = PropValue(std::bit_cast<double>(v));
        return true;
      case PropValue::Kind::Timestamp:
        if (!u64(v)) return false;
        out = PropValue(Timestamp{static_cast<int64_t>(v)});
        return true;
      case PropValue::Kind::Str: {
        std::string_view t;
        if (!text(t)) return false;
        // Reuses the text's buffer from the previous row where there is one.
        if (std::string* held = out.as_str()) {
          held->assign(t);
        } else {
          out = PropValue(std::string(t));
        }
        return true;
      }
      default:
        return false;
    }
  }

 private:
  static bool valid_text(std::string_view t) {
    // ASCII eight bytes at a time; anything else goes to the full check.
    const char* q = t.data();
    size_t n = t.size();
    while (n >= 8) {
      uint64_t w = 0;
      std::memcpy(&w, q, 8);
      if ((w & 0x8080808080808080ull) != 0) return !validate_utf8(t).has_value();
      q += 8;
      n -= 8;
    }
    while (n > 0) {
      if (static_cast<unsigned char>(*q) >= 0x80) return !validate_utf8(t).has_value();
      ++q;
      --n;
    }
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

Status RowReader::load(std::string_view key, std::string_view record) {
  if (!fast_key(key)) {
    VUQ_ASSIGN_OR_RETURN(row_.pk, decode_sortable(pk_kind_, key));
  }
  if (fast_load(record)) return ok_status();
  return checked_load(record);
}

bool RowReader::fast_key(std::string_view key) {
  if (pk_kind_ == ColumnKind::Int) {
    if (key.size() != kSortableIntBytes) return false;
    row_.pk = PropValue(sortable_int(key));
    return true;
  }
  if (pk_kind_ == ColumnKind::Str) {
    if (key.empty() || key.back() != kSortableStrTerminator) return false;
    key.remove_suffix(1);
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

bool RowReader::fast_load(std::string_view record) {
  for (Slot& s : slots_) s.found = false;
  FastWalk w(record);
  uint64_t count = 0;
  if (!w.u64(count)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view name;
    PropValue::Kind kind = PropValue::Kind::Null;
    if (!w.text(name) || !w.kind(kind)) return false;
    Slot* slot = slots_.empty() ? nullptr : slot_of(name);
    if (slot == nullptr) {
      if (!w.skip_payload(kind, 1)) return false;
      continue;
    }
    if (!slot->in_row) {
      slot->entry = row_.values.emplace(slot->name, PropValue()).first;
      slot->in_row = true;
    }
    if (!w.scalar(kind, slot->entry->second)) return false;
    slot->found = true;
  }
  drop_missing();
  return true;
}

Status RowReader::checked_load(std::string_view record) {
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
  drop_missing();
  return ok_status();
}

void RowReader::drop_missing() {
  for (Slot& s : slots_) {
    if (s.in_row && !s.found) {
      row_.values.erase(s.entry);
      s.in_row = false;
    }
  }
}

Result<Row> RowReader::materialize(std::string_view record) const {
  Row row{row_.pk, {}};
  if (fast_columns(record, row.values)) return row;
  VUQ_ASSIGN_OR_RETURN(row.values, decode_row(record));
  return row;
}

bool RowReader::fast_columns(std::string_view record, ColumnMap& out) {
  FastWalk w(record);
  uint64_t count = 0;
  if (!w.u64(count)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view name;
    PropValue::Kind kind = PropValue::Kind::Null;
    PropValue value;
    if (!w.text(name) || !w.kind(kind) || !w.scalar(kind, value)) return false;
    // Stored names come in order, so the end is the right place, found without comparing
    // down the tree; a repeated name keeps the later value, as decode_row does.
    out.insert_or_assign(out.end(), std::string(name), std::move(value));
  }
  return true;
}

}  // namespace vuqra
