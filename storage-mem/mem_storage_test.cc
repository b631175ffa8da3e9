// Properties of the in-memory engine beyond the shared storage contract (which the
// conformance suite in tests/storage_conformance checks).
#include "storage-mem/mem_storage.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

// A cursor may outlive its write transaction's commit or rollback (which drop the pending
// writes): it keeps walking the state it was opened on. Under the sanitizers a cursor that
// borrowed the pending writes fails here.
TEST(MemStorageTest, CursorOutlivesItsWriteTransaction) {
  MemoryStorageBackend backend;
  {
    MemWriteTx seed = std::move(backend.begin_write()).value();
    for (char c = 'a'; c <= 'f'; c += 2) seed.put("t", std::string(1, c), "old");
    ASSERT_TRUE(std::move(seed).commit().ok());
  }
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    std::optional<MemCursor> cursor;
    {
      MemWriteTx tx = std::move(backend.begin_write()).value();
      for (char c = 'b'; c <= 'g'; c += 2) tx.put("t", std::string(1, c), std::string(300, c));
      tx.del("t", "c");
      cursor = tx.scan("t", Unbounded{}, Unbounded{});
      std::optional<ScanItem> first = cursor->next();
      ASSERT_TRUE(first && first->ok());
      EXPECT_EQ((*first)->key, "a");
      if (commit) {
        ASSERT_TRUE(std::move(tx).commit().ok());
      }
    }
    std::vector<std::string> rest;
    while (std::optional<ScanItem> item = cursor->next()) {
      ASSERT_TRUE(item->ok());
      rest.push_back(std::string((*item)->key) + "=" + std::string((*item)->value).substr(0, 3));
    }
    EXPECT_EQ(rest, (std::vector<std::string>{"b=bbb", "d=ddd", "e=old", "f=fff"}));
    cursor.reset();
  }
}

// A tree's version changes exactly when a commit writes the tree; snapshots keep the version
// they were taken at; a write transaction names none for a tree it has pending writes to, and
// dropping it changes nothing; engines never share a version.
TEST(MemStorageTest, TreeVersionsFollowTheCommitsThatWriteATree) {
  MemoryStorageBackend backend;
  auto commit_to = [&](std::string_view tree) {
    MemWriteTx tx = std::move(backend.begin_write()).value();
    tx.put(tree, "k", "v");
    ASSERT_TRUE(std::move(tx).commit().ok());
  };
  auto read = [&] { return std::move(backend.begin_read()).value(); };
  const MemReadTx empty = read();
  EXPECT_EQ(empty.tree_version("a"), std::nullopt);

  commit_to("a");
  const MemReadTx first = read();
  const std::optional<TreeVersion> a1 = first.tree_version("a");
  ASSERT_TRUE(a1.has_value());
  EXPECT_EQ(empty.tree_version("a"), std::nullopt);

  commit_to("b");
  const MemReadTx second = read();
  EXPECT_EQ(second.tree_version("a"), a1);
  ASSERT_TRUE(second.tree_version("b").has_value());
  EXPECT_NE(second.tree_version("b"), a1);

  commit_to("a");  // the same pair again is still a write
  const std::optional<TreeVersion> a2 = read().tree_version("a");
  ASSERT_TRUE(a2.has_value());
  EXPECT_NE(a2, a1);
  EXPECT_EQ(first.tree_version("a"), a1);
  EXPECT_EQ(second.tree_version("a"), a1);

  {
    MemWriteTx tx = std::move(backend.begin_write()).value();
    EXPECT_EQ(tx.tree_version("a"), a2);
    tx.del("a", "absent");
    EXPECT_EQ(tx.tree_version("a"), std::nullopt);
    EXPECT_EQ(tx.tree_version("b"), second.tree_version("b"));
    tx.put("a", "k", "dropped");
  }
  EXPECT_EQ(read().tree_version("a"), a2);

  MemoryStorageBackend other;
  MemWriteTx tx = std::move(other.begin_write()).value();
  tx.put("a", "k", "v");
  ASSERT_TRUE(std::move(tx).commit().ok());
  const std::optional<TreeVersion> elsewhere =
      std::move(other.begin_read()).value().tree_version("a");
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_NE(elsewhere->store, a1->store);
}

// A shape whose splits would make an inner node with one child is refused.
TEST(MemStorageTest, RefusesShapesTooSmallToSplit) {
  EXPECT_THROW(MemoryStorageBackend(BTreeShape{2, 2}), std::invalid_argument);
  EXPECT_THROW(MemoryStorageBackend(BTreeShape{1, 8}), std::invalid_argument);
  EXPECT_NO_THROW(MemoryStorageBackend(BTreeShape{2, 3}));
}

}  // namespace
}  // namespace vuqra
