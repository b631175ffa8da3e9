/*
 * Turns PropValue trees into bytes and back: a variant index, then the payload, where lists and
 * maps hold a count and their items in the same form. The writer keeps its first error and skips
 * later values, so a caller can check once at the end through status or finish, while the reader
 * returns an error at the step that fails. Both count nesting against kMaxValueDepth. The stored
 * index is the number of the PropValue::Kind, so reordering that enum would change the meaning of
 * stored bytes.
 */
#include "core/record.h"

#include <fmt/format.h>

#include <bit>

#include "core/utf8.h"

namespace vuqra {
namespace {

// The smallest stored value is a bare variant index (Null).
constexpr size_t kVariantIndexBytes = sizeof(uint32_t);

// Shared by reads past the end and by lengths larger than what is left, so both report a cut-off
// input alike.
VuqError end_of_input() { return VuqError::encoding("io error: unexpected end of file"); }

VuqError too_deep() {
  return VuqError::encoding(fmt::format("value nests deeper than {} levels", kMaxValueDepth));
}

// The 16 bytes of a Uuid as a byte string and back.
std::string_view uuid_bytes(const Uuid& u) {
  // The view points into u and must not outlive it.
  return {reinterpret_cast<const char*>(u.bytes.data()), u.bytes.size()};
}

}  // namespace

// ---- RecordWriter ----

void RecordWriter::put_f32(float v) { put_le(std::bit_cast<uint32_t>(v)); }
// Stores the bit pattern and not a converted number, so the sign of -0.0 survives the round trip.
void RecordWriter::put_f64(double v) { put_le(std::bit_cast<uint64_t>(v)); }

// The outermost value is level 1, so an integer in a list is at level 2. A value of exactly
// kMaxValueDepth levels is still written.
void RecordWriter::put_value(const PropValue& value) { put_value_at(value, 1); }

void RecordWriter::put_value_at(const PropValue& value, size_t level) {
  // The loops of the outer levels run on after a failure, and their remaining items end here. The
  // buffer then holds a partial value, which finish does not hand out.
  if (error_) return;
  // Checked before descending, so the recursion stops at the bound even for a value built in
  // memory without limit; such a value could not be read back.
  if (level > kMaxValueDepth) {
    error_ = too_deep();
    return;
  }
  put_variant(static_cast<uint32_t>(value.kind()));
  switch (value.kind()) {
    case PropValue::Kind::Null:
      return;
    case PropValue::Kind::Bool:
      return put_bool(*value.as_bool());
    case PropValue::Kind::Int:
      return put_i64(*value.as_int());
    case PropValue::Kind::Float:
      return put_f64(*value.as_float());
    case PropValue::Kind::Str:
      return put_text(*value.as_str());
    case PropValue::Kind::Bytes:
      return put_bytes(value.as_bytes()->data);
    case PropValue::Kind::Timestamp:
      return put_i64(value.as_timestamp()->micros);
    case PropValue::Kind::Uuid:
      // Written without a length, since a Uuid has a fixed size that the reader knows too.
      return put_raw(uuid_bytes(*value.as_uuid()));
    case PropValue::Kind::List: {
      const PropValue::List& list = *value.as_list();
      put_count(list.size());
      for (const PropValue& item : list) put_value_at(item, level + 1);
      return;
    }
    case PropValue::Kind::Map: {
      const PropValue::Map& map = *value.as_map();
      put_count(map.size());
      for (const auto& [key, item] : map) {
        put_text(key);
        put_value_at(item, level + 1);
      }
      return;
    }
  }
}

Status RecordWriter::status() const {
  // Returns a copy, so the error stays in place for finish.
  if (error_) return *error_;
  return ok_status();
}

// Callable only on an expiring writer, because it moves the buffer or the error out.
Result<std::string> RecordWriter::finish() && {
  if (error_) return std::move(*error_);
  // The buffer is grown ahead of need, so the unused tail beyond size_ is cut off before it is
  // handed over.
  buf_.resize(size_);
  return std::move(buf_);
}

// Makes room for n more bytes and leaves size_ alone. Doubling keeps many small writes cheap: with
// 60 of 64 bytes used, 8 more give max(68, 128, 64) = 128, and a first small write gives 64.
void RecordWriter::grow(size_t n) {
  constexpr size_t kLeastRoom = 64;
  buf_.resize(std::max({size_ + n, 2 * buf_.size(), kLeastRoom}));
}

// ---- RecordReader ----

Result<std::string_view> RecordReader::read_raw(size_t n) {
  // Compared with the remainder, since pos_ + n could wrap for a huge n. A refused read leaves
  // pos_ where it was.
  if (n > remaining()) return end_of_input();
  // A view into the input and not a copy, so it is valid only while the input's bytes are.
  const std::string_view out = input_.substr(pos_, n);
  pos_ += n;
  return out;
}

Result<int64_t> RecordReader::read_i64() {
  VUQ_ASSIGN_OR_RETURN(const uint64_t v, read_u64());
  return static_cast<int64_t>(v);
}

Result<float> RecordReader::read_f32() {
  VUQ_ASSIGN_OR_RETURN(const uint32_t v, read_u32());
  return std::bit_cast<float>(v);
}

Result<double> RecordReader::read_f64() {
  VUQ_ASSIGN_OR_RETURN(const uint64_t v, read_u64());
  return std::bit_cast<double>(v);
}

Result<bool> RecordReader::read_bool() {
  VUQ_ASSIGN_OR_RETURN(const uint8_t v, read_u8());
  // Strict, so a damaged byte such as 2 is reported and does not pass for true.
  if (v > 1) {
    return VuqError::encoding(
        fmt::format("invalid u8 while decoding bool, expected 0 or 1, found {}", v));
  }
  return v == 1;
}

Result<std::string_view> RecordReader::read_length_prefixed() {
  VUQ_ASSIGN_OR_RETURN(const uint64_t len, read_u64());
  // Compared with what is left before anything is allocated: a damaged length fails here.
  if (len > remaining()) return end_of_input();
  // The cast cannot lose bits, even where size_t is narrower than 64 bits, because len is at most
  // remaining() here.
  return read_raw(static_cast<size_t>(len));
}

Result<std::string> RecordReader::read_bytes() {
  VUQ_ASSIGN_OR_RETURN(const std::string_view bytes, read_length_prefixed());
  return std::string(bytes);
}

Result<std::string> RecordReader::read_text() {
  VUQ_ASSIGN_OR_RETURN(const std::string_view text, read_text_view());
  return std::string(text);
}

Result<std::string_view> RecordReader::read_text_view() {
  VUQ_ASSIGN_OR_RETURN(const std::string_view text, read_length_prefixed());
  // Text is checked here for reading and skipping alike; byte strings bypass this check because
  // they may hold anything.
  if (const std::optional<Utf8Error> bad = validate_utf8(text)) {
    return VuqError::encoding("string is not valid utf8: " + bad->message());
  }
  return text;
}

Result<bool> RecordReader::read_option_tag() {
  VUQ_ASSIGN_OR_RETURN(const uint8_t tag, read_u8());
  if (tag > 1) return VuqError::encoding(fmt::format("tag for enum is not valid, found {}", tag));
  return tag == 1;
}

Result<uint32_t> RecordReader::read_variant(uint32_t variant_count) {
  VUQ_ASSIGN_OR_RETURN(const uint32_t index, read_u32());
  // Callers cast the index to an enum, so it must be bounded first: for a count of 10, 9 is the
  // last one accepted.
  if (index >= variant_count) {
    return VuqError::encoding(fmt::format(
        "invalid value: integer `{}`, expected variant index 0 <= i < {}", index, variant_count));
  }
  return index;
}

Result<PropValue> RecordReader::read_value() { return read_value_at(1); }

Result<PropValue> RecordReader::read_value_at(size_t level) {
  // Checked before reading, so damaged input of any nesting recurses at most this deep.
  if (level > kMaxValueDepth) return too_deep();
  VUQ_ASSIGN_OR_RETURN(const uint32_t index, read_variant(PropValue::kVariantCount));
  switch (static_cast<PropValue::Kind>(index)) {
    case PropValue::Kind::Null:
      return PropValue();
    case PropValue::Kind::Bool: {
      VUQ_ASSIGN_OR_RETURN(const bool b, read_bool());
      return PropValue(b);
    }
    case PropValue::Kind::Int: {
      VUQ_ASSIGN_OR_RETURN(const int64_t i, read_i64());
      return PropValue(i);
    }
    case PropValue::Kind::Float: {
      VUQ_ASSIGN_OR_RETURN(const double f, read_f64());
      return PropValue(f);
    }
    case PropValue::Kind::Str: {
      VUQ_ASSIGN_OR_RETURN(std::string s, read_text());
      return PropValue(std::move(s));
    }
    case PropValue::Kind::Bytes: {
      VUQ_ASSIGN_OR_RETURN(std::string b, read_bytes());
      return PropValue(Bytes{std::move(b)});
    }
    case PropValue::Kind::Timestamp: {
      VUQ_ASSIGN_OR_RETURN(const int64_t micros, read_i64());
      return PropValue(Timestamp{micros});
    }
    case PropValue::Kind::Uuid: {
      Uuid u;
      VUQ_ASSIGN_OR_RETURN(const std::string_view raw, read_raw(u.bytes.size()));
      for (size_t i = 0; i < u.bytes.size(); ++i) u.bytes[i] = static_cast<uint8_t>(raw[i]);
      return PropValue(u);
    }
    case PropValue::Kind::List: {
      VUQ_ASSIGN_OR_RETURN(
          PropValue::List list,
          read_sequence<PropValue>([level](RecordReader& r) { return r.read_value_at(level + 1); },
                                   kVariantIndexBytes));
      return PropValue(std::move(list));
    }
    case PropValue::Kind::Map: {
      VUQ_ASSIGN_OR_RETURN(const uint64_t count, read_count());
      PropValue::Map map;
      // No space is set aside from the count, so one larger than the entries present ends at the
      // first entry that cannot be read.
      for (uint64_t i = 0; i < count; ++i) {
        VUQ_ASSIGN_OR_RETURN(std::string key, read_text());
        VUQ_ASSIGN_OR_RETURN(PropValue item, read_value_at(level + 1));
        // Entries out of order are accepted; of two with one key the later stays. Stored maps
        // are in key order, so the end is the right hint.
        map.insert_or_assign(map.end(), std::move(key), std::move(item));
      }
      return PropValue(std::move(map));
    }
  }
  return end_of_input();  // unreachable: read_variant bounds the index
}

Status RecordReader::skip_value() { return skip_value_at(1); }

// Mirrors read_value_at check for check, so that a damaged value fails with the same error.
Status RecordReader::skip_value_at(size_t level) {
  if (level > kMaxValueDepth) return too_deep();
  VUQ_ASSIGN_OR_RETURN(const uint32_t index, read_variant(PropValue::kVariantCount));
  switch (static_cast<PropValue::Kind>(index)) {
    case PropValue::Kind::Null:
      return ok_status();
    case PropValue::Kind::Bool: {
      VUQ_TRY(read_bool());
      return ok_status();
    }
    case PropValue::Kind::Int:
    case PropValue::Kind::Float:
    case PropValue::Kind::Timestamp: {
      // All three are 8 bytes wide and accept every bit pattern, so there is nothing more to
      // check.
      VUQ_TRY(read_u64());
      return ok_status();
    }
    case PropValue::Kind::Str: {
      // Validated although it is dropped, because read_value would refuse the same text.
      VUQ_TRY(read_text_view());
      return ok_status();
    }
    case PropValue::Kind::Bytes: {
      VUQ_TRY(read_length_prefixed());
      return ok_status();
    }
    case PropValue::Kind::Uuid: {
      VUQ_TRY(read_raw(sizeof(Uuid::bytes)));
      return ok_status();
    }
    case PropValue::Kind::List: {
      // Only the number of items is stored, not their size in bytes, so the way past a list leads
      // through each item.
      VUQ_ASSIGN_OR_RETURN(const uint64_t count, read_count());
      for (uint64_t i = 0; i < count; ++i) VUQ_TRY(skip_value_at(level + 1));
      return ok_status();
    }
    case PropValue::Kind::Map: {
      VUQ_ASSIGN_OR_RETURN(const uint64_t count, read_count());
      for (uint64_t i = 0; i < count; ++i) {
        VUQ_TRY(read_text_view());
        VUQ_TRY(skip_value_at(level + 1));
      }
      return ok_status();
    }
  }
  return end_of_input();  // unreachable: read_variant bounds the index
}

Result<std::string> encode_value(const PropValue& value) {
  return encode_record([&value](RecordWriter& w) { w.put_value(value); });
}

Result<PropValue> decode_value(std::string_view bytes) {
  RecordReader reader(bytes);
  // The value owns copies of its texts and byte strings, so it can outlive bytes.
  return reader.read_value();
}

}  // namespace vuqra
