/*
 * Keeps a small file system in memory that can fail on demand and lose power. Paths lead to shared
 * inodes, and both the bytes and the names exist twice: as seen now, and as they would survive a
 * power loss. File and directory operations take the one mutex, report themselves to check(),
 * which counts them and looks for a due fault, and only then act. Syncing a file makes its bytes
 * durable and syncing a directory makes its names durable; power_loss() falls back to the durable
 * state and turns the open handles stale.
 */
#include "storage-lsm/testing/fault_env.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace vuqra {
namespace {

// Shared by the name maps and the open handles, so a file that was removed or renamed remains
// usable through handles opened before.
struct Inode {
  std::string data;         // what readers see
  std::string synced;       // what survives a power loss
  uint64_t lock_owner = 0;  // id of the handle holding the lock, 0 when free
};

// Gives the map key for a path, so that spellings of one path meet: "/d/./x/" becomes "/d/x". This
// is purely textual; the root keeps its slash and an empty path is ".".
std::string normal(std::string_view path) {
  std::string p = std::filesystem::path(path).lexically_normal().string();
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  return p.empty() ? std::string(".") : p;
}

// "/" and "." are their own parents, so code that looks for a directory's children has to exclude
// the directory itself.
std::string parent_of(const std::string& path) {
  std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? std::string(".") : parent;
}

// An inode's address names it for as long as a handle or an entry holds it.
FileIdentity identity_of_inode(const Inode& inode) {
  return FileIdentity{1, reinterpret_cast<uintptr_t>(&inode)};
}

// Holds a copy of the file from the moment of mapping; later writes do not show in it.
class StringMapping final : public Mapping {
 public:
  explicit StringMapping(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string_view bytes() const override { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace

// Owned jointly by the environment and its open files, so a file may outlive the environment. `mu`
// guards all the other fields.
struct FaultEnv::State {
  struct Rule {
    Predicate when;
    Fault fault;
  };

  mutable std::mutex mu;
  std::map<std::string, std::shared_ptr<Inode>> files;
  // Points to the same inodes as `files`; only the set of names differs. A file can thus have
  // durable bytes under a name that a power loss would drop.
  std::map<std::string, std::shared_ptr<Inode>> durable_files;
  // The two roots exist from the start, which is what ends the upward walk in mkdirs().
  std::set<std::string> dirs{"/", "."};
  std::set<std::string> durable_dirs{"/", "."};
  std::vector<Rule> rules;
  std::array<uint64_t, kFsOpCount> counts{};
  std::optional<uint64_t> capacity;
  // Raised by each power loss; a handle that carries an older value fails with ESTALE.
  uint64_t epoch = 0;
  // Starts at 1 because a lock owner of 0 means that the lock is free.
  uint64_t next_handle = 1;

  // Counts the call and gives the fault to inject, if any. Caller holds mu.
  std::optional<Fault> check(const FsCall& call) {
    // Counted before the rules are asked, so calls() includes the calls that fail.
    ++counts[static_cast<size_t>(call.op)];
    // Rules are tried in the order they were added and the first match wins. Later predicates are
    // then not run, so one that keeps a counter does not see this call. The rule is taken by
    // reference so that such counters persist.
    for (Rule& rule : rules) {
      if (rule.when(call)) return rule.fault;
    }
    return std::nullopt;
  }

  // How far `inode` may grow: to `wanted` bytes, or less when the disk is full. Caller holds mu.
  uint64_t room_to(const Inode& inode, uint64_t wanted) const {
    // Overwriting within the current size needs no room and works even on a full disk.
    if (!capacity || wanted <= inode.data.size()) return wanted;
    uint64_t used = 0;
    bool named = false;
    // An inode found under several names takes up space once.
    std::set<const Inode*> seen;
    for (const auto& [path, file] : files) {
      if (seen.insert(file.get()).second) used += file->data.size();
      named = named || file.get() == &inode;
    }
    // A file removed while open has no name but still uses space, so its own bytes are added here.
    if (!named) used += inode.data.size();
    // The limit may be set below what is already used, and the unsigned difference would wrap.
    // With capacity 100, 60 bytes here and 30 elsewhere, 10 are free, so a wish for 80 gives 70.
    const uint64_t free = *capacity > used ? *capacity - used : 0;
    return std::min<uint64_t>(wanted, inode.data.size() + free);
  }
};

namespace {

using State = FaultEnv::State;

// An open handle. Its public operations lock the shared state first, and the private helpers
// expect that lock to be held, except sync_as(), which takes it itself.
class FaultFile final : public File {
 public:
  FaultFile(std::shared_ptr<State> state, std::shared_ptr<Inode> inode, std::string path,
            uint64_t epoch, uint64_t id)
      : state_(std::move(state)),
        inode_(std::move(inode)),
        path_(std::move(path)),
        epoch_(epoch),
        id_(id) {}

  ~FaultFile() override {
    std::lock_guard lock(state_->mu);
    // Releases the lock only if this handle holds it; closing a second handle to the same file
    // leaves the first one's lock alone.
    if (inode_->lock_owner == id_) inode_->lock_owner = 0;
  }
  FaultFile(const FaultFile&) = delete;
  FaultFile& operator=(const FaultFile&) = delete;

  Result<size_t> read_at(uint64_t offset, std::span<char> out) override {
    std::lock_guard lock(state_->mu);
    VUQ_TRY(enter({FsOp::kRead, path_, offset, out.size()}));
    const std::string& data = inode_->data;
    // Reading at or past the end gives 0 bytes, not an error. It also keeps the subtraction below
    // from wrapping.
    if (offset >= data.size()) return size_t{0};
    const size_t n = std::min(out.size(), data.size() - static_cast<size_t>(offset));
    data.copy(out.data(), n, static_cast<size_t>(offset));
    return n;
  }

  Status write_at(uint64_t offset, std::string_view data) override {
    std::lock_guard lock(state_->mu);
    return write_locked(offset, data);
  }

  Result<uint64_t> append(std::string_view data) override {
    std::lock_guard lock(state_->mu);
    // The end is read and written to under one lock, so concurrent appends do not overlap. An
    // append counts as a kWrite call.
    const uint64_t end = inode_->data.size();
    VUQ_TRY(write_locked(end, data));
    return end;
  }

  // Both kinds of sync do the same work; they differ in the operation reported, so faults can
  // target either.
  Status sync() override { return sync_as(FsOp::kSync); }
  Status data_sync() override { return sync_as(FsOp::kDataSync); }

  Status truncate(uint64_t length) override {
    std::lock_guard lock(state_->mu);
    VUQ_TRY(enter({FsOp::kTruncate, path_, length, 0}));
    // Growing needs room and fails without changing the file. The synced copy keeps its old length
    // until the next sync, so a power loss undoes the truncation.
    if (state_->room_to(*inode_, length) < length) return io_error(ENOSPC);
    inode_->data.resize(static_cast<size_t>(length), '\0');
    return ok_status();
  }

  Result<uint64_t> size() override {
    std::lock_guard lock(state_->mu);
    VUQ_TRY(enter({FsOp::kSize, path_, 0, 0}));
    return uint64_t{inode_->data.size()};
  }

  Result<bool> try_lock_exclusive() override {
    std::lock_guard lock(state_->mu);
    VUQ_TRY(enter({FsOp::kLock, path_, 0, 0}));
    // Another holder gives false, not an error; taking the lock again through the holding handle
    // succeeds.
    if (inode_->lock_owner != 0 && inode_->lock_owner != id_) return false;
    inode_->lock_owner = id_;
    return true;
  }

  Result<FileIdentity> identity() override {
    std::lock_guard lock(state_->mu);
    VUQ_TRY(enter({FsOp::kIdentity, path_, 0, 0}));
    return identity_of_inode(*inode_);
  }

  Result<uint64_t> link_count() override {
    std::lock_guard lock(state_->mu);
    VUQ_TRY(enter({FsOp::kIdentity, path_, 0, 0}));
    // Counts the names that lead to this inode, 0 once it has been removed.
    return static_cast<uint64_t>(std::count_if(state_->files.begin(), state_->files.end(),
                                               [&](const auto& e) { return e.second == inode_; }));
  }

  Result<std::shared_ptr<const Mapping>> map() override {
    std::lock_guard lock(state_->mu);
    VUQ_TRY(enter({FsOp::kMap, path_, 0, 0}));
    return std::shared_ptr<const Mapping>(std::make_shared<StringMapping>(inode_->data));
  }

 private:
  // Counts the call and fails it when a fault is due or the handle predates a power loss.
  Status enter(const FsCall& call) {
    // The rules run even for a stale handle, so its calls still count and advance their counters;
    // ESTALE then takes precedence over the fault.
    const std::optional<Fault> fault = state_->check(call);
    if (epoch_ != state_->epoch) return io_error(ESTALE);
    if (fault) return io_error(fault->error);
    return ok_status();
  }

  Status write_locked(uint64_t offset, std::string_view data) {
    const std::optional<Fault> fault = state_->check({FsOp::kWrite, path_, offset, data.size()});
    if (epoch_ != state_->epoch) return io_error(ESTALE);
    // A faulty write first stores its leading `keep_bytes`: with 1000 of 5000 kept, 1000 bytes
    // land and the call still fails. A larger value than the data keeps it all.
    std::string_view written = fault ? data.substr(0, fault->keep_bytes) : data;
    const uint64_t room = state_->room_to(*inode_, offset + written.size());
    const bool full = room < offset + written.size();
    // A full disk stores what fits: with room up to 110, writing 30 bytes at 100 stores 10 and
    // reports ENOSPC. If the offset is at or past the room, nothing is stored.
    if (full) written = written.substr(0, room > offset ? static_cast<size_t>(room - offset) : 0);
    // As with pwrite, writing nothing does not extend the file; writing past its end leaves
    // zero bytes in between.
    if (!written.empty()) {
      std::string& bytes = inode_->data;
      const size_t end = static_cast<size_t>(offset) + written.size();
      if (bytes.size() < end) bytes.resize(end, '\0');
      bytes.replace(static_cast<size_t>(offset), written.size(), written);
    }
    // When a fault and a full disk coincide, the fault's error is the one reported.
    if (fault) return io_error(fault->error);
    if (full) return io_error(ENOSPC);
    return ok_status();
  }

  Status sync_as(FsOp op) {
    std::lock_guard lock(state_->mu);
    VUQ_TRY(enter({op, path_, 0, 0}));
    // Makes the bytes durable but not the name; a new file also needs sync_dir() on its directory
    // to survive.
    inode_->synced = inode_->data;
    return ok_status();
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<Inode> inode_;
  std::string path_;
  uint64_t epoch_;
  uint64_t id_;
};

}  // namespace

FaultEnv::FaultEnv() : state_(std::make_shared<State>()) {}

Result<std::shared_ptr<File>> FaultEnv::open(std::string_view path, OpenOptions options) {
  const std::string p = normal(path);
  std::lock_guard lock(state_->mu);
  // Asked before anything changes, so a failed open neither creates nor truncates the file.
  if (const std::optional<Fault> fault = state_->check({FsOp::kOpen, p})) {
    return io_error(fault->error);
  }
  if (state_->dirs.contains(p)) return io_error(EISDIR);
  auto it = state_->files.find(p);
  if (options.exclusive && it != state_->files.end()) return io_error(EEXIST);
  if (it == state_->files.end()) {
    if (!options.create) return io_error(ENOENT);
    if (!state_->dirs.contains(parent_of(p))) return io_error(ENOENT);
    // The name goes into the current map only and is lost in a power loss until its directory is
    // synced.
    it = state_->files.emplace(p, std::make_shared<Inode>()).first;
  } else if (options.truncate) {
    // Other handles to this file see it empty at once, while the synced bytes stay until the next
    // sync.
    it->second->data.clear();
  }
  return std::shared_ptr<File>(
      std::make_shared<FaultFile>(state_, it->second, p, state_->epoch, state_->next_handle++));
}

Result<bool> FaultEnv::exists(std::string_view path) {
  const std::string p = normal(path);
  std::lock_guard lock(state_->mu);
  if (const std::optional<Fault> fault = state_->check({FsOp::kExists, p})) {
    return io_error(fault->error);
  }
  return state_->files.contains(p) || state_->dirs.contains(p);
}

Result<std::optional<FileIdentity>> FaultEnv::identity_of(std::string_view path) {
  const std::string p = normal(path);
  std::lock_guard lock(state_->mu);
  if (const std::optional<Fault> fault = state_->check({FsOp::kIdentity, p})) {
    return io_error(fault->error);
  }
  const auto it = state_->files.find(p);
  // A missing file is an empty result, not an error; directories count as missing here.
  if (it == state_->files.end()) return std::optional<FileIdentity>();
  return std::optional<FileIdentity>(identity_of_inode(*it->second));
}

Result<std::optional<std::string>> FaultEnv::resolve(std::string_view path) {
  const std::string p = normal(path);
  std::lock_guard lock(state_->mu);
  if (const std::optional<Fault> fault = state_->check({FsOp::kIdentity, p})) {
    return io_error(fault->error);
  }
  if (!state_->files.contains(p) && !state_->dirs.contains(p)) return std::optional<std::string>();
  // There are no symbolic links here, so an existing path resolves to its normalised form.
  return std::optional<std::string>(p);
}

Status FaultEnv::remove(std::string_view path) {
  const std::string p = normal(path);
  std::lock_guard lock(state_->mu);
  if (const std::optional<Fault> fault = state_->check({FsOp::kRemove, p})) {
    return io_error(fault->error);
  }
  // Drops the current name only. The durable one stays until the directory is synced, so a power
  // loss before that brings the file back.
  if (state_->files.erase(p) == 0) return io_error(state_->dirs.contains(p) ? EISDIR : ENOENT);
  return ok_status();
}

Status FaultEnv::rename(std::string_view from, std::string_view to) {
  return move_file(from, to, true);
}

Status FaultEnv::rename_noreplace(std::string_view from, std::string_view to) {
  return move_file(from, to, false);
}

Status FaultEnv::move_file(std::string_view from, std::string_view to, bool replace) {
  const std::string f = normal(from);
  const std::string t = normal(to);
  std::lock_guard lock(state_->mu);
  // The call is reported under the source path, so a rule that matches paths does not see the
  // target.
  if (const std::optional<Fault> fault = state_->check({FsOp::kRename, f})) {
    return io_error(fault->error);
  }
  const auto it = state_->files.find(f);
  if (it == state_->files.end()) return io_error(ENOENT);
  if (!state_->dirs.contains(parent_of(t))) return io_error(ENOENT);
  if (replace) {
    if (state_->dirs.contains(t)) return io_error(EISDIR);
  } else if (state_->files.contains(t) || state_->dirs.contains(t)) {
    return io_error(EEXIST);
  }
  // The inode is kept before its entry goes, and the old name is erased before the new one is set;
  // in the other order, renaming a file to itself would delete it.
  std::shared_ptr<Inode> inode = it->second;
  state_->files.erase(it);
  state_->files[t] = std::move(inode);
  return ok_status();
}

Status FaultEnv::sync_dir(std::string_view dir) {
  const std::string d = normal(dir);
  std::lock_guard lock(state_->mu);
  if (const std::optional<Fault> fault = state_->check({FsOp::kSyncDir, d})) {
    return io_error(fault->error);
  }
  if (!state_->dirs.contains(d)) return io_error(ENOENT);
  // The durable entries of `d` become its current entries; other directories keep theirs.
  std::erase_if(state_->durable_files, [&](const auto& e) { return parent_of(e.first) == d; });
  for (const auto& [p, inode] : state_->files) {
    if (parent_of(p) == d) state_->durable_files[p] = inode;
  }
  std::erase_if(state_->durable_dirs,
                [&](const std::string& p) { return p != d && parent_of(p) == d; });
  for (const std::string& p : state_->dirs) {
    if (p != d && parent_of(p) == d) state_->durable_dirs.insert(p);
  }
  return ok_status();
}

Status FaultEnv::mkdirs(std::string_view dir) {
  const std::string d = normal(dir);
  std::lock_guard lock(state_->mu);
  if (const std::optional<Fault> fault = state_->check({FsOp::kMkdirs, d})) {
    return io_error(fault->error);
  }
  // The missing levels are gathered first, so a file found in the way makes the call fail without
  // creating part of the path. For /a/b/c with /a present they are /a/b/c and /a/b.
  std::vector<std::string> missing;
  for (std::string p = d; !state_->dirs.contains(p); p = parent_of(p)) {
    if (state_->files.contains(p)) return io_error(ENOTDIR);
    missing.push_back(p);
  }
  state_->dirs.insert(missing.begin(), missing.end());
  return ok_status();
}

Result<std::vector<std::string>> FaultEnv::list_dir(std::string_view dir) {
  const std::string d = normal(dir);
  std::lock_guard lock(state_->mu);
  if (const std::optional<Fault> fault = state_->check({FsOp::kList, d})) {
    return io_error(fault->error);
  }
  if (!state_->dirs.contains(d)) return io_error(state_->files.contains(d) ? ENOTDIR : ENOENT);
  std::vector<std::string> names;
  // Keeps direct children only and gives their last component. Files come before directories, so
  // the list as a whole is not sorted.
  auto add = [&](const std::string& p) {
    if (p != d && parent_of(p) == d) names.push_back(std::filesystem::path(p).filename().string());
  };
  for (const auto& entry : state_->files) add(entry.first);
  for (const std::string& p : state_->dirs) add(p);
  return names;
}

void FaultEnv::inject(Predicate when, Fault fault) {
  std::lock_guard lock(state_->mu);
  // The predicate later runs with the mutex held, so it must not call back into this environment.
  state_->rules.push_back({std::move(when), fault});
}

void FaultEnv::inject_nth(FsOp op, uint64_t n, Fault fault) {
  // The counter advances only for calls of kind `op`, starting when the rule is added: n = 0 hits
  // the next such call. Once past n the rule matches nothing more.
  inject([op, n,
          seen = uint64_t{0}](const FsCall& call) mutable { return call.op == op && seen++ == n; },
         fault);
}

void FaultEnv::set_capacity(std::optional<uint64_t> bytes) {
  std::lock_guard lock(state_->mu);
  state_->capacity = bytes;
}

void FaultEnv::clear_faults() {
  std::lock_guard lock(state_->mu);
  // Call counts and the capacity limit stay as they are.
  state_->rules.clear();
}

uint64_t FaultEnv::calls(FsOp op) const {
  std::lock_guard lock(state_->mu);
  return state_->counts[static_cast<size_t>(op)];
}

void FaultEnv::power_loss() {
  std::lock_guard lock(state_->mu);
  // Handles opened before now fail, even those whose file survives.
  ++state_->epoch;
  state_->files = state_->durable_files;
  state_->dirs = state_->durable_dirs;
  for (auto& [path, inode] : state_->files) {
    // Bytes written after the last sync vanish: 10 bytes synced and 5 appended come back as 10.
    inode->data = inode->synced;
    // The former holders are gone, so the lock is free. Handle ids are not reused, so a stale
    // handle closed later cannot release a new owner's lock.
    inode->lock_owner = 0;
  }
}

std::optional<std::string> FaultEnv::contents(std::string_view path) const {
  // Looks at the file without going through check(), so a test's own inspection is neither counted
  // nor made to fail.
  std::lock_guard lock(state_->mu);
  const auto it = state_->files.find(normal(path));
  if (it == state_->files.end()) return std::nullopt;
  return it->second->data;
}

void FaultEnv::set_contents(std::string_view path, std::string_view bytes) {
  const std::string p = normal(path);
  std::lock_guard lock(state_->mu);
  // An existing inode is reused, so open handles see the new bytes. Both bytes and name become
  // durable at once, giving a starting state that survives a power loss without any sync.
  std::shared_ptr<Inode>& inode = state_->files[p];
  if (!inode) inode = std::make_shared<Inode>();
  inode->data = std::string(bytes);
  inode->synced = inode->data;
  state_->durable_files[p] = inode;
}

}  // namespace vuqra
