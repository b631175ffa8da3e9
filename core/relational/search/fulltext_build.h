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
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/relational/row_reader.h"
#include "core/relational/schema.h"
#include "core/relational/search/fulltext_index.h"
#include "core/relational/search/fulltext_registry.h"
#include "core/relational/search/tokenizer.h"
#include "core/result.h"
#include "core/sortable_key.h"
#include "core/storage.h"

namespace vuqra::fulltext {

// Bytes of gathered postings held before a run is written out.
inline constexpr size_t kFulltextBuildBudget = size_t{64} << 20;

// The postings and document lengths of a run of consecutive rows, in memory.
class PostingsRun {
 public:
  // Adds one document; `tokens` is consumed. Returns its token count.
  uint64_t add(std::string pk_key, std::vector<std::string> tokens);
  size_t bytes() const { return bytes_; }
  bool empty() const { return docs_.empty(); }

  // Writes the run's postings in key order (term, then primary key) and its lengths in primary-key
  // order, then empties it.
  template <StorageWriteTx Tx>
  void write(Tx& tx, std::string_view postings_tree, std::string_view docs_tree) {
    std::vector<const Terms::value_type*> order;
    order.reserve(terms_.size());
    for (const auto& entry : terms_) order.push_back(&entry);
    std::sort(order.begin(), order.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : order) {
      for (const Posting& p : entry->second) {
        tx.put(postings_tree, postings_key(entry->first, docs_[p.doc].pk_key),
               encode_count(p.count));
      }
    }
    for (Doc& doc : docs_) tx.put(docs_tree, std::move(doc.pk_key), encode_count(doc.length));
    terms_.clear();
    docs_.clear();
    bytes_ = 0;
  }

 private:
  struct Posting {
    uint32_t doc;    // index into docs_
    uint32_t count;  // the term's frequency in that document
  };
  struct Doc {
    std::string pk_key;
    uint32_t length;  // wraps past 2^32 - 1 tokens, as the stored form does
  };
  using Terms = std::unordered_map<std::string, std::vector<Posting>>;

  Terms terms_;
  std::vector<Doc> docs_;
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
        total_tokens += run.add(std::move(pk_key), tokenize(*text));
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
