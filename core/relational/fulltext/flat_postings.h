// FlatPostings: every posting of one full-text index, decoded once from one version of its
// postings tree against one length table of the same index: the stored terms in ascending byte
// order (with a hash index for exact lookups) and, per term, its documents (positions among the
// length table's sorted keys, ascending), term frequencies and document lengths as flat arrays.
// A term with a posting whose key or frequency does not decode, or whose document has no length
// or one that does not decode, is marked unusable, so that a search reaching it reads storage and
// meets there what it always met. Thread-safety: immutable once built, read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/relational/fulltext/length_table.h"
#include "core/relational/fulltext/text_query.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::fulltext {

// One posting as scoring reads it, its fields side by side so that finding the document brings
// its counts into cache.
struct FlatPosting {
  uint32_t doc = 0;  // position in the length table
  uint32_t tf = 0;   // term frequency
  uint32_t dl = 0;   // the document's stored length
};

class FlatPostings {
 public:
  explicit FlatPostings(std::shared_ptr<const LengthTable> lengths);

  const LengthTable& lengths() const { return *lengths_; }
  size_t terms() const { return terms_.size() - 1; }
  std::string_view term_at(size_t t) const {
    return std::string_view(names_).substr(terms_[t].name_at,
                                           terms_[t + 1].name_at - terms_[t].name_at);
  }
  bool usable(size_t t) const { return terms_[t].usable != 0; }
  // The term's postings in ascending document order.
  std::span<const FlatPosting> postings(size_t t) const {
    return std::span<const FlatPosting>(postings_).subspan(terms_[t].first,
                                                           terms_[t + 1].first - terms_[t].first);
  }
  // The stored terms `term` reaches, [first, second): itself, or every term it is a prefix of.
  std::pair<size_t, size_t> reach(const QueryTerm& term) const;

  // Its own arrays and those of its length table, which it keeps alive.
  size_t bytes() const;

  // Adds one stored posting; keys come in ascending order. False when the form would pass
  // `budget` bytes or its arrays would overflow, or when the keys are out of order.
  bool append(std::string_view key, std::string_view value, size_t budget);
  // Builds the exact-term index once every posting is in; false when it would pass `budget`.
  bool finish(size_t budget);

 private:
  // Where one term's name and postings start, side by side with the next term's (where they
  // end), so that an exact lookup finds all it needs of a term in one place.
  struct Term {
    uint32_t name_at = 0;
    uint32_t first = 0;  // the term's postings are [first, next term's first)
    uint32_t usable = 1;
  };

  size_t first_at_or_after(std::string_view name) const;
  size_t find(std::string_view name) const;  // terms() when absent

  std::shared_ptr<const LengthTable> lengths_;
  std::string names_;
  std::vector<Term> terms_{Term{}};  // one per term, then one that ends the last
  std::vector<FlatPosting> postings_;
  // One slot of the exact-term index: the upper half of the name's hash beside the term's
  // position + 1 (zero when empty), so that a probe meeting another term rarely reads that term's
  // name; and where the term's name and postings start, so that a lookup reaches both straight
  // from the slot instead of after a read of the term's entry.
  struct Slot {
    uint64_t tagged = 0;
    uint32_t name_at = 0;
    uint32_t first = 0;
  };

  // Open addressing over term names, a power of two long.
  std::vector<Slot> slots_;
  std::vector<uint32_t> doc_slots_;  // while building: open addressing over the length table's keys
};

// Reads the whole postings tree `tree` into a flat form over `lengths`: null when it passes
// `budget` bytes; a storage error is returned.
template <StorageReadTx Tx>
Result<std::unique_ptr<FlatPostings>> read_flat_postings(Tx& tx, std::string_view tree,
                                                         std::shared_ptr<const LengthTable> lengths,
                                                         size_t budget) {
  auto flat = std::make_unique<FlatPostings>(std::move(lengths));
  for (ScanItem& item : tx.scan(tree, Bound(Unbounded{}), Bound(Unbounded{}))) {
    if (!item.ok()) return std::move(item).error();
    if (!flat->append(item->key, item->value, budget)) return std::unique_ptr<FlatPostings>();
  }
  if (!flat->finish(budget)) return std::unique_ptr<FlatPostings>();
  return flat;
}

}  // namespace vuqra::fulltext
