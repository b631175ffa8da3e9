// The data of one full-text index: a postings tree, a document-length tree and a statistics entry,
// and the adding or removing of one document (a row's text) in them.
// Thread-safety: none of its own; runs on the thread holding the transaction.
//
// Postings tree "{table}__fts_{column}":
//   key    OFFSET 0          term UTF-8 bytes (never holds 0x00)
//          OFFSET len(term)  one 0x00 byte
//          OFFSET len+1      primary-key key (may itself hold 0x00)
//   value  OFFSET 0 SIZE 4   term frequency in the document, u32 big-endian
// Document-length tree "{table}__ftsdoc_{column}":
//   key    primary-key key
//   value  OFFSET 0 SIZE 4   number of tokens of the document, u32 big-endian
// Statistics, "meta" key "relftsstat:{table}:{column}" (absent reads as 0, 0):
//   value  OFFSET 0 SIZE 8   document count, u64 big-endian
//          OFFSET 8 SIZE 8   total token count, u64 big-endian
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/relational/fulltext/fulltext_registry.h"
#include "core/relational/fulltext/tokenizer.h"
#include "core/relational/rows/row.h"
#include "core/relational/schema/keys.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::fulltext {

inline constexpr size_t kCountBytes = 4;
inline constexpr size_t kStatsBytes = 16;
inline constexpr char kTermEnd = '\0';

struct IndexStats {
  uint64_t documents = 0;
  uint64_t total_tokens = 0;
};

// The row's text for the index on `column`: its Str value, else none (absent map, absent column,
// Null or any other kind).
std::optional<std::string_view> text_of(const ColumnMap* values, std::string_view column);

// Term bytes, 0x00, primary-key key.
std::string postings_key(std::string_view term, std::string_view pk_key);

std::string encode_count(uint32_t count);
// The u32 of exactly kCountBytes bytes, else none.
std::optional<uint32_t> decode_count(std::string_view bytes);

std::string encode_stats(const IndexStats& stats);
// Corruption "full-text statistics for '{table}.{column}' are malformed" unless 16 bytes.
Result<IndexStats> decode_stats(std::string_view bytes, std::string_view table,
                                std::string_view column);

// The statistics of one index; an absent entry reads as zero documents and zero tokens.
template <StorageReadTx Tx>
Result<IndexStats> read_stats(Tx& tx, std::string_view table, std::string_view column) {
  VUQ_ASSIGN_OR_RETURN(std::optional<std::string> stored,
                       tx.get(kMetaTree, stats_key(table, column)));
  if (!stored) return IndexStats{};
  return decode_stats(*stored, table, column);
}

// Adds (step > 0) or removes (step <= 0) one document. Removal recomputes the postings from
// `text`, which must be the text that was indexed.
template <StorageWriteTx Tx>
Status index_text(Tx& tx, std::string_view table, std::string_view column, std::string_view pk_key,
                  std::string_view text, int step) {
  std::map<std::string, uint32_t> counts;
  uint64_t length = 0;
  for (std::string& token : tokenize(text)) {
    ++counts[std::move(token)];
    ++length;
  }
  const std::string_view postings = postings_table(table, column);
  const std::string_view docs = docs_table(table, column);
  const bool adding = step > 0;
  for (const auto& [term, count] : counts) {
    if (adding) {
      tx.put(postings, postings_key(term, pk_key), encode_count(count));
    } else {
      tx.del(postings, postings_key(term, pk_key));
    }
  }
  if (adding) {
    // A text of more than 2^32 - 1 tokens is beyond the stored form; its length wraps.
    tx.put(docs, std::string(pk_key), encode_count(static_cast<uint32_t>(length)));
  } else {
    tx.del(docs, std::string(pk_key));
  }
  VUQ_ASSIGN_OR_RETURN(IndexStats stats, read_stats(tx, table, column));
  if (adding) {
    stats.documents += 1;
    stats.total_tokens += length;
  } else {
    stats.documents = stats.documents > 0 ? stats.documents - 1 : 0;
    stats.total_tokens = stats.total_tokens > length ? stats.total_tokens - length : 0;
  }
  tx.put(kMetaTree, stats_key(table, column), encode_stats(stats));
  return ok_status();
}

}  // namespace vuqra::fulltext
