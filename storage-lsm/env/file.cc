/*
 * Builds on the virtual calls of File: read_exact_at turns a short read into an error, and
 * truncate_synced succeeds only when both the cut and its sync did.
 */
#include "storage-lsm/env/file.h"

#include <cstring>

namespace vuqra {

VuqError io_error(int errno_value) { return VuqError::backend(std::strerror(errno_value)); }

VuqError unexpected_eof() { return VuqError::backend("unexpected end of file"); }

Result<std::string> read_exact_at(File& file, uint64_t offset, size_t n) {
  std::string out(n, '\0');
  VUQ_ASSIGN_OR_RETURN(const size_t got, file.read_at(offset, out));
  if (got != n) return unexpected_eof();
  return out;
}

Status truncate_synced(File& file, uint64_t length) {
  VUQ_TRY(file.truncate(length));
  return file.sync();
}

}  // namespace vuqra
