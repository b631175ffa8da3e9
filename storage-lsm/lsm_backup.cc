// The engine's online backup: a compacted copy of one snapshot written as a new store file and
// published under the target name without ever replacing an entry there.
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>

#include "storage-lsm/fresh_container.h"
#include "storage-lsm/lsm_read.h"
#include "storage-lsm/lsm_storage_backend.h"

namespace vuqra {
namespace {

// Attempts at a fresh temporary name before giving up on names taken by others.
constexpr int kTmpNameAttempts = 16;

VuqError target_exists(std::string_view target) {
  return VuqError::backend(fmt::format("backup target '{}' already exists", target));
}

// A temporary name beside the target that no other backup (of this process or another) uses.
std::string unique_tmp_path(std::string_view target) {
  static std::atomic<uint64_t> counter{0};
  return with_suffix(target, fmt::format(".{}.{}.backup.tmp", ::getpid(), counter++));
}

}  // namespace

Status LsmStorageBackend::backup_to(std::string_view target) const {
  // A failure to look is reported: treating it as "absent" could publish over a file.
  VUQ_ASSIGN_OR_RETURN(const bool present, env_.exists(target));
  if (present) return target_exists(target);
  if (const std::string parent = parent_directory(target); parent != ".") {
    VUQ_TRY(make_dirs_durable(env_, parent));
  }
  const std::shared_ptr<const ReadSnapshot> snap = snapshot();
  uint64_t estimate = snap->active->entries();
  for (const auto& m : snap->frozen) estimate += m->entries();
  for (const auto& t : snap->sstables) {
    estimate += t->entry_count.value_or(kLegacyEntriesPerBlock * t->blocks.size());
  }

  std::string tmp;
  std::optional<Result<FreshContainer>> fresh;
  for (int attempt = 0; attempt < kTmpNameAttempts; ++attempt) {
    tmp = unique_tmp_path(target);
    // The merge drops shadowed versions and every tombstone.
    MergeIter merge(scan_sources(*snap, nullptr, Unbounded{}, Unbounded{}));
    fresh.emplace(write_fresh_container(env_, tmp, 1, merge, estimate, options_.block_size_bytes,
                                        options_.compression, /*exclusive=*/true));
    if (fresh->ok() || !(fresh->error() == io_error(EEXIST))) break;
  }
  if (!fresh->ok()) return std::move(*fresh).error();
  // Close the new file: no lock is ever taken on it.
  fresh.reset();

  if (Status published = env_.rename_noreplace(tmp, target); !published.ok()) {
    // The temporary has a name only this call knows: nobody else would remove it.
    static_cast<void>(env_.remove(tmp));
    if (published.error() == io_error(EEXIST)) return target_exists(target);
    return published;
  }
  return sync_parent_dir(env_, target);
}

}  // namespace vuqra
