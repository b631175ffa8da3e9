// The on-disk engine options the constructors build: `open` uses the defaults, and
// `open_with_options` the host's FfiLsmOptions with absent fields defaulted and two fields raised
// to their minimums, and `open_configured` those with its recover flag.
// Thread-safety: pure functions.
#pragma once

#include <cstdint>

#include "ffi/generated/ffi_types.h"
#include "storage-lsm/db/lsm_options.h"

namespace vuqra::ffi {

// Fewer sorted tables than this never trigger a compaction.
inline constexpr uint64_t kMinCompactionTriggerFiles = 2;
// Blocks are at least this large.
inline constexpr uint64_t kMinBlockSizeBytes = 64;

// The options of `open`.
LsmOptions default_open_options();
// The options of `open_with_options`: memtable_flush_bytes unchanged (no lower bound),
// compaction_trigger_files raised to 2, block_size_bytes defaulted to 4096 or raised to 64,
// compression defaulted to true.
LsmOptions open_options_from(const FfiLsmOptions& options);
// The options of `open_configured`: its tuning as open_with_options takes it (open's when
// absent), and whether to recover a log the open would refuse.
LsmOptions open_options_from(const FfiOpenOptions& options);

}  // namespace vuqra::ffi
