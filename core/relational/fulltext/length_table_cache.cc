/*
 * Holds the one process-wide cache of length tables, built on first use.
 */
#include "core/relational/fulltext/length_table_cache.h"

namespace vuqra::fulltext {

LengthTableCache& LengthTableCache::global() {
  static LengthTableCache cache(kDefaultBudget);
  return cache;
}

}  // namespace vuqra::fulltext
