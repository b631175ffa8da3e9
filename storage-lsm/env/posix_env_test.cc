/*
 * Runs PosixEnv and its files against the real file system. SetUp makes a new directory for each
 * test and TearDown removes it with its contents, so tests can reuse names such as "a". Expected
 * failures are compared with io_error of a given errno, which pins the exact cause and not just
 * that a call failed.
 */
#include "storage-lsm/env/posix_env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace vuqra::posix_env_test {
namespace {

class PosixEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vuqra_posix_env_XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so tmpl has to be a writable array.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(std::string_view name) const { return dir_ + "/" + std::string(name); }

  PosixEnv& env_ = PosixEnv::instance();
  std::string dir_;
};

TEST_F(PosixEnvTest, ReadWriteAppendTruncateMap) {
  auto f = env_.open(path("a"), {}).value();
  EXPECT_EQ(f->append("hello").value(), 0u);
  EXPECT_EQ(f->append(" world").value(), 5u);
  // Overwrites one byte in place; the length stays 11.
  ASSERT_TRUE(f->write_at(0, "H").ok());
  ASSERT_TRUE(f->sync().ok());
  ASSERT_TRUE(f->data_sync().ok());
  std::string buf(20, '\0');
  EXPECT_EQ(f->read_at(0, buf).value(), 11u);  // short only at the end of the file
  EXPECT_EQ(buf.substr(0, 11), "Hello world");
  // Starting past the end is no error, it just reads nothing.
  EXPECT_EQ(f->read_at(100, buf).value(), 0u);
  ASSERT_TRUE(f->truncate(5).ok());
  EXPECT_EQ(f->size().value(), 5u);
  EXPECT_EQ(f->map().value()->bytes(), "Hello");
  ASSERT_TRUE(f->truncate(0).ok());
  // Takes the branch of map() that never calls mmap, which would refuse a zero length.
  EXPECT_EQ(f->map().value()->bytes(), "");
  EXPECT_EQ(read_exact_at(*f, 0, 1).error(), unexpected_eof());
}

TEST_F(PosixEnvTest, LockIsExclusivePerOpenFileDescriptionInOneProcess) {
  auto first = env_.open(path("a"), {}).value();
  auto second = env_.open(path("a"), {}).value();
  EXPECT_TRUE(first->try_lock_exclusive().value());
  // Two opens make two descriptions, which conflict under flock even within one process; classic
  // fcntl record locks, owned by the process, would not.
  EXPECT_FALSE(second->try_lock_exclusive().value());
  first.reset();  // closing releases it
  EXPECT_TRUE(second->try_lock_exclusive().value());
}

TEST_F(PosixEnvTest, DirectoryOperations) {
  const std::string nested = path("x/y/z");
  ASSERT_TRUE(env_.mkdirs(nested).ok());
  ASSERT_TRUE(env_.mkdirs(nested).ok());  // existing: fine
  EXPECT_TRUE(env_.exists(nested).value());
  auto f = env_.open(nested + "/tmp", {}).value();
  ASSERT_TRUE(f->append("new").ok());
  ASSERT_TRUE(env_.rename(nested + "/tmp", nested + "/final").ok());
  ASSERT_TRUE(env_.sync_dir(nested).ok());
  EXPECT_FALSE(env_.exists(nested + "/tmp").value());
  auto blocker = env_.open(path("file"), {}).value();
  // mkdir on "file" gives EEXIST, which mkdirs tolerates, and the next step below it then fails
  // with ENOTDIR.
  EXPECT_EQ(env_.mkdirs(path("file/sub")).error(), io_error(ENOTDIR));
  ASSERT_TRUE(env_.remove(nested + "/final").ok());
  EXPECT_FALSE(env_.exists(nested + "/final").value());
  // The open file outlives both the rename and the removal of its name.
  EXPECT_EQ(f->size().value(), 3u);

  EXPECT_EQ(env_.open(path("missing/a"), {}).error(), io_error(ENOENT));
  EXPECT_EQ(env_.open(path("b"), {.create = false}).error(), io_error(ENOENT));
  EXPECT_EQ(env_.remove(path("b")).error(), io_error(ENOENT));
  EXPECT_EQ(parent_directory("store.vuqra"), ".");
  EXPECT_EQ(parent_directory("/a/b/store.vuqra"), "/a/b");
  EXPECT_TRUE(sync_parent_dir(env_, "store.vuqra").ok());
}

TEST_F(PosixEnvTest, ExclusiveCreateAndPublishNeverReplace) {
  ASSERT_TRUE(env_.open(path("taken"), {}).value()->append("mine").ok());
  ASSERT_EQ(::symlink(path("taken").c_str(), path("link").c_str()), 0);
  ASSERT_EQ(::symlink(path("nowhere").c_str(), path("dangling").c_str()), 0);
  // A regular file, a link to it and a link to nothing must all be refused. Truncate is set too,
  // so the size of 4 checked at the end shows that the refusal came before any cut.
  for (const char* name : {"taken", "link", "dangling"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(env_.open(path(name), {.truncate = true, .exclusive = true}).error(),
              io_error(EEXIST));
  }
  // Following the dangling link would have created its target.
  EXPECT_FALSE(env_.exists(path("nowhere")).value());

  ASSERT_TRUE(env_.open(path("new"), {.exclusive = true}).value()->append("new").ok());
  EXPECT_EQ(env_.rename_noreplace(path("new"), path("taken")).error(), io_error(EEXIST));
  EXPECT_EQ(env_.rename_noreplace(path("new"), path("dangling")).error(), io_error(EEXIST));
  // Works only because the two refused attempts left "new" in place.
  ASSERT_TRUE(env_.rename_noreplace(path("new"), path("published")).ok());
  EXPECT_FALSE(env_.exists(path("new")).value());
  EXPECT_EQ(env_.open(path("published"), {}).value()->size().value(), 3u);
  EXPECT_EQ(env_.open(path("taken"), {}).value()->size().value(), 4u);
}

}  // namespace
}  // namespace vuqra::posix_env_test
