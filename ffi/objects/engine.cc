#include "ffi/objects/engine.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

#include "ffi/convert/open_options.h"
#include "storage-lsm/db/cut_copy.h"
#include "storage-lsm/env/posix_env.h"

namespace vuqra::ffi {

VuqraEngine::VuqraEngine(Backend backend)
    : tx_active_(std::make_shared<std::atomic<bool>>(false)), backend_(std::move(backend)) {}

std::unique_ptr<VuqraEngine> VuqraEngine::in_memory() {
  return std::make_unique<VuqraEngine>(MemDb(std::make_shared<MemoryStorageBackend>()));
}

namespace {

constexpr std::string_view kPathWithNul = "the path contains a NUL byte";

// The way past an open's refusal, naming where the side file lands: beside the file the path
// leads to, which is not beside the path when a symbolic link is on the way.
std::string recover_hint(std::string_view path) {
  Result<std::optional<std::string>> resolved = PosixEnv::instance().resolve(path);
  const std::string store = resolved.ok() && *resolved ? std::move(**resolved) : std::string(path);
  return fmt::format(
      "; opening it with the recover option (vuqra.open(path, recover=True)) cuts the log there "
      "and keeps the cut bytes in a new file beside the store file, '{}{}<n>'",
      store, kCutCopyInfix);
}

FfiResult<std::unique_ptr<VuqraEngine>> open_lsm(std::string_view path, const LsmOptions& options) {
  // The file system reads a path up to its first NUL: the rest would be dropped silently and
  // another file opened than the one named.
  if (path.find('\0') != std::string_view::npos) {
    return FfiVuqError{FfiVuqError::InvalidArgument{std::string(kPathWithNul)}};
  }
  Result<std::shared_ptr<LsmStorageBackend>> store =
      LsmStorageBackend::open_with_options(path, options);
  if (!store.ok()) {
    VuqError error = std::move(store).error();
    // The refusal is where the host learns of the way past it.
    if (!options.recover && recover_gets_past(error)) {
      error = VuqError::corruption(fmt::format("{}{}", error.message(), recover_hint(path)));
    }
    return to_ffi_error(std::move(error));
  }
  return std::make_unique<VuqraEngine>(VuqraEngine::LsmDb(std::move(store).value()));
}

}  // namespace

FfiResult<std::unique_ptr<VuqraEngine>> VuqraEngine::open(std::string path) {
  return open_lsm(path, default_open_options());
}

FfiResult<std::unique_ptr<VuqraEngine>> VuqraEngine::open_with_options(std::string path,
                                                                       FfiLsmOptions options) {
  return open_lsm(path, open_options_from(options));
}

FfiResult<std::unique_ptr<VuqraEngine>> VuqraEngine::open_configured(std::string path,
                                                                     FfiOpenOptions options) {
  return open_lsm(path, open_options_from(options));
}

FfiResult<void> VuqraEngine::close() {
  // The flag is tested before the lock, so a close never waits behind an open transaction.
  if (tx_active_->load(std::memory_order_acquire)) {
    return FfiVuqError{FfiVuqError::TransactionInProgress{}};
  }
  std::unique_lock lock(mu_);
  // Again under the lock: a begin_transaction that set the flag after the test above may have
  // taken the read lock first, and its transaction must not lose the store under it. One that
  // sets it from now on waits for this lock and finds the database closed.
  if (tx_active_->load(std::memory_order_acquire)) {
    return FfiVuqError{FfiVuqError::TransactionInProgress{}};
  }
  backend_.reset();  // drops this engine's share of the store while the lock is held
  return {};
}

bool VuqraEngine::is_closed() const {
  std::shared_lock lock(mu_);
  return !backend_.has_value();
}

}  // namespace vuqra::ffi
