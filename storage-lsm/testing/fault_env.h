// FaultEnv: an in-memory Env for tests that can fail or short-write any chosen call (by count or
// by predicate), can run out of space and can simulate power loss: every file falls back to its
// last synced bytes and every directory to its last synced entries.
// Thread-safety: all operations, on the env and on its files, take one internal mutex.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage-lsm/env/env.h"

namespace vuqra {

// The operations a fault can be aimed at. Write covers both write_at and append.
enum class FsOp : uint8_t {
  kOpen,
  kRead,
  kWrite,
  kSync,
  kDataSync,
  kTruncate,
  kSize,
  kLock,
  kMap,
  kExists,
  kRemove,
  kRename,
  kSyncDir,
  kMkdirs,
  kList,
  kIdentity,  // of an open file or of a path, a path's resolution, an open file's link count
};
inline constexpr size_t kFsOpCount = 16;

// One call as a fault predicate sees it.
struct FsCall {
  FsOp op;
  // The file's path (as opened) or the path argument; for a rename, the source.
  std::string_view path;
  // Reads and writes: where they start (an append: the end it writes at) and how many bytes.
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct Fault {
  // The errno whose text the failure carries.
  int error = EIO;
  // Writes only: this many leading bytes of the data reach the file before the failure.
  size_t keep_bytes = 0;
};

class FaultEnv final : public Env {
 public:
  using Predicate = std::function<bool(const FsCall&)>;

  FaultEnv();

  Result<std::shared_ptr<File>> open(std::string_view path, OpenOptions options) override;
  Result<bool> exists(std::string_view path) override;
  Status remove(std::string_view path) override;
  Status rename(std::string_view from, std::string_view to) override;
  // Counts as a kRename call.
  Status rename_noreplace(std::string_view from, std::string_view to) override;
  Status sync_dir(std::string_view dir) override;
  Status mkdirs(std::string_view dir) override;
  Result<std::optional<FileIdentity>> identity_of(std::string_view path) override;
  // Counts as a kIdentity call. There are no links: a file's name is its path, made normal.
  Result<std::optional<std::string>> resolve(std::string_view path) override;
  Result<std::vector<std::string>> list_dir(std::string_view dir) override;

  // Every later call for which `when` holds fails with `fault`; rules are tried in the order
  // they were added and stay until clear_faults(). Predicates run under the env's mutex and must
  // not call back into the env or its files.
  void inject(Predicate when, Fault fault = {});
  // The n-th later call of `op` (0 is the next one) fails with `fault`.
  void inject_nth(FsOp op, uint64_t n, Fault fault = {});
  void clear_faults();
  // Calls of `op` made so far, failed ones included.
  uint64_t calls(FsOp op) const;

  // A disk of `bytes` in all: a write or extension that would take the total size of the named
  // files past it keeps what fits and fails with ENOSPC. nullopt (the default): no limit.
  void set_capacity(std::optional<uint64_t> bytes);

  // Power loss: files keep only their synced bytes, directories only their synced entries;
  // handles opened before fail from then on with ESTALE, and their locks are gone.
  void power_loss();

  // What a reader sees in the file at `path` now, or nullopt when there is no such file.
  std::optional<std::string> contents(std::string_view path) const;
  // Writes a whole file (created, or replaced in place), synced and with a durable entry;
  // bypasses the faults. For setting up and damaging files in tests.
  void set_contents(std::string_view path, std::string_view bytes);

  struct State;

 private:
  // rename and rename_noreplace: what they share; `replace` says whether an existing file at
  // `to` is replaced or makes the call fail with EEXIST.
  Status move_file(std::string_view from, std::string_view to, bool replace);

  std::shared_ptr<State> state_;
};

}  // namespace vuqra
