/*
 * Derives parent directories and uses them to create a directory chain whose entries survive a
 * power loss.
 */
#include "storage-lsm/env/env.h"

#include <filesystem>
#include <vector>

namespace vuqra {

std::string parent_directory(std::string_view path) {
  std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? std::string(".") : parent;
}

Status sync_parent_dir(Env& env, std::string_view path) {
  return env.sync_dir(parent_directory(path));
}

Status make_dirs_durable(Env& env, const std::string& dir) {
  std::vector<std::string> missing;
  for (std::string d = dir;;) {
    VUQ_ASSIGN_OR_RETURN(const bool present, env.exists(d));
    if (present) break;
    missing.push_back(d);
    std::string parent = parent_directory(d);
    // "/" and "." are their own parents; without this stop the walk could loop forever.
    if (parent == d) break;
    d = std::move(parent);
  }
  if (missing.empty()) return ok_status();
  VUQ_TRY(env.mkdirs(dir));
  // For "a/b" with both missing, this syncs "." and then "a".
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) VUQ_TRY(sync_parent_dir(env, *it));
  return ok_status();
}

}  // namespace vuqra
