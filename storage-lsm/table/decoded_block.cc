#include "storage-lsm/table/decoded_block.h"

#include <limits>

namespace vuqra {
namespace {

uint32_t be32_at(const char* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap32(v);
}

}  // namespace

size_t intact_entry_length(std::string_view bytes, size_t at) {
  constexpr uint64_t kLength = 4;
  const uint64_t r = bytes.size() - at;
  const char* const p = bytes.data() + at;
  if (r < kLength) return 0;
  const uint64_t key_len = be32_at(p);
  if (r <= key_len + kLength) return 0;
  const uint8_t tag = static_cast<uint8_t>(p[kLength + key_len]);
  const uint64_t head = key_len + kLength + 1;
  if (tag == kEntryTombstone) return head;
  if (tag != kEntryValue || r < head + kLength) return 0;
  const uint64_t value_len = be32_at(p + head);
  if (r < head + kLength + value_len) return 0;
  return head + kLength + value_len;
}

std::string_view intact_entry_key(std::string_view bytes, size_t at) {
  return bytes.substr(at + 4, be32_at(bytes.data() + at));
}

Status decode_entries(std::string_view bytes, DecodedBlock& into) {
  BlockEntries& entries = into.entries;
  entries.bytes_ = bytes;
  entries.starts_.clear();
  entries.wide_starts_.clear();
  into.ascending = true;
  // The starts are gathered in a buffer of the thread's, then copied once at their exact size,
  // so that a fresh block allocates them once and a reused one not at all.
  thread_local std::vector<uint64_t> starts;
  starts.clear();
  std::string_view previous;
  for (size_t at = 0; at < bytes.size();) {
    const size_t length = intact_entry_length(bytes, at);
    if (length == 0) return decode_entry(bytes.substr(at)).error();
    const std::string_view key = intact_entry_key(bytes, at);
    if (at > 0 && !(previous < key)) into.ascending = false;
    previous = key;
    starts.push_back(at);
    at += length;
  }
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
    entries.wide_starts_.assign(starts.begin(), starts.end());
  } else {
    entries.starts_.resize(starts.size());
    for (size_t i = 0; i < starts.size(); ++i) {
      entries.starts_[i] = static_cast<uint32_t>(starts[i]);
    }
  }
  return ok_status();
}

Status decode_block(BlockBytes bytes, DecodedBlock& into) {
  into.bytes = std::move(bytes);
  return decode_entries(into.bytes.bytes(), into);
}

}  // namespace vuqra
