#include "storage-lsm/db/cut_copy.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace vuqra {
namespace {

// How much of the cut bytes is held in memory at a time.
constexpr uint64_t kCopyChunkBytes = uint64_t{1} << 20;

Status copy_range(File& from_file, uint64_t from, uint64_t to, File& into) {
  for (uint64_t at = from; at < to;) {
    const auto n = static_cast<size_t>(std::min(kCopyChunkBytes, to - at));
    VUQ_ASSIGN_OR_RETURN(const std::string chunk, read_exact_at(from_file, at, n));
    VUQ_TRY(into.write_at(at - from, chunk));
    at += n;
  }
  return into.sync();
}

}  // namespace

std::string cut_copy_path(std::string_view store_path, uint64_t n) {
  return fmt::format("{}{}{}", store_path, kCutCopyInfix, n);
}

std::string cut_copy_tmp_path(std::string_view store_path) {
  return fmt::format("{}{}", store_path, kCutCopyTmpSuffix);
}

Result<std::string> copy_cut_bytes(Env& env, std::string_view store_path, File& store,
                                   uint64_t from, uint64_t to) {
  const std::string tmp = cut_copy_tmp_path(store_path);
  {
    VUQ_ASSIGN_OR_RETURN(
        const std::shared_ptr<File> copy,
        env.open(tmp, OpenOptions{.create = true, .truncate = false, .exclusive = true}));
    if (Status kept = copy_range(store, from, to, *copy); !kept.ok()) {
      // A partial copy is no copy: the store keeps every byte, and a later open tries again.
      static_cast<void>(env.remove(tmp));
      return std::move(kept).error();
    }
  }
  // Only a whole, synced copy is given a side file's name.
  for (uint64_t n = 1; n <= kMaxCutCopies; ++n) {
    std::string path = cut_copy_path(store_path, n);
    if (Status moved = env.rename_noreplace(tmp, path); !moved.ok()) {
      if (moved.error() == io_error(EEXIST)) continue;
      static_cast<void>(env.remove(tmp));
      return std::move(moved).error();
    }
    if (Status named = sync_parent_dir(env, path); !named.ok()) {
      // The store keeps every byte and the open fails: a later open copies them again.
      static_cast<void>(env.remove(path));
      return std::move(named).error();
    }
    return path;
  }
  static_cast<void>(env.remove(tmp));
  return VuqError::backend(fmt::format("no free name for the cut log bytes beside '{}' ({} taken)",
                                       store_path, kMaxCutCopies));
}

}  // namespace vuqra
