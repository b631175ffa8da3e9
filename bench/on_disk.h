// The `--file DIR` option of the benchmarks that also run on the on-disk engine: the flag taken
// out of the arguments, a fresh directory per store under DIR (removed with everything in it), and
// the store opened there with the options the exported `open` uses.
// Thread-safety: benchmark setup, single-threaded.
#pragma once

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/result.h"
#include "storage-lsm/db/lsm_options.h"
#include "storage-lsm/db/lsm_storage_backend.h"

namespace vuqra::bench {

// Takes `--file DIR` out of argv, so that positional arguments keep their places; DIR, or empty
// when the flag is absent (the run stays in memory).
inline std::string take_file_flag(int& argc, char** argv) {
  std::string dir;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--file" && i + 1 < argc) {
      dir = argv[++i];
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return dir;
}

// A fresh, empty directory `root`/`prefix`-pid-n, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir(std::string_view root, std::string_view prefix) {
    static int next = 0;
    path_ = std::filesystem::path(root) / fmt::format("{}-{}-{}", prefix, ::getpid(), next++);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;  // a leftover directory harms nothing but space
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Opens a new store file in `dir` with the default tuning; a failure ends the run.
inline std::shared_ptr<LsmStorageBackend> open_store(const ScratchDir& dir) {
  Result<std::shared_ptr<LsmStorageBackend>> store =
      LsmStorageBackend::open_with_options(dir.file("store.vuqra"), LsmOptions{});
  if (!store.ok()) {
    std::fprintf(stderr, "open on-disk store: %s\n", store.error().to_string().c_str());
    std::exit(1);
  }
  return std::move(store).value();
}

// Merges what a load left in the memtables and tables into one sorted table, as a store settles
// after its bulk load: the reads that follow then come from the file. A failure ends the run.
inline void settle(LsmStorageBackend& store) {
  if (Status s = store.force_compact(); !s.ok()) {
    std::fprintf(stderr, "compact on-disk store: %s\n", s.error().to_string().c_str());
    std::exit(1);
  }
}

// settle() on the on-disk engine; nothing on another engine.
template <typename Backend>
void settle_if_on_disk(Backend& store) {
  if constexpr (std::is_same_v<Backend, LsmStorageBackend>) settle(store);
}

}  // namespace vuqra::bench
