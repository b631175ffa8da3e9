/*
 * Finds a path's directory and syncs it through the Env; a bare file name gives ".".
 */
#include "storage-lsm/env.h"

#include <filesystem>

namespace vuqra {

std::string parent_directory(std::string_view path) {
  std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? std::string(".") : parent;
}

Status sync_parent_dir(Env& env, std::string_view path) {
  return env.sync_dir(parent_directory(path));
}

}  // namespace vuqra
