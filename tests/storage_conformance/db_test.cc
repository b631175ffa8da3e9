// Db::read_tx and Db::write_tx over every engine: commit on success, discard on error and on
// exceptions, one snapshot per read.
#include "core/db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/storage_conformance/engines.h"

namespace vuqra {
namespace {

using testing_engines::ok;

// Runs each test once per engine in StorageEngines, on an engine the fixture opens fresh. Writes
// go through write_tx: the callback puts into batch.tx(), and the Status or Result it returns
// decides between commit and discard. The fixture's read then opens a new read transaction, so it
// reports committed state only. The helper ok throws on an error, which ends a test whose set-up
// fails; calls that are meant to fail keep their Result and check it instead.
template <typename Engine>
using DbOf = Db<typename Engine::Backend>;
template <typename Engine>
using BatchOf = typename DbOf<Engine>::WriteBatch;
template <typename Engine>
using ReadTxOf = typename DbOf<Engine>::ReadTx;

template <typename Engine>
class DbTest : public ::testing::Test {
 protected:
  DbTest() : db_(engine_.open()) {}

  // An absent key comes back as nullopt, while a failed read throws through ok, so the two can't
  // be confused.
  std::optional<std::string> read(std::string_view tree, std::string_view key) {
    return ok(db_.read_tx([&](ReadTxOf<Engine>& tx) { return tx.get(tree, key); }));
  }

