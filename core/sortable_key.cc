/*
 * Turns values into byte keys that sort like the values, and back again. sortable_key does the
 * encoding and answers nullopt for a value without a key; sortable_encode wraps it and works out
 * which error applies; decode_sortable reverses it. The bytes do not say their kind, so the caller
 * must pass the one the key was built from.
 */
#include "core/sortable_key.h"

#include "core/utf8.h"

namespace vuqra {
namespace {

constexpr uint64_t kSignBit = uint64_t{1} << 63;

// Flipping the sign bit puts negatives below positives in unsigned order: -1 becomes 7F FF ... FF
// and 0 becomes 80 00 ... 00.
std::string int_key(int64_t v) { return be64(static_cast<uint64_t>(v) ^ kSignBit); }

}  // namespace

std::optional<std::string> sortable_key(const PropValue& value) {
  if (const int64_t* i = value.as_int()) return int_key(*i);
  if (const Timestamp* t = value.as_timestamp()) return int_key(t->micros);
  if (const std::string* s = value.as_str()) {
    if (s->find(kSortableStrTerminator) != std::string::npos) return std::nullopt;
    std::string out;
    out.reserve(s->size() + 1);
    out.append(*s);
    out.push_back(kSortableStrTerminator);
    return out;
  }
  if (const Uuid* u = value.as_uuid()) return std::string(u->bytes.begin(), u->bytes.end());
  return std::nullopt;
}

Result<std::string> sortable_encode(const PropValue& value) {
  std::optional<std::string> key = sortable_key(value);
  if (key) return std::move(*key);
  // A Str gets no key only because of an inner NUL, so being a string is enough to pick this
  // message.
  if (value.as_str() != nullptr) {
    return VuqError::encoding(
        "strings used as a primary key or indexed value cannot contain a NUL byte");
  }
  return VuqError::encoding(
      "only Int/Str/Timestamp/Uuid values can be used as a primary key or indexed column");
}

Result<PropValue> decode_sortable(PropValue::Kind kind, std::string_view key) {
  switch (kind) {
    case PropValue::Kind::Int:
    case PropValue::Kind::Timestamp: {
      if (key.size() != kSortableIntBytes) {
        return VuqError::encoding("corrupt sortable int key");
      }
      const int64_t v = sortable_int(key);
      if (kind == PropValue::Kind::Int) return PropValue(v);
      return PropValue(Timestamp{v});
    }
    case PropValue::Kind::Str: {
      if (key.empty()) return VuqError::encoding("empty sortable str key");
      if (key.back() != kSortableStrTerminator) {
        return VuqError::encoding("sortable str key missing terminator");
      }
      // The terminator goes first, so that validation and the result cover only the text; a key of
      // one 0x00 gives the empty string.
      key.remove_suffix(1);
      if (std::optional<Utf8Error> bad = validate_utf8(key)) {
        return VuqError::encoding(bad->message());
      }
      return PropValue(std::string(key));
    }
    case PropValue::Kind::Uuid: {
      if (key.size() != kSortableUuidBytes) {
        return VuqError::encoding("corrupt sortable uuid key");
      }
      Uuid u;
      for (size_t i = 0; i < kSortableUuidBytes; ++i) u.bytes[i] = static_cast<uint8_t>(key[i]);
      return PropValue(u);
    }
    default:
      return VuqError::encoding("only Int/Str/Timestamp/Uuid columns support sortable decoding");
  }
}

}  // namespace vuqra
