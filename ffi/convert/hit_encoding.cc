#include "ffi/convert/hit_encoding.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <variant>

#include "core/relational/rows/record_walk.h"
#include "core/relational/rows/row_codec.h"
#include "ffi/convert/value_encoding.h"

namespace vuqra::ffi {
namespace {

using Kind = PropValue::Kind;
using F = FfiPropValue;

// The boundary tag of each stored variant index (the order of PropValue::Kind).
constexpr std::array<int32_t, PropValue::kVariantCount> kTagOfKind = {
    kPropValueTag<F::Null>,  kPropValueTag<F::Bool>,      kPropValueTag<F::Int>,
    kPropValueTag<F::Float>, kPropValueTag<F::Str>,       kPropValueTag<F::Bytes>,
    kPropValueTag<F::Timestamp>, kPropValueTag<F::Uuid>,  kPropValueTag<F::List>,
    kPropValueTag<F::Map>};

constexpr size_t kUuidBytes = 16;

// Copies a record's columns into room of at least the record's size: every boundary form is no
// longer than the stored one (tags and payloads keep their widths, u64 lengths become i32).
class StoredColumns {
 public:
  StoredColumns(std::string_view record, uint8_t* out) : in_(record), out_(out) {}

  // The column count, then each name and value; names must ascend strictly, as the decoded
  // row's map orders and dedups them.
  bool columns() {
    uint64_t count = 0;
    if (!in_.u64(count) || !length(count)) return false;
    std::string_view before;
    for (uint64_t i = 0; i < count; ++i) {
      std::string_view name;
      if (!run(name)) return false;
      if (i > 0 && !(before < name)) return false;
      before = name;
      if (!value(1)) return false;
    }
    return true;
  }
  uint8_t* end() const { return out_; }

 private:
  // An i32 length or count, when the boundary can hold it.
  bool length(uint64_t n) {
    if (n > kMaxEncodedLength) return false;
    out_ = store_big_endian(out_, static_cast<int32_t>(n));
    return true;
  }
  // A length-prefixed run of bytes (text or bytes), copied with its length.
  bool run(std::string_view& bytes) {
    if (!in_.text_bytes(bytes) || !length(bytes.size())) return false;
    copy(bytes);
    return true;
  }
  bool fixed(size_t n) {
    std::string_view bytes;
    if (!in_.take(n, bytes)) return false;
    copy(bytes);
    return true;
  }
  void copy(std::string_view bytes) {
    std::memcpy(out_, bytes.data(), bytes.size());
    out_ += bytes.size();
  }
  bool value(size_t level) {
    Kind kind = Kind::Null;
    if (level > kMaxValueDepth || !in_.kind(kind)) return false;
    out_ = store_big_endian(out_, kTagOfKind[static_cast<size_t>(kind)]);
    uint64_t v = 0;
    std::string_view bytes;
    switch (kind) {
      case Kind::Null:
        return true;
      case Kind::Bool:
        if (!in_.take(1, bytes) || static_cast<uint8_t>(bytes[0]) > 1) return false;
        copy(bytes);
        return true;
      case Kind::Int:
      case Kind::Float:
      case Kind::Timestamp:
        if (!in_.u64(v)) return false;
        out_ = store_big_endian(out_, v);
        return true;
      case Kind::Str:
      case Kind::Bytes:
        // Text was found UTF-8 by record_intact.
        return run(bytes);
      case Kind::Uuid:
        return fixed(kUuidBytes);
      case Kind::List: {
        if (!in_.u64(v) || !length(v)) return false;
        for (uint64_t i = 0; i < v; ++i) {
          if (!value(level + 1)) return false;
        }
        return true;
      }
      case Kind::Map:
        return false;
    }
    return false;
  }

  RecordWalk in_;
  uint8_t* out_;
};

}  // namespace

bool put_stored_columns(BoundaryWriter& w, std::string_view record) {
  StoredColumns copy(record, w.spare(record.size()));
  if (!copy.columns()) return false;
  w.commit(copy.end());
  return true;
}

Result<Encoded<Sequence<FfiScoredRow>>> encode_vector_hits(const VectorHits& hits) {
  if (const auto* rows = std::get_if<std::vector<ScoredRow>>(&hits)) {
    return encode_scored_rows(*rows);
  }
  const auto& found = std::get<std::vector<RecordHit>>(hits);
  // Room for the most a record's columns can take: no more than its own size.
  size_t room = kLengthBytes;
  for (const RecordHit& hit : found) {
    room += encoded_value_size(hit.pk) + sizeof(double);
    if (const std::string* record = std::get_if<std::string>(&hit.columns)) {
      room += record->size();
    } else {
      room += encoded_props_size(std::get<ColumnMap>(hit.columns));
    }
  }
  BoundaryWriter w;
  w.reserve(room);
  w.put_length(found.size());
  for (const RecordHit& hit : found) {
    put_value(w, hit.pk);
    if (const std::string* record = std::get_if<std::string>(&hit.columns)) {
      if (!put_stored_columns(w, *record)) {
        VUQ_ASSIGN_OR_RETURN(const ColumnMap columns, decode_row(*record));
        put_props(w, columns);
      }
    } else {
      put_props(w, std::get<ColumnMap>(hit.columns));
    }
    w.put_f64(hit.score);
  }
  return Encoded<Sequence<FfiScoredRow>>(std::move(w).finish());
}

}  // namespace vuqra::ffi
