/*
 * Copies a stored record's columns into the boundary encoding by walking its bytes, with no column
 * map in between. walk_columns drives both routes and hands each payload to a visitor.
 * put_record_row writes kept columns during the walk, so a late fault makes it truncate the writer
 * back to the row's start. RecordValuesWriter first locates the payloads in one full walk, then
 * writes them in the order of its own column list. Either way a refusal leaves the writer as it
 * was, so the caller can still decode the record.
 */
#include "ffi/convert/record_encoding.h"

#include <algorithm>
#include <cstdint>

#include "core/relational/rows/record_walk.h"
#include "ffi/convert/value_encoding.h"

namespace vuqra::ffi {
namespace {

using F = FfiPropValue;

// Copies one scalar or text payload of kind `k` from the walk to `w` in the boundary encoding;
// false for other kinds and for faults, as RecordWalk::scalar decides.
bool put_payload(RecordWalk& walk, PropValue::Kind k, BoundaryWriter& w) {
  uint64_t v = 0;
  switch (k) {
    case PropValue::Kind::Null:
      w.put_int(kPropValueTag<F::Null>);
      return true;
    case PropValue::Kind::Bool: {
      PropValue b;
      if (!walk.scalar(k, b)) return false;
      w.put_int(kPropValueTag<F::Bool>);
      w.put_bool(*b.as_bool());
      return true;
    }
    // Int, Float and Timestamp payloads move as raw 64-bit words, so a NaN keeps its exact bits
    // and a negative number needs no special handling.
    case PropValue::Kind::Int:
      if (!walk.u64(v)) return false;
      w.put_int(kPropValueTag<F::Int>);
      w.put_int(v);
      return true;
    case PropValue::Kind::Float:
      if (!walk.u64(v)) return false;
      w.put_int(kPropValueTag<F::Float>);
      w.put_int(v);
      return true;
    case PropValue::Kind::Timestamp:
      if (!walk.u64(v)) return false;
      w.put_int(kPropValueTag<F::Timestamp>);
      w.put_int(v);
      return true;
    case PropValue::Kind::Str: {
      std::string_view text;
      if (!walk.text(text) || text.size() > kMaxEncodedLength) return false;
      w.put_int(kPropValueTag<F::Str>);
      w.put_string(text);
      return true;
    }
    default:
      return false;
  }
}

// Steps over a scalar or text payload with put_payload's checks.
bool skip_payload(RecordWalk& walk, PropValue::Kind k) {
  // The kMaxEncodedLength limit is not applied here: a skipped text is not written, and
  // RecordValuesWriter::put tests the length before it writes one.
  if (k == PropValue::Kind::Str) {
    std::string_view text;
    return walk.text(text);
  }
  PropValue skipped;
  return walk.scalar(k, skipped);
}

// Walks the columns of a stored record in order, checking its count, that the names ascend
// strictly and each kind tag; `visit(name, kind, walk) -> bool` takes the column's payload off
// the walk. False for a fault or a visit that gives false.
template <typename Visit>
bool walk_columns(std::string_view record, Visit&& visit) {
  RecordWalk walk(record);
  uint64_t count = 0;
  if (!walk.u64(count)) return false;
  std::string_view previous;
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view name;
    PropValue::Kind kind = PropValue::Kind::Null;
    // previous starts out empty, so without the i > 0 test a first column named "" would be
    // refused. After it, "a" followed by another "a" or by a smaller name ends the walk.
    if (!walk.text(name) || (i > 0 && !(previous < name)) || !walk.kind(kind)) return false;
    previous = name;
    if (!visit(name, kind, walk)) return false;
  }
  return true;
}

// The number of kept columns is known only after the walk, so a placeholder is written first and
// patched with kept. On failure the placeholder and the columns written so far stay in w;
// put_record_row removes them.
bool put_columns(BoundaryWriter& w, std::string_view record, bool keep_all,
                 std::span<const std::string> keep) {
  const size_t count_at = w.put_length_placeholder();
  size_t kept = 0;
  const bool walked =
      walk_columns(record, [&](std::string_view name, PropValue::Kind kind, RecordWalk& walk) {
        // A dropped column is still stepped over with its checks, so a list outside the projection
        // declines the record just as one inside it does.
        if (!keep_all && std::find(keep.begin(), keep.end(), name) == keep.end()) {
          return skip_payload(walk, kind);
        }
        if (name.size() > kMaxEncodedLength) return false;
        w.put_string(name);
        ++kept;
        return put_payload(walk, kind, w);
      });
  if (!walked) return false;
  w.put_length_at(count_at, kept);
  return true;
}

}  // namespace

bool put_record_row(BoundaryWriter& w, const PropValue& pk, std::string_view record,
                    bool keep_all, std::span<const std::string> keep) {
  // Taken before the key is written, so that truncate removes the key along with the partial
  // columns.
  const size_t start = w.size();
  put_value(w, pk);
  if (put_columns(w, record, keep_all, keep)) return true;
  w.truncate(start);
  return false;
}

RecordValuesWriter::RecordValuesWriter(std::span<const std::string> columns,
                                       std::string_view primary_key)
    : columns_(columns), slots_(columns.size()) {
  for (size_t i = 0; i < columns.size(); ++i) slots_[i].is_key = columns[i] == primary_key;
}

bool RecordValuesWriter::locate(std::string_view record) {
  // The slots are reused from row to row. Without this reset, a column missing from this record
  // would show the previous record's payload through a view that may no longer be valid.
  for (Slot& slot : slots_) slot.found = false;
  return walk_columns(record, [&](std::string_view name, PropValue::Kind kind, RecordWalk& walk) {
    const char* start = walk.position();
    if (!skip_payload(walk, kind)) return false;
    const std::string_view payload(start, static_cast<size_t>(walk.position() - start));
    for (size_t j = 0; j < slots_.size(); ++j) {
      Slot& slot = slots_[j];
      // The loop goes on after a match because a name may be listed twice, and each of its slots
      // needs the payload. Key slots are passed over: their value comes from pk, even if the
      // record has a column of that name.
      if (slot.is_key || !same_name(columns_[j], name)) continue;
      slot.found = true;
      slot.kind = kind;
      slot.payload = payload;
    }
    return true;
  });
}

bool RecordValuesWriter::put(BoundaryWriter& w, const PropValue& pk, std::string_view record) {
  if (!locate(record)) return false;
  // locate has written nothing, so its refusal needs no truncate; from here on a failure must drop
  // the length and the values already written.
  const size_t start = w.size();
  w.put_length(slots_.size());
  for (const Slot& slot : slots_) {
    if (slot.is_key) {
      put_value(w, pk);
    } else if (!slot.found) {
      w.put_int(kPropValueTag<F::Null>);
    } else if (slot.kind == PropValue::Kind::Str) {
      // locate() checked the text: only its bytes are taken here.
      RecordWalk payload(slot.payload);
      std::string_view text;
      if (!payload.text_bytes(text) || text.size() > kMaxEncodedLength) {
        w.truncate(start);
        return false;
      }
      w.put_int(kPropValueTag<F::Str>);
      w.put_string(text);
    } else {
      RecordWalk payload(slot.payload);
      if (!put_payload(payload, slot.kind, w)) {
        w.truncate(start);
        return false;
      }
    }
  }
  return true;
}

}  // namespace vuqra::ffi
