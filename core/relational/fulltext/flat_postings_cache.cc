/*
 * Holds one process-wide cache, constructed on first use; C++ makes that initialisation
 * thread-safe.
 */
#include "core/relational/fulltext/flat_postings_cache.h"

namespace vuqra::fulltext {

FlatPostingsCache& FlatPostingsCache::global() {
  static FlatPostingsCache cache(kDefaultBudget);
  return cache;
}

}  // namespace vuqra::fulltext
