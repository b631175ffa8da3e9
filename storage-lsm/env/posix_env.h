// PosixEnv: the real Env, over POSIX files (pread/pwrite, fsync/fdatasync, flock, mmap).
// Thread-safety: stateless; PosixEnv::instance() may be used from any thread.
#pragma once

#include "storage-lsm/env/env.h"

namespace vuqra {

class PosixEnv final : public Env {
 public:
  static PosixEnv& instance();

  Result<std::shared_ptr<File>> open(std::string_view path, OpenOptions options) override;
  Result<bool> exists(std::string_view path) override;
  Status remove(std::string_view path) override;
  Status rename(std::string_view from, std::string_view to) override;
  Status rename_noreplace(std::string_view from, std::string_view to) override;
  Status sync_dir(std::string_view dir) override;
  Status mkdirs(std::string_view dir) override;
  Result<std::optional<FileIdentity>> identity_of(std::string_view path) override;
  Result<std::optional<std::string>> resolve(std::string_view path) override;
  Result<std::vector<std::string>> list_dir(std::string_view dir) override;
};

}  // namespace vuqra
