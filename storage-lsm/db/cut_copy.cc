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

Result<std::string> copy_cut_bytes(Env& env, std::string_view store_path, File& store,
                                   uint64_t from, uint64_t to) {
  for (uint64_t n = 1; n <= kMaxCutCopies; ++n) {
    std::string path = cut_copy_path(store_path, n);
    Result<std::shared_ptr<File>> copy =
        env.open(path, OpenOptions{.create = true, .truncate = false, .exclusive = true});
    if (!copy.ok()) {
      if (copy.error() == io_error(EEXIST)) continue;
      return std::move(copy).error();
    }
    Status kept = copy_range(store, from, to, **copy);
    if (kept.ok()) kept = sync_parent_dir(env, path);
    if (!kept.ok()) {
      // A partial copy is no copy: the store keeps every byte, and a later open tries again.
      static_cast<void>(env.remove(path));
      return std::move(kept).error();
    }
    return path;
  }
  return VuqError::backend(fmt::format("no free name for the cut log bytes beside '{}' ({} taken)",
                                       store_path, kMaxCutCopies));
}

}  // namespace vuqra
