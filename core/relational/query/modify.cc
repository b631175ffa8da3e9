/*
 * Copies the query without its column list, keeping everything else unchanged.
 */
#include "core/relational/query/modify.h"

namespace vuqra {

Query selection_of(const Query& query) {
  Query selection = query;
  selection.columns.reset();
  return selection;
}

}  // namespace vuqra
