// ForwardingEnv: the real file system with every call passed on unchanged, for test doubles that
// slow or watch a few calls and leave the rest as they are: they override only those.
// Thread-safety: as the POSIX Env's.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage-lsm/env/posix_env.h"

namespace vuqra::lsm_test {

class ForwardingEnv : public Env {
 public:
  Result<std::shared_ptr<File>> open(std::string_view path, OpenOptions options) override {
    return real_.open(path, options);
  }
  Result<bool> exists(std::string_view path) override { return real_.exists(path); }
  Status remove(std::string_view path) override { return real_.remove(path); }
  Status rename(std::string_view from, std::string_view to) override {
    return real_.rename(from, to);
  }
  Status rename_noreplace(std::string_view from, std::string_view to) override {
    return real_.rename_noreplace(from, to);
  }
  Status sync_dir(std::string_view dir) override { return real_.sync_dir(dir); }
  Status mkdirs(std::string_view dir) override { return real_.mkdirs(dir); }
  Result<std::optional<FileIdentity>> identity_of(std::string_view path) override {
    return real_.identity_of(path);
  }
  Result<std::optional<std::string>> resolve(std::string_view path) override {
    return real_.resolve(path);
  }
  Result<std::vector<std::string>> list_dir(std::string_view dir) override {
    return real_.list_dir(dir);
  }

 private:
  PosixEnv& real_ = PosixEnv::instance();
};

}  // namespace vuqra::lsm_test
