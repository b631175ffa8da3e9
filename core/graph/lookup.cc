/*
 * Parses ids out of index keys and detects value bytes that an Int and a Str can share.
 */
#include "core/graph/lookup.h"

#include "core/sortable_key.h"

namespace vuqra::graph {

Result<std::vector<NodeId>> ids_of_index_keys(const std::vector<std::string>& keys) {
  std::vector<NodeId> ids;
  ids.reserve(keys.size());
  for (const std::string& key : keys) {
    // One malformed key fails the whole call; no partial list is returned.
    VUQ_ASSIGN_OR_RETURN(const NodeId id, trailing_node_id(key));
    ids.push_back(id);
  }
  return ids;
}

bool index_value_key_is_ambiguous(std::string_view sortable) {
  return sortable.size() == kSortableIntBytes && sortable.back() == kSortableStrTerminator;
}

}  // namespace vuqra::graph
