// The engine's online backup: a compacted copy of one snapshot written as a new store file and
// published under the target name without ever replacing an entry there.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage-lsm/db/fresh_container.h"
#include "storage-lsm/db/lsm_read.h"
#include "storage-lsm/db/lsm_storage_backend.h"

namespace vuqra {
namespace {

// Attempts at a fresh temporary name before giving up on names taken by others.
constexpr int kTmpNameAttempts = 16;

VuqError target_exists(std::string_view target) {
  return VuqError::backend(fmt::format("backup target '{}' already exists", target));
}

constexpr std::string_view kBackupTmpSuffix = ".backup.tmp";

// A temporary name beside the target that no other backup (of this process or another) uses:
// "{target}.{pid}.{n}.backup.tmp".
std::string unique_tmp_path(std::string_view target) {
  static std::atomic<uint64_t> counter{0};
  return with_suffix(target, fmt::format(".{}.{}{}", ::getpid(), counter++, kBackupTmpSuffix));
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `name` is the name unique_tmp_path gives beside a target named `base`.
bool is_backup_tmp(std::string_view name, std::string_view base) {
  if (!name.starts_with(base) || !name.ends_with(kBackupTmpSuffix)) return false;
  std::string_view middle = name.substr(base.size());
  middle.remove_suffix(kBackupTmpSuffix.size());
  if (!middle.starts_with('.')) return false;
  middle.remove_prefix(1);
  const size_t dot = middle.find('.');
  return dot != std::string_view::npos && all_digits(middle.substr(0, dot)) &&
         all_digits(middle.substr(dot + 1));
}

// Whether `path` names the file `file` is open on; false when either cannot be looked at.
bool still_named(Env& env, std::string_view path, File& file) {
  const Result<FileIdentity> held = file.identity();
  const Result<std::optional<FileIdentity>> named = env.identity_of(path);
  return held.ok() && named.ok() && *named == *held;
}

// Removes the temporaries that earlier backups to `target` left when their process died: a
// backup holds its temporary's lock until it is published, so a free lock means nobody will
// finish or remove it. Best effort: whatever cannot be looked at or removed stays.
void remove_stale_temporaries(Env& env, std::string_view target) {
  const std::string dir = parent_directory(target);
  const size_t slash = target.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? target : target.substr(slash + 1);
  Result<std::vector<std::string>> names = env.list_dir(dir);
  if (!names.ok()) return;
  for (const std::string& name : *names) {
    if (!is_backup_tmp(name, base)) continue;
    const std::string path = with_suffix(target, std::string_view(name).substr(base.size()));
    Result<std::shared_ptr<File>> file = env.open(path, OpenOptions{.create = false});
    if (!file.ok()) continue;
    const Result<bool> locked = (*file)->try_lock_exclusive();
    // The name may have been given to a new temporary since it was listed: only the file that
    // was locked is removed.
    if (locked.ok() && *locked && still_named(env, path, **file)) {
      static_cast<void>(env.remove(path));
    }
  }
}

// Creates a temporary beside the target and takes its lock, which it keeps until the backup is
// published or given up. Retries under a new name when the name is taken, or when a cleanup by
// another backup got to the new file before the lock did.
Result<std::pair<std::string, std::shared_ptr<File>>> create_locked_tmp(Env& env,
                                                                        std::string_view target) {
  for (int attempt = 0; attempt < kTmpNameAttempts; ++attempt) {
    std::string tmp = unique_tmp_path(target);
    Result<std::shared_ptr<File>> file =
        env.open(tmp, OpenOptions{.create = true, .truncate = true, .exclusive = true});
    if (!file.ok()) {
      if (file.error() == io_error(EEXIST)) continue;
      return std::move(file).error();
    }
    const Result<bool> locked = (*file)->try_lock_exclusive();
    if (!locked.ok()) {
      static_cast<void>(env.remove(tmp));
      return locked.error();
    }
    // Another backup's cleanup holds it and removes it: that name is lost.
    if (!*locked) continue;
    // Removed between the create and the lock, the file has no name left to publish.
    if (!still_named(env, tmp, **file)) continue;
    return std::pair{std::move(tmp), std::move(*file)};
  }
  return io_error(EEXIST);
}

}  // namespace

Status LsmStorageBackend::backup_to(std::string_view target) const {
  // First: a stopped engine touches no file for a backup.
  VUQ_ASSIGN_OR_RETURN(const std::shared_ptr<const ReadSnapshot> snap, readable_snapshot());
  // A failure to look is reported: treating it as "absent" could publish over a file.
  VUQ_ASSIGN_OR_RETURN(const bool present, env_.exists(target));
  if (present) return target_exists(target);
  if (const std::string parent = parent_directory(target); parent != ".") {
    VUQ_TRY(make_dirs_durable(env_, parent));
  }
  uint64_t estimate = snap->active->entries();
  for (const auto& m : snap->frozen) estimate += m->entries();
  for (const auto& t : snap->sstables) {
    estimate += t->entry_count.value_or(kLegacyEntriesPerBlock * t->blocks.size());
  }

  remove_stale_temporaries(env_, target);
  VUQ_ASSIGN_OR_RETURN(auto created, create_locked_tmp(env_, target));
  const std::string tmp = std::move(created.first);
  std::optional<Result<FreshContainer>> fresh;
  {
    // The merge drops shadowed versions and every tombstone.
    MergeIter merge(scan_sources(*snap, nullptr, Unbounded{}, Unbounded{}));
    fresh.emplace(write_fresh_container_into(std::move(created.second), 1, merge, estimate,
                                             options_.block_size_bytes, options_.compression));
  }
  if (!fresh->ok()) {
    // The temporary has a name only this call knows: nobody else would remove it.
    static_cast<void>(env_.remove(tmp));
    return std::move(*fresh).error();
  }
  // The lock is held until the rename, so that no cleanup takes the file away before.
  const Status published = env_.rename_noreplace(tmp, target);
  // Close the new file: the published backup is an independent store, free to be opened.
  fresh.reset();
  if (!published.ok()) {
    static_cast<void>(env_.remove(tmp));
    if (published.error() == io_error(EEXIST)) return target_exists(target);
    return published;
  }
  return sync_parent_dir(env_, target);
}

}  // namespace vuqra
