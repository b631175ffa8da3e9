/*
 * Checks the promises of the in-memory file system that other tests rely on: what survives a power
 * loss, how injected faults and a full disk cut writes short, and how open, lock, list and rename
 * behave. Tests build their own FaultEnv, so call counts, fault rules and files don't carry over
 * between them. They act through file handles or paths and then check the result through
 * contents(), exists() or a read. Steps inside a test build on each other, since later expected
 * bytes and offsets depend on earlier writes.
 */
#include "storage-lsm/testing/fault_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vuqra::fault_env_test {
namespace {

std::shared_ptr<File> open_file(FaultEnv& env, std::string_view path) {
  return env.open(path, {}).value();
}

// Sizes the buffer from the file's current length and expects one read to fill it, so a short read
// fails the test instead of comparing truncated text.
std::string read_all(File& f) {
  std::string out(f.size().value(), '\0');
  EXPECT_EQ(f.read_at(0, out).value(), out.size());
  return out;
}

TEST(FaultEnvTest, PowerLossKeepsOnlySyncedBytes) {
  FaultEnv env;
  ASSERT_TRUE(env.mkdirs("/d").ok());
  // Both directory syncs are needed: this one makes the entry for /d durable, the later one the
  // entry for /d/a. Without them the file itself could vanish, and the test would no longer be
  // about bytes.
  ASSERT_TRUE(env.sync_dir("/").ok());
  auto f = open_file(env, "/d/a");
  ASSERT_TRUE(env.sync_dir("/d").ok());
  ASSERT_TRUE(f->append("synced").ok());
  ASSERT_TRUE(f->data_sync().ok());
  ASSERT_TRUE(f->append(" lost").ok());
  // Overwrites a byte that is already synced, so the test covers in-place changes as well as
  // appended ones: both must roll back.
  ASSERT_TRUE(f->write_at(0, "S").ok());
  EXPECT_EQ(read_all(*f), "Synced lost");
  env.power_loss();
  EXPECT_EQ(env.contents("/d/a"), "synced");
  // Handles from before the power loss are dead.
  const Result<uint64_t> stale = f->size();
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error(), io_error(ESTALE));
}

TEST(FaultEnvTest, DirectoryEntriesNeedADirectorySync) {
  struct Case {
    const char* name;
    bool sync_dir;
    bool exists_after;
  };
  // The file's bytes are synced in both cases, so the directory sync alone decides whether the
  // name survives.
  for (const Case& c :
       {Case{"created, dir not synced", false, false}, Case{"created, dir synced", true, true}}) {
    SCOPED_TRACE(c.name);
    FaultEnv env;
    auto f = open_file(env, "/a");
    ASSERT_TRUE(f->append("x").ok());
    ASSERT_TRUE(f->sync().ok());
    if (c.sync_dir) {
      ASSERT_TRUE(env.sync_dir("/").ok());
    }
    env.power_loss();
    EXPECT_EQ(env.exists("/a").value(), c.exists_after);
  }

  // A rename is durable only once the directory is synced; until then the old names hold.
  FaultEnv env;
  // set_contents leaves both files durable, so the rename is the only unsynced change when the
  // power goes.
  env.set_contents("/old", "old");
  env.set_contents("/tmp", "new");
  ASSERT_TRUE(env.rename("/tmp", "/old").ok());
  EXPECT_EQ(env.contents("/old"), "new");
  env.power_loss();
  EXPECT_EQ(env.contents("/old"), "old");
  EXPECT_EQ(env.contents("/tmp"), "new");
  ASSERT_TRUE(env.rename("/tmp", "/old").ok());
  ASSERT_TRUE(env.sync_dir("/").ok());
  env.power_loss();
  EXPECT_EQ(env.contents("/old"), "new");
  EXPECT_FALSE(env.exists("/tmp").value());
}

TEST(FaultEnvTest, FaultsByCountAndByPredicate) {
  FaultEnv env;
  auto f = open_file(env, "/a");
  // Counting starts at 0, so 1 lets "one" through and fails "two"; "three" then passes because the
  // rule covers a single call.
  env.inject_nth(FsOp::kWrite, 1);
  EXPECT_TRUE(f->append("one").ok());
  const Result<uint64_t> second = f->append("two");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), io_error(EIO));
  EXPECT_TRUE(f->append("three").ok());
  EXPECT_EQ(read_all(*f), "onethree");
  env.clear_faults();

  // A short write: the first bytes reach the file, then the error.
  env.inject([](const FsCall& c) { return c.op == FsOp::kWrite && c.offset >= 8; },
             Fault{.error = ENOSPC, .keep_bytes = 2});
  // The file holds the 8 bytes of "onethree", so this append starts at offset 8 and matches the
  // rule; 2 of its 4 bytes are kept.
  const Result<uint64_t> short_write = f->append("four");
  ASSERT_FALSE(short_write.ok());
  EXPECT_EQ(short_write.error(), io_error(ENOSPC));
  EXPECT_EQ(read_all(*f), "onethreefo");
  EXPECT_TRUE(f->write_at(0, "O").ok());  // before offset 8: passes
  env.clear_faults();

  env.inject([](const FsCall& c) { return c.path == "/b"; });
  EXPECT_FALSE(env.open("/b", {}).ok());
  EXPECT_TRUE(env.open("/c", {}).ok());
  // Three opens: /a, the failed /b and /c. Failed calls count, and clear_faults() doesn't reset
  // the counter.
  EXPECT_EQ(env.calls(FsOp::kOpen), 3u);
}

