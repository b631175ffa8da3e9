// Filling a new full-text index from a table's stored rows in one pass: the rows are read in
// place in primary-key order, each text is tokenised once, and the postings are gathered per term
// in memory; past a byte budget the gathered run is written out in key order and the pass goes on
// after the last row read. The stored postings, lengths and statistics are exactly those of adding
// the rows one by one (index_text), written once per key instead of through a per-row map.
// Thread-safety: none of its own; runs on the thread holding the write transaction.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/huge_page_array.h"
#include "core/place_sorted_run.h"
#include "core/relational/fulltext/fulltext_index.h"
#include "core/relational/fulltext/fulltext_registry.h"
#include "core/relational/fulltext/tokenizer.h"
#include "core/relational/rows/row_reader.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/sortable_key.h"
#include "core/storage.h"

namespace vuqra::fulltext {

// Bytes of gathered postings held before a run is written out.
inline constexpr size_t kFulltextBuildBudget = size_t{64} << 20;

// The postings and document lengths of a run of consecutive rows, in memory: terms interned
// once into one buffer, each term's postings appended to a chain of blocks of its own as
// (document delta, count) varints, primary keys in one buffer. Nothing is allocated per token or
// per posting, the postings take a few bytes each, and writing them out in term order reads each
// chain once with no regrouping pass: fresh memory is what an index build mostly pays for.
class PostingsRun {
 public:
  // Adds one document: its primary key's sortable bytes and its text. Returns its token count.
  uint64_t add(std::string_view pk_key, std::string_view text);
  size_t bytes() const { return bytes_; }
  bool empty() const { return lengths_.empty(); }

  // Writes the run's postings in key order (term, then primary key) and its lengths in primary-key
  // order, as sorted runs, then empties it (keeping its memory for the next run).
  template <StorageWriteTx Tx>
  void write(Tx& tx, std::string_view postings_tree, std::string_view docs_tree) {
    SortedRunWriter postings(postings_tree);
    for_each_posting([&](std::string_view term, uint32_t doc, uint32_t count) {
      postings.add(tx, term, pk(doc), count);
    });
    postings.flush(tx);
    SortedRunWriter docs(docs_tree);
    for (uint32_t doc = 0; doc < lengths_.size(); ++doc) docs.add(tx, {}, pk(doc), lengths_[doc]);
    docs.flush(tx);
    clear();
  }

 private:
  // Gathers keys (`term`, the term end and a primary key, or the primary key alone) with their
  // count values and hands them to the engine a slice at a time, as one sorted run each.
  class SortedRunWriter {
   public:
    explicit SortedRunWriter(std::string_view tree) : tree_(tree) {}

    template <StorageWriteTx Tx>
    void add(Tx& tx, std::string_view term, std::string_view pk_key, uint32_t count) {
      const size_t at = bytes_.size();
      if (!term.empty()) bytes_.append(term).push_back(kTermEnd);
      bytes_.append(pk_key);
      ends_.push_back(Span{at, bytes_.size() - at, count});
      if (ends_.size() >= kSlice) flush(tx);
    }

    template <StorageWriteTx Tx>
    void flush(Tx& tx) {
      if (ends_.empty()) return;
      values_.resize(ends_.size() * kCountBytes);
      pairs_.clear();
      for (size_t i = 0; i < ends_.size(); ++i) {
        char* value = values_.data() + i * kCountBytes;
        uint32_t count = ends_[i].count;
        for (size_t b = kCountBytes; b-- > 0; count >>= 8)
          value[b] = static_cast<char>(count & 0xFF);
        pairs_.push_back(KeyValueView{std::string_view(bytes_).substr(ends_[i].at, ends_[i].size),
                                      std::string_view(value, kCountBytes)});
      }
      place_sorted_run(tx, tree_, pairs_);
      bytes_.clear();
      ends_.clear();
    }

   private:
    static constexpr size_t kSlice = 4096;
    struct Span {
      size_t at;
      size_t size;
      uint32_t count;
    };
    std::string_view tree_;
    std::string bytes_;
    std::vector<Span> ends_;
    std::string values_;
    std::vector<KeyValueView> pairs_;
  };

  // Where a term's postings are: its first block, the place its next posting goes and the end of
  // the block that place is in (whose last kLinkBytes hold the next block's position once there
  // is one). Positions count bytes across the chunks.
  struct Chain {
    uint64_t head;
    uint64_t at;
    uint64_t end;
    uint32_t last_doc;  // the document of the chain's last posting (0 before the first)
    uint32_t block;     // the size of the chain's last block
  };
  static constexpr size_t kLinkBytes = sizeof(uint64_t);
  // A posting's two varints take at most this many bytes; a block with less room left is done.
  static constexpr size_t kPostingMax = 10;

