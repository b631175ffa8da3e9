/*
 * Splits a block into entry views by decoding from the front until no bytes remain.
 */
#include "storage-lsm/decoded_block.h"

#include "storage-lsm/sstable_format.h"

namespace vuqra {

Status decode_block(BlockBytes bytes, DecodedBlock& into) {
  into.bytes = std::move(bytes);
  into.entries.clear();
  into.ascending = true;
  std::string_view rest = into.bytes.bytes();
  while (!rest.empty()) {
    VUQ_ASSIGN_OR_RETURN(const DecodedEntry e, decode_entry(rest));
    // Equal neighbours clear the flag too; decoding still goes on to the end.
    if (!into.entries.empty() && !(into.entries.back().key < e.entry.key)) into.ascending = false;
    into.entries.push_back(e.entry);
    rest.remove_prefix(e.length);
  }
  return ok_status();
}

}  // namespace vuqra
