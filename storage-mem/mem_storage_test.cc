// Properties of the in-memory engine beyond the shared storage contract (which the
// conformance suite in tests/storage_conformance checks).
#include "storage-mem/mem_storage.h"

#include <gtest/gtest.h>

#include <thread>

namespace vuqra {
namespace {

// The writer slot is not a thread-owned mutex: a write transaction begun on one thread may be
// committed or dropped on another, and the slot is free afterwards.
TEST(MemStorageTest, WriteTxMayEndOnAnotherThread) {
  MemoryStorageBackend backend;
  MemWriteTx tx = std::move(backend.begin_write()).value();
  tx.put("t", "k", "v");
  std::thread([tx = std::move(tx)]() mutable { ASSERT_TRUE(std::move(tx).commit().ok()); }).join();
  MemWriteTx second = std::move(backend.begin_write()).value();
  second.put("t", "k", "dropped");
  std::thread([tx = std::move(second)] {}).join();  // dropped there
  MemWriteTx third = std::move(backend.begin_write()).value();
  EXPECT_EQ(*third.get("t", "k"), "v");
}

// Moving a transaction onto another discards the one overwritten and frees its slot.
TEST(MemStorageTest, MoveAssignmentReleasesTheOverwrittenTransaction) {
  MemoryStorageBackend backend;
  MemoryStorageBackend other;
  MemWriteTx tx = std::move(backend.begin_write()).value();
  tx.put("t", "k", "discarded");
  tx = std::move(other.begin_write()).value();
  MemWriteTx again = std::move(backend.begin_write()).value();  // would wait forever otherwise
  EXPECT_EQ(*again.get("t", "k"), std::nullopt);
}

}  // namespace
}  // namespace vuqra
