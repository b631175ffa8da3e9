// Test helper: the storage engines a database handle runs on, for suites parameterised over them,
// and a scratch directory that an on-disk database lives in for one test.
// Thread-safety: a ScratchDir belongs to one test; the engine kinds are immutable.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "ffi/objects/engine.h"

namespace vuqra::ffi {

// A new, empty directory under the system's temporary directory, removed with its contents.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vuqra-ffi-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;  // a leftover temporary directory fails no test
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Empty when the directory could not be made.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct EngineKind {
  std::string name;
  // A new, empty database; an on-disk one is a file inside `dir`.
  std::function<std::unique_ptr<VuqraEngine>(const std::filesystem::path& dir)> open;
  bool on_disk = false;
};

inline void PrintTo(const EngineKind& kind, std::ostream* os) { *os << kind.name; }

inline std::unique_ptr<VuqraEngine> open_on_disk(const std::filesystem::path& dir) {
  FfiResult<std::unique_ptr<VuqraEngine>> engine = VuqraEngine::open((dir / "test.vuq").string());
  return engine.ok() ? std::move(engine).value() : nullptr;
}

inline std::vector<EngineKind> engine_kinds() {
  return {EngineKind{"memory",
                     [](const std::filesystem::path&) { return VuqraEngine::in_memory(); }, false},
          EngineKind{"disk", &open_on_disk, true}};
}

}  // namespace vuqra::ffi
