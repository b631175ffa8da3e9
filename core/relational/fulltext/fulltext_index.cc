/*
 * Converts between a full-text index's values and their stored bytes. Numbers are written
 * big-endian at fixed widths, and the decoders check the size before reading, a bad count giving
 * none and bad statistics an error.
 */
#include "core/relational/fulltext/fulltext_index.h"

#include <fmt/format.h>

#include "core/big_endian.h"

namespace vuqra::fulltext {

std::optional<std::string_view> text_of(const ColumnMap* values, std::string_view column) {
  if (values == nullptr) return std::nullopt;
  auto it = values->find(column);
  if (it == values->end()) return std::nullopt;
  const std::string* text = it->second.as_str();
  if (text == nullptr) return std::nullopt;
  // The view points into the map's own string, so it lasts only as long as that value stays
  // unchanged.
  return std::string_view(*text);
}

// Since a term holds no zero byte, the postings of "cat" stay together and sort before those of
// "cats".
std::string postings_key(std::string_view term, std::string_view pk_key) {
  std::string key;
  key.reserve(term.size() + 1 + pk_key.size());
  key.append(term);
  key.push_back(kTermEnd);
  key.append(pk_key);
  return key;
}

std::string encode_count(uint32_t count) {
  std::string out(kCountBytes, '\0');
  // Filled from the last byte back, so 258 becomes 00 00 01 02.
  for (size_t i = kCountBytes; i-- > 0; count >>= 8) out[i] = static_cast<char>(count & 0xFF);
  return out;
}

std::optional<uint32_t> decode_count(std::string_view bytes) {
  if (bytes.size() != kCountBytes) return std::nullopt;
  return static_cast<uint32_t>(read_be64(bytes));
}

std::string encode_stats(const IndexStats& stats) {
  return be64(stats.documents) + be64(stats.total_tokens);
}

Result<IndexStats> decode_stats(std::string_view bytes, std::string_view table,
                                std::string_view column) {
  if (bytes.size() != kStatsBytes) {
    return VuqError::corruption(
        fmt::format("full-text statistics for '{}.{}' are malformed", table, column));
  }
  return IndexStats{read_be64(bytes.substr(0, kBe64Bytes)), read_be64(bytes.substr(kBe64Bytes))};
}

}  // namespace vuqra::fulltext
