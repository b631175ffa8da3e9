// Env: the file-system operations of the on-disk engine (open, exists, remove, rename, directory
// sync, directory creation and listing), with the real implementation (posix_env.h) and a
// fault-injecting double for tests (testing/fault_env.h). Thread-safety: every Env may be used from
// any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage-lsm/env/file.h"

namespace vuqra {

struct OpenOptions {
  // Create the file when it is missing (permission bits 0o666 before the process mask).
  bool create = true;
  // Cut an existing file to length 0.
  bool truncate = false;
  // Fail with EEXIST when any entry (a symbolic link included) has the name: the file is new
  // and this caller's alone.
  bool exclusive = false;
};

class Env {
 public:
  virtual ~Env() = default;

  // Opens `path` for reading and writing.
  virtual Result<std::shared_ptr<File>> open(std::string_view path, OpenOptions options) = 0;
  virtual Result<bool> exists(std::string_view path) = 0;
  // Removes a file's directory entry; open handles keep working.
  virtual Status remove(std::string_view path) = 0;
  // Moves `from` over `to`, replacing it.
  virtual Status rename(std::string_view from, std::string_view to) = 0;
  // Moves `from` to `to` only while no entry is named `to`: fails with EEXIST otherwise.
  virtual Status rename_noreplace(std::string_view from, std::string_view to) = 0;
  // Full sync of a directory, making the entries created, renamed or removed in it durable.
  virtual Status sync_dir(std::string_view dir) = 0;
  // Creates `dir` and its missing ancestors (permission bits 0o777 before the process mask).
  virtual Status mkdirs(std::string_view dir) = 0;
  // The file `path` names now, or nullopt when there is no such entry; a symbolic link is
  // followed, as open follows it.
  virtual Result<std::optional<FileIdentity>> identity_of(std::string_view path) = 0;
  // The name of the file `path` names now, with every symbolic link followed: absolute, with no
  // "." or ".." in it, so that it stays the file's own name whatever links lead to it and
  // wherever the working directory moves. nullopt when there is no such entry.
  virtual Result<std::optional<std::string>> resolve(std::string_view path) = 0;
  // The names of the entries of directory `dir`, in no particular order ("." and ".." left out).
  virtual Result<std::vector<std::string>> list_dir(std::string_view dir) = 0;
};

// The directory holding `path`: "." when the path names no parent.
std::string parent_directory(std::string_view path);

// Full sync of the directory holding `path`, making its entry there durable.
Status sync_parent_dir(Env& env, std::string_view path);

// Creates `dir` and its missing ancestors, then syncs the parent of each directory created,
// outermost first, so that a file made inside them survives a power loss.
Status make_dirs_durable(Env& env, const std::string& dir);

}  // namespace vuqra
