/*
 * Reuses the current mapping if it reaches `end`, else maps again, with check and replacement
 * under one lock.
 */
#include "storage-lsm/table/store_mapping.h"

namespace vuqra {

Result<std::shared_ptr<const Mapping>> StoreMapping::covering(uint64_t end) {
  std::lock_guard lock(mu_);
  if (current_ == nullptr || current_->bytes().size() < end) {
    VUQ_ASSIGN_OR_RETURN(current_, file_->map());
  }
  return current_;
}

}  // namespace vuqra
