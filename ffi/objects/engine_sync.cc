// The batch ingestion of the database handle: VuqraEngine::write (the flag test, the read lock,
// the closed test and one storage write transaction) around the shared sync operation.
#include <utility>

#include "ffi/convert/sync_ops.h"
#include "ffi/objects/engine.h"

namespace vuqra::ffi {

FfiResult<FfiSyncResult> VuqraEngine::sync_batch(SyncInput batch) const {
  return write([&](auto& db_batch) { return ops::sync(db_batch, std::move(batch)); });
}

}  // namespace vuqra::ffi
