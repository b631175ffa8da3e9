/*
 * Turns the host's option records into the engine's LsmOptions. The overload for FfiOpenOptions
 * takes tuned or default options from the other functions here, then sets recover on top.
 */
#include "ffi/convert/open_options.h"

#include <algorithm>

namespace vuqra::ffi {

LsmOptions default_open_options() { return LsmOptions{}; }

LsmOptions open_options_from(const FfiLsmOptions& options) {
  LsmOptions out;
  out.memtable_flush_bytes = options.memtable_flush_bytes;
  out.compaction_trigger_files =
      std::max<uint64_t>(options.compaction_trigger_files, kMinCompactionTriggerFiles);
  // The default is filled in before the minimum applies, so an explicit 0 becomes 64, not 4096.
  out.block_size_bytes = std::max<uint64_t>(
      options.block_size_bytes.value_or(kDefaultBlockSizeBytes), kMinBlockSizeBytes);
  out.compression = options.compression.value_or(true);
  return out;
}

LsmOptions open_options_from(const FfiOpenOptions& options) {
  LsmOptions out = options.tuning ? open_options_from(*options.tuning) : default_open_options();
  out.recover = options.recover;
  return out;
}

}  // namespace vuqra::ffi
