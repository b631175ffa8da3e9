#include "storage-lsm/decoded_block.h"

#include "storage-lsm/sstable_format.h"

namespace vuqra {

Status decode_block(BlockBytes bytes, DecodedBlock& into) {
  // Entries are gathered in a buffer of this thread first, so that the block's own list is
  // allocated once at its exact size: the cache charges its capacity.
  thread_local std::vector<LsmEntryView> gathered;
  gathered.clear();
  into.bytes = std::move(bytes);
  into.ascending = true;
  std::string_view rest = into.bytes.bytes();
  while (!rest.empty()) {
    VUQ_ASSIGN_OR_RETURN(const DecodedEntry e, decode_entry(rest));
    if (!gathered.empty() && !(gathered.back().key < e.entry.key)) into.ascending = false;
    gathered.push_back(e.entry);
    rest.remove_prefix(e.length);
  }
  into.entries.assign(gathered.begin(), gathered.end());
  return ok_status();
}

}  // namespace vuqra