TEST(FaultEnvTest, AFullDiskKeepsWhatFitsAndFreesWhatIsRemoved) {
  FaultEnv env;
  env.set_capacity(10);
  auto a = open_file(env, "/a");
  auto b = open_file(env, "/b");
  ASSERT_TRUE(a->append("123456").ok());
  // 6 of the 10 bytes are taken by /a, so 4 of these 6 fit and "abcd" stays in the file despite
  // the error.
  const Result<uint64_t> full = b->append("abcdef");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), io_error(ENOSPC));
  EXPECT_EQ(env.contents("/b"), "abcd");
  // Rewriting bytes in place takes no room; growing does.
  EXPECT_TRUE(a->write_at(0, "xy").ok());
  // Growing /b from 4 to 5 bytes would make 11 in total. Removing /a then leaves 4 in use, so four
  // more bytes fit.
  EXPECT_EQ(b->truncate(5).error(), io_error(ENOSPC));
  ASSERT_TRUE(env.remove("/a").ok());
  EXPECT_TRUE(b->append("efgh").ok());
  EXPECT_EQ(env.contents("/b"), "abcdefgh");
}

TEST(FaultEnvTest, ListDirNamesFilesAndDirectoriesDirectlyInside) {
  FaultEnv env;
  ASSERT_TRUE(env.mkdirs("/d/sub/deeper").ok());
  env.set_contents("/d/a", "1");
  env.set_contents("/d/sub/b", "2");
  // Sorted before comparing, so the test doesn't depend on listing order. "deeper" and "b" sit one
  // level further down and must not appear.
  std::vector<std::string> names = env.list_dir("/d").value();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "sub"}));
  EXPECT_EQ(env.list_dir("/missing").error(), io_error(ENOENT));
}

TEST(FaultEnvTest, LockIsPerOpenFileDescription) {
  FaultEnv env;
  auto first = open_file(env, "/a");
  auto second = open_file(env, "/a");
  EXPECT_TRUE(first->try_lock_exclusive().value());
  // Locking again through the handle that holds the lock succeeds; another handle on the same path
  // gets false, not an error. Dropping the holder's handle frees the lock.
  EXPECT_TRUE(first->try_lock_exclusive().value());
  EXPECT_FALSE(second->try_lock_exclusive().value());
  first.reset();
  EXPECT_TRUE(second->try_lock_exclusive().value());
}

TEST(FaultEnvTest, OpenRules) {
  FaultEnv env;
  EXPECT_EQ(env.open("/missing/a", {}).error(), io_error(ENOENT));
  EXPECT_EQ(env.open("/a", {.create = false}).error(), io_error(ENOENT));
  ASSERT_TRUE(env.mkdirs("/x/y/z").ok());
  EXPECT_TRUE(env.exists("/x/y").value());
  auto f = open_file(env, "/x/y/z/a");
  ASSERT_TRUE(f->append("abc").ok());
  auto again = env.open("/x/y/z/a", {.create = true, .truncate = true}).value();
  // Both handles share one file, so truncating through the second open is seen by the first.
  // Growing it to 4 afterwards fills with zero bytes.
  EXPECT_EQ(f->size().value(), 0u);
  ASSERT_TRUE(f->truncate(4).ok());
  EXPECT_EQ(read_all(*again), std::string(4, '\0'));
  ASSERT_TRUE(env.remove("/x/y/z/a").ok());
  EXPECT_FALSE(env.exists("/x/y/z/a").value());
  EXPECT_EQ(again->size().value(), 4u);  // open handles keep working
  EXPECT_EQ(f->map().value()->bytes(), std::string(4, '\0'));
}

TEST(FaultEnvTest, ExclusiveCreateAndPublishNeverReplace) {
  FaultEnv env;
  env.set_contents("/taken", "mine");
  // Truncate is requested too, to show that the refused open leaves the existing bytes alone;
  // "mine" is checked below.
  EXPECT_EQ(env.open("/taken", {.truncate = true, .exclusive = true}).error(), io_error(EEXIST));
  ASSERT_TRUE(open_file(env, "/new")->append("new").ok());
  EXPECT_EQ(env.rename_noreplace("/new", "/taken").error(), io_error(EEXIST));
  EXPECT_EQ(env.contents("/taken"), "mine");
  ASSERT_TRUE(env.rename_noreplace("/new", "/published").ok());
  EXPECT_EQ(env.contents("/new"), std::nullopt);
  EXPECT_EQ(env.contents("/published"), "new");
}

}  // namespace
}  // namespace vuqra::fault_env_test
