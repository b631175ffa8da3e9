// The storage engines the conformance and database tests run against, and small helpers for
// them. To add an engine: one struct like MemEngine below and one name in StorageEngines.
// Thread-safety: test code; each fixture owns its engine.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/storage.h"
#include "storage-lsm/db/lsm_storage_backend.h"
#include "storage-mem/mem_storage.h"

namespace vuqra::testing_engines {

// An engine kind: `open` gives a fresh, empty engine; the struct lives as long as the test and
// may own resources (a directory) that the engine needs.
struct MemEngine {
  using Backend = MemoryStorageBackend;
  std::shared_ptr<Backend> open() { return std::make_shared<Backend>(); }
};

// The in-memory engine with tiny nodes, so that a few hundred keys already split and merge.
struct MemEngineTinyNodes {
  using Backend = MemoryStorageBackend;
  std::shared_ptr<Backend> open() { return std::make_shared<Backend>(BTreeShape{4, 4}); }
};

// The value of a Result that the test expects to succeed; an error fails the test (by throwing).
template <typename T>
T ok(Result<T> result) {
  if (!result.ok()) throw std::runtime_error("unexpected error: " + result.error().to_string());
  return std::move(result).value();
}

inline void ok(Status status) {
  if (!status.ok()) throw std::runtime_error("unexpected error: " + status.error().to_string());
}

// A new directory under the test's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = ::testing::TempDir() + "vuqra-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ignored;  // a leftover directory under the temporary one harms nothing
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The on-disk engine, each open over a new store file, with the given tuning.
template <uint64_t kFlushBytes, uint64_t kTriggerFiles, uint64_t kBlockBytes>
struct LsmEngineTuned {
  using Backend = LsmStorageBackend;
  TempDir dir;
  int stores = 0;
  std::shared_ptr<Backend> open() {
    const std::string path = dir.path() + "/db/store" + std::to_string(++stores) + ".vuqra";
    return ok(Backend::open_with_options(path, LsmOptions{.memtable_flush_bytes = kFlushBytes,
                                                          .compaction_trigger_files = kTriggerFiles,
                                                          .block_size_bytes = kBlockBytes}));
  }
};
using LsmEngine = LsmEngineTuned<kDefaultMemtableFlushBytes, kDefaultCompactionTriggerFiles,
                                 kDefaultBlockSizeBytes>;
// Small memtables and tiny blocks: commits flush often, and every eighth flush compacts.
using LsmEngineTinyTables = LsmEngineTuned<4096, 8, 64>;

using StorageEngines =
    ::testing::Types<MemEngine, MemEngineTinyNodes, LsmEngine, LsmEngineTinyTables>;

// Walks a whole scan, failing on an error item.
template <typename Cursor>
std::vector<KeyValue> drain(Cursor cursor) {
  std::vector<KeyValue> out;
  for (ScanItem& item : cursor) {
    EXPECT_TRUE(item.ok());
    if (!item.ok()) break;
    out.push_back(std::move(item).value());
  }
  return out;
}

inline std::vector<std::string> keys_of(const std::vector<KeyValue>& pairs) {
  std::vector<std::string> keys;
  for (const KeyValue& kv : pairs) keys.push_back(kv.key);
  return keys;
}

}  // namespace vuqra::testing_engines
