#include "core/relational/ann/vector_column.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/relational/rows/record_walk.h"
#include "core/value.h"

namespace vuqra::ann {

namespace {

constexpr size_t kFloatBytes = 4;
constexpr size_t kItemBytes = 12;  // a u32 variant index and an 8-byte payload

// The payload of a List of Int and Float elements into `out`; false for any other element and
// for damaged bytes.
bool list_into(std::string_view bytes, size_t& at, std::vector<float>& out) {
  RecordWalk w(bytes.substr(at));
  uint64_t count = 0;
  if (!w.u64(count) || count > (bytes.size() - at - sizeof(uint64_t)) / kItemBytes) return false;
  out.resize(static_cast<size_t>(count));
  const char* p = bytes.data() + at + sizeof(uint64_t);
  // The items span many cache lines of a record the search has not read before: asked for all
  // at once, their misses overlap instead of following one another.
  constexpr uintptr_t kLine = 64;
  const uintptr_t items_end = reinterpret_cast<uintptr_t>(p) + out.size() * kItemBytes;
  for (uintptr_t line = reinterpret_cast<uintptr_t>(p) & ~(kLine - 1); line < items_end;
       line += kLine) {
    __builtin_prefetch(reinterpret_cast<const void*>(line));
  }
  for (size_t i = 0; i < out.size(); ++i, p += kItemBytes) {
    uint32_t kind = 0;
    uint64_t payload = 0;
    std::memcpy(&kind, p, sizeof(kind));
    std::memcpy(&payload, p + sizeof(kind), sizeof(payload));
    if constexpr (std::endian::native == std::endian::big) {
      kind = __builtin_bswap32(kind);
      payload = __builtin_bswap64(payload);
    }
    if (kind == static_cast<uint32_t>(PropValue::Kind::Float)) {
      out[i] = static_cast<float>(std::bit_cast<double>(payload));
    } else if (kind == static_cast<uint32_t>(PropValue::Kind::Int)) {
      out[i] = static_cast<float>(static_cast<int64_t>(payload));
    } else {
      return false;
    }
  }
  at += sizeof(uint64_t) + out.size() * kItemBytes;
  return true;
}

float le_float(const char* p) {
  uint32_t bits = 0;
  std::memcpy(&bits, p, sizeof(bits));
  if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap32(bits);
  return std::bit_cast<float>(bits);
}

}  // namespace

bool read_vector_column(std::string_view record, std::string_view column, std::vector<float>& out) {
  RecordWalk w(record);
  uint64_t count = 0;
  if (!w.u64(count)) return false;
  bool held = false;
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view name;
    PropValue::Kind kind = PropValue::Kind::Null;
    if (!w.text(name) || !w.kind(kind)) return false;
    if (!same_name(name, column)) {
      if (!w.skip_value(kind)) return false;
      continue;
    }
    const size_t at = record.size() - w.readable_from(name.data() + name.size()) + sizeof(uint32_t);
    if (kind == PropValue::Kind::List) {
      size_t end = at;
      if (!list_into(record, end, out)) return false;
      w.skip(end - at);
    } else if (kind == PropValue::Kind::Bytes) {
      uint64_t n = 0;
      if (!w.u64(n) || n > w.readable_from(record.data() + at + sizeof(uint64_t)) ||
          n % kFloatBytes != 0) {
        return false;
      }
      out.resize(static_cast<size_t>(n / kFloatBytes));
      const char* p = record.data() + at + sizeof(uint64_t);
      for (size_t k = 0; k < out.size(); ++k) out[k] = le_float(p + k * kFloatBytes);
      w.skip(static_cast<size_t>(n));
    } else {
      // Not a vector, unless a later entry of the name is.
      if (!w.skip_value(kind)) return false;
      held = false;
      continue;
    }
    held = true;
  }
  return held;
}

}  // namespace vuqra::ann