  // Must stay declared before db_, which the constructor opens from it. Members are destroyed in
  // reverse order, so db_ also goes before the directory an on-disk engine removes.
  Engine engine_;
  DbOf<Engine> db_;
};

TYPED_TEST_SUITE(DbTest, testing_engines::StorageEngines);

TYPED_TEST(DbTest, WriteTxCommitsOnSuccessAndGivesTheValue) {
  using Batch = BatchOf<TypeParam>;
  Result<int> result = this->db_.write_tx([](Batch& batch) -> Result<int> {
    batch.tx().put("t", "k", "v");
    VUQ_ASSIGN_OR_RETURN(auto own, batch.tx().get("t", "k"));  // sees its own write
    EXPECT_EQ(own, "v");
    return 42;
  });
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, 42);
  EXPECT_EQ(this->read("t", "k"), "v");
}

TYPED_TEST(DbTest, WriteTxWithoutWritesPublishesNothing) {
  using Batch = BatchOf<TypeParam>;
  ok(this->db_.write_tx([](Batch& batch) -> Status {
    batch.tx().put("t", "k", "v");
    return ok_status();
  }));
  Status empty = this->db_.write_tx([](Batch&) -> Status { return ok_status(); });
  EXPECT_TRUE(empty.ok());
  EXPECT_EQ(this->read("t", "k"), "v");
}

TYPED_TEST(DbTest, WriteTxDiscardsOnErrorAndFreesTheWriter) {
  using Batch = BatchOf<TypeParam>;
  ok(this->db_.write_tx([](Batch& batch) -> Status {
    batch.tx().put("t", "k", "kept");
    return ok_status();
  }));
  // One put overwrites a committed key and the other adds a new one, so the discard has to bring
  // back "kept" and leave "other" absent.
  Result<std::string> failed = this->db_.write_tx([](Batch& batch) -> Result<std::string> {
    batch.tx().put("t", "k", "lost");
    batch.tx().put("t", "other", "lost");
    return VuqError::constraint_violation("t", "nope");
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), VuqError::constraint_violation("t", "nope"));
  EXPECT_EQ(this->read("t", "k"), "kept");
  EXPECT_EQ(this->read("t", "other"), std::nullopt);
  // The writer slot is free: a following write proceeds.
  EXPECT_TRUE(this->db_.write_tx([](Batch&) -> Status { return ok_status(); }).ok());
}

TYPED_TEST(DbTest, WriteTxDiscardsWhenTheOperationThrows) {
  using Batch = BatchOf<TypeParam>;
  // The put comes before the throw so that the unwinding has a pending write to discard. The
  // exception itself must reach the caller.
  EXPECT_THROW((void)this->db_.write_tx([](Batch& batch) -> Status {
    batch.tx().put("t", "k", "lost");
    throw std::runtime_error("unexpected");
  }),
               std::runtime_error);
  EXPECT_EQ(this->read("t", "k"), std::nullopt);
  // The unwinding freed the writer slot; the engine stays usable.
  ok(this->db_.write_tx([](Batch& batch) -> Status {
    batch.tx().put("t", "k", "after");
    return ok_status();
  }));
  EXPECT_EQ(this->read("t", "k"), "after");
}

TYPED_TEST(DbTest, ReadTxKeepsOneSnapshotWhileAnotherThreadCommits) {
  using Batch = BatchOf<TypeParam>;
  using ReadTx = ReadTxOf<TypeParam>;
  // Both keys get the same value in one commit, so a reader that mixed two snapshots would show it
  // as unequal halves.
  auto put = [&](std::string value) {
    ok(this->db_.write_tx([&](Batch& batch) -> Status {
      batch.tx().put("t", "a", value);
      batch.tx().put("t", "b", value);
      return ok_status();
    }));
  };
  put("1");
  // A write that commits while the read operation runs is not seen by it, even though the
  // operation reads before and after.
  Result<std::string> seen = this->db_.read_tx([&](ReadTx& tx) -> Result<std::string> {
    VUQ_ASSIGN_OR_RETURN(auto a, tx.get("t", "a"));
    std::thread writer([&] { put("2"); });  // another thread, as an engine write would be
    // Joining here makes sure "2" is committed before b is read: a fresh snapshot for the second
    // get would give "12", not "11".
    writer.join();
    VUQ_ASSIGN_OR_RETURN(auto b, tx.get("t", "b"));
    return *a + *b;
  });
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(*seen, "11");
  EXPECT_EQ(this->read("t", "b"), "2");
}

TYPED_TEST(DbTest, ReaderThreadBesideARunningWriteTxSeesOnlyCommits) {
  using Batch = BatchOf<TypeParam>;
  std::optional<std::string> during;
  ok(this->db_.write_tx([&](Batch& batch) -> Status {
    batch.tx().put("t", "k", "pending");
    std::thread reader([&] { during = this->read("t", "k"); });
    // The join sits inside the callback, so the read finishes while the put is still uncommitted.
    // If readers waited for the writer, this would never return.
    reader.join();
    return ok_status();
  }));
  EXPECT_EQ(during, std::nullopt);
  EXPECT_EQ(this->read("t", "k"), "pending");
}

TYPED_TEST(DbTest, ReadTxPassesErrorsThrough) {
  using ReadTx = ReadTxOf<TypeParam>;
  Result<int> failed =
      this->db_.read_tx([](ReadTx&) -> Result<int> { return VuqError::table_not_found("x"); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), VuqError::table_not_found("x"));
}

TYPED_TEST(DbTest, CopiesShareTheEngine) {
  using Batch = BatchOf<TypeParam>;
  auto copy = this->db_;
  ok(copy.write_tx([](Batch& batch) -> Status {
    batch.tx().put("t", "k", "v");
    return ok_status();
  }));
  EXPECT_EQ(this->read("t", "k"), "v");
  EXPECT_EQ(copy.storage(), this->db_.storage());
}

TYPED_TEST(DbTest, BatchHandsItsTransactionOutForCommit) {
  // The transaction worker's road: build a batch itself, let operations write, take and commit.
  using Batch = BatchOf<TypeParam>;
  // Starting from the storage bypasses write_tx, so nothing commits until the explicit commit
  // below.
  Batch batch(ok(this->db_.storage()->begin_write()));
  batch.tx().put("t", "k", "v");
  // Both take and commit are called on rvalues: the batch is given up here, and tx on the next
  // line.
  typename TypeParam::Backend::WriteTx tx = std::move(batch).take();
  ok(std::move(tx).commit());
  EXPECT_EQ(this->read("t", "k"), "v");
}

}  // namespace
}  // namespace vuqra