  // The term's number, interning it on first sight.
  uint32_t intern(std::string_view term);
  std::string_view term(uint32_t t) const {
    return std::string_view(term_bytes_)
        .substr(term_starts_[t], term_starts_[t + 1] - term_starts_[t]);
  }
  std::string_view pk(uint32_t doc) const {
    return std::string_view(pk_bytes_).substr(pk_starts_[doc],
                                              pk_starts_[doc + 1] - pk_starts_[doc]);
  }
  char* at(uint64_t position) const {
    return chunks_[position >> kChunkShift].get() + (position & (kChunkBytes - 1));
  }
  static size_t next_block_size(size_t size) { return (std::min)(2 * size, kLastBlock); }
  static uint32_t read_varint(const char*& p) {
    uint32_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
      const auto byte = static_cast<uint8_t>(*p++);
      value |= static_cast<uint32_t>(byte & 0x7F) << shift;
      if (byte < 0x80) return value;
    }
  }
  // A new block of `size` bytes; returns its position.
  uint64_t new_block(size_t size);
  void append_posting(Chain& chain, uint32_t doc, uint32_t count);
  // Calls visit(term, doc, count) for every posting, terms in byte order, each term's documents
  // in the order they were added.
  template <typename Visit>
  void for_each_posting(Visit&& visit) const {
    const auto terms = static_cast<uint32_t>(chains_.size());
    std::vector<uint32_t> order(terms);
    for (uint32_t t = 0; t < terms; ++t) order[t] = t;
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return term(a) < term(b); });
    for (const uint32_t t : order) {
      const std::string_view name = term(t);
      const Chain& chain = chains_[t];
      uint64_t position = chain.head;
      size_t block = kFirstBlock;
      uint64_t end = chain.head + block;
      uint32_t doc = 0;
      while (position != chain.at) {
        // The writer's rule: a block with less room than a posting and its link is done.
        if (end - position < kPostingMax + kLinkBytes) {
          std::memcpy(&position, at(end - kLinkBytes), kLinkBytes);
          block = next_block_size(block);
          end = position + block;
          continue;
        }
        const char* const from = at(position);
        const char* p = from;
        doc += read_varint(p);
        const uint32_t count = read_varint(p);
        position += static_cast<uint64_t>(p - from);
        visit(name, doc, count);
      }
    }
  }
  void clear();

  // Blocks double from the first size to the last: a term seen once costs one small block, a
  // common one few links.
  static constexpr size_t kFirstBlock = 32;
  static constexpr size_t kLastBlock = 4096;
  // A chunk is one huge page: the postings are fresh memory filled front to back.
  static constexpr unsigned kChunkShift = 21;
  static constexpr size_t kChunkBytes = size_t{1} << kChunkShift;

  // Open addressing over term numbers + 1 (0: free), at most half full.
  std::vector<uint32_t> slots_;
  std::vector<uint64_t> term_hashes_;
  std::string term_bytes_;
  std::vector<size_t> term_starts_{0};
  std::vector<Chain> chains_;  // per term
  // The blocks, carved in order from chunks kept across runs.
  std::vector<HugePageArray<char>> chunks_;
  uint64_t used_ = 0;  // the position the next block starts at
  std::string pk_bytes_;
  std::vector<size_t> pk_starts_{0};
  // Per document, its token count; wraps past 2^32 - 1 tokens, as the stored form does.
  std::vector<uint32_t> lengths_;
  std::vector<uint32_t> doc_terms_;  // the term numbers of the document being added
  size_t bytes_ = 0;
};

// Fills the (empty) index on `column` of the table `schema` describes from its stored rows. A
// row that does not decode ends the build with decode_row's error; the caller's transaction is
// then discarded.
template <StorageWriteTx Tx>
Status build_fulltext_index(Tx& tx, const TableSchema& schema, std::string_view column,
                            size_t budget = kFulltextBuildBudget) {
  const std::string_view table = schema.def().name;
  const std::string_view postings = postings_table(table, column);
  const std::string_view docs = docs_table(table, column);
  const std::array<std::string_view, 1> names{column};
  RowReader reader(schema, names);
  const std::optional<size_t> slot = reader.slot(column);
  PostingsRun run;
  uint64_t documents = 0;
  uint64_t total_tokens = 0;
  Bound lower = Unbounded{};
  bool more = true;
  while (more) {
    more = false;
    // The run is written only once the cursor is gone: a write transaction is not written to
    // while one of its cursors is open.
    {
      auto cursor = tx.scan(schema.tree_name(), lower, Unbounded{});
      while (std::optional<ScanItem> item = cursor.next()) {
        if (!item->ok()) return std::move(*item).error();
        const KeyValueView& pair = item->value();
        if (!reader.try_load(pair.key, pair.value)) VUQ_TRY(reader.load(pair.key, pair.value));
        const PropValue* value = slot ? reader.value(*slot) : nullptr;
        const std::string* text = value != nullptr ? value->as_str() : nullptr;
        if (text == nullptr) continue;
        VUQ_ASSIGN_OR_RETURN(std::string pk_key, sortable_encode(reader.row().pk));
        total_tokens += run.add(pk_key, *text);
        ++documents;
        if (run.bytes() > budget) {
          lower = Excluded{std::string(pair.key)};
          more = true;
          break;
        }
      }
    }
    run.write(tx, postings, docs);
  }
  if (documents == 0) return ok_status();
  VUQ_ASSIGN_OR_RETURN(IndexStats stats, read_stats(tx, table, column));
  stats.documents += documents;
  stats.total_tokens += total_tokens;
  tx.put(kMetaTree, stats_key(table, column), encode_stats(stats));
  return ok_status();
}

}  // namespace vuqra::fulltext
