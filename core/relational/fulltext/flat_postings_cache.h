// FlatPostingsCache: the flat postings of each full-text index, for the newest versions of its
// postings and length trees that a search has asked for (see DecodedTreeCache), built on the
// second search of those versions. Thread-safety: safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/relational/fulltext/decoded_tree_cache.h"
#include "core/relational/fulltext/flat_postings.h"
#include "core/relational/fulltext/length_table_cache.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::fulltext {

// The versions a flat form is built from: its postings tree's and its length tree's.
struct PostingsVersion {
  uint64_t postings = 0;
  uint64_t lengths = 0;
  friend bool operator==(const PostingsVersion&, const PostingsVersion&) = default;
};

// Neither tree newer, one older: a snapshot taken before the kept one.
inline bool earlier(const PostingsVersion& a, const PostingsVersion& b) {
  return a != b && a.postings <= b.postings && a.lengths <= b.lengths;
}

class FlatPostingsCache : public DecodedTreeCache<FlatPostings, PostingsVersion> {
 public:
  // Flat forms kept at once over every index and engine instance, in bytes of their arrays and
  // of the length tables they hold; an index whose form alone would pass it is never flattened.
  static constexpr size_t kDefaultBudget = size_t{512} << 20;
  static constexpr size_t kMaxTrees = 64;

  explicit FlatPostingsCache(size_t budget_bytes) : DecodedTreeCache(budget_bytes, kMaxTrees) {}

  static FlatPostingsCache& global();
};

// The flat postings for what `tx` reads of one index, or null when the engine names no versions,
// the reader has pending writes to either tree, or none can be had (see DecodedTreeCache::get).
// The length table it is built against comes from `lengths`, built at once when missing.
template <StorageReadTx Tx>
std::shared_ptr<const FlatPostings> flat_postings_for(Tx& tx, std::string_view postings_tree,
                                                      std::string_view docs_tree,
                                                      FlatPostingsCache& cache,
                                                      LengthTableCache& lengths) {
  if constexpr (StorageTreeVersions<Tx>) {
    const std::optional<TreeVersion> postings = tx.tree_version(postings_tree);
    const std::optional<TreeVersion> docs = tx.tree_version(docs_tree);
    if (!postings || !docs || postings->store != docs->store) return nullptr;
    return cache.get(
        postings->store, postings_tree, PostingsVersion{postings->version, docs->version}, false,
        [&]() -> Result<std::unique_ptr<FlatPostings>> {
          std::shared_ptr<const LengthTable> table = lengths.get(*docs, docs_tree, true, [&] {
            return read_length_table(tx, docs_tree, lengths.budget());
          });
          if (table == nullptr) return std::unique_ptr<FlatPostings>();
          return read_flat_postings(tx, postings_tree, std::move(table), cache.budget());
        });
  } else {
    return nullptr;
  }
}

}  // namespace vuqra::fulltext
