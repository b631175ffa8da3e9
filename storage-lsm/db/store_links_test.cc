// One store, one file, whatever the path: an open through symbolic links works on the file they
// lead to, so that compaction replaces that file and not a link, and every other path to the
// store meets its lock; a file with a second hard link is refused, since a compaction would part
// the two names, and so is a compaction once a second hard link was made while the store was open.
// On real files: the links are the file system's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "storage-lsm/env/posix_env.h"
#include "storage-lsm/testing/forwarding_env.h"
#include "storage-lsm/testing/lsm_test_util.h"

namespace vuqra {
namespace {

namespace fs = std::filesystem;
using Backend = std::shared_ptr<LsmStorageBackend>;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = ::testing::TempDir() + "vuqra-links-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Canonical, so that it compares with the engine's resolved names (TMPDIR may be a link).
    path_ = fs::canonical(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Result<Backend> open(const fs::path& path) {
  return LsmStorageBackend::open_with_options(path.string(), LsmOptions{});
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every entry under `dir`, relative to it, links listed as links.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    out.push_back(e.path().lexically_relative(dir).string() + (e.is_symlink() ? " (link)" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct LinkCase {
  const char* name;
  // Makes the links under `dir` and gives the path to open by.
  std::function<fs::path(const fs::path& dir)> make;
  // Where the store file lies, relative to the directory.
  const char* file;
  // Every entry the directory holds once the store is closed.
  std::vector<std::string> entries;
};

const LinkCase kLinkCases[] = {
    {"a link beside the file, by a relative target",
     [](const fs::path& dir) {
       fs::create_symlink("real.vuq", dir / "link.vuq");
       return dir / "link.vuq";
     },
     "real.vuq",
     {"link.vuq (link)", "real.vuq"}},
    {"a link in another directory, by an absolute target",
     [](const fs::path& dir) {
       fs::create_directories(dir / "data");
       fs::create_directories(dir / "links");
       fs::create_symlink(dir / "data" / "real.vuq", dir / "links" / "link.vuq");
       return dir / "links" / "link.vuq";
     },
     "data/real.vuq",
     {"data", "data/real.vuq", "links", "links/link.vuq (link)"}},
    {"a link to a directory on the path",
     [](const fs::path& dir) {
       fs::create_directories(dir / "data");
       fs::create_directory_symlink("data", dir / "alias");
       return dir / "alias" / "real.vuq";
     },
     "data/real.vuq",
     {"alias (link)", "data", "data/real.vuq"}},
    {"a chain of two links",
     [](const fs::path& dir) {
       fs::create_symlink("real.vuq", dir / "first.vuq");
       fs::create_symlink("first.vuq", dir / "second.vuq");
       return dir / "second.vuq";
     },
     "real.vuq",
     {"first.vuq (link)", "real.vuq", "second.vuq (link)"}},
    {"a relative path through . and ..",
     [](const fs::path& dir) {
       fs::create_directories(dir / "data");
       return fs::relative(dir) / "data" / "." / ".." / "real.vuq";
     },
     "real.vuq",
     {"data", "real.vuq"}},
};

// The store is created through the links (a dangling link creates the file it names), written
// and compacted three times; meanwhile the store's own path, and the path opened by, meet the
// lock. Afterwards the links are still links and the file they lead to holds every commit.
TEST(StoreLinksTest, CompactionThroughLinksKeepsOneFile) {
  for (const LinkCase& c : kLinkCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path opened_by = c.make(dir.path());
    const fs::path file = dir.path() / c.file;
    {
      Result<Backend> holder = open(opened_by);
      ASSERT_TRUE(holder.ok()) << holder.error().to_string();
      EXPECT_EQ((*holder)->file_path(), file.string());
      EXPECT_EQ((*holder)->path(), opened_by.string());
      for (const char* key : {"a", "b", "c"}) {
        ASSERT_TRUE(lsm_test::put(**holder, key, "v").ok());
        ASSERT_TRUE((*holder)->force_compact().ok());
        for (const fs::path& other : {file, opened_by}) {
          SCOPED_TRACE(other.string());
          Result<Backend> second = open(other);
          ASSERT_FALSE(second.ok());
          EXPECT_EQ(second.error().kind(), VuqError::Kind::DatabaseLocked);
        }
      }
    }
    EXPECT_EQ(entries(dir.path()), c.entries);
    Result<Backend> reopened = open(file);
    ASSERT_TRUE(reopened.ok()) << reopened.error().to_string();
    EXPECT_EQ(lsm_test::rows_of(**reopened), (lsm_test::Rows{{"a", "v"}, {"b", "v"}, {"c", "v"}}));
  }
}

// The real file system, noting which directories are synced.
class SyncNotingEnv final : public lsm_test::ForwardingEnv {
 public:
  Status sync_dir(std::string_view dir) override {
    synced.push_back(fs::canonical(std::string(dir)).string());
    return ForwardingEnv::sync_dir(dir);
  }

  std::vector<std::string> synced;
};

// A store created through a link into another directory has its new entry made durable where
// it lies, not beside the link: a power loss would otherwise take the store and its commits.
TEST(StoreLinksTest, CreatingThroughALinkSyncsTheFilesDirectory) {
  TempDir dir;
  const fs::path opened_by = kLinkCases[1].make(dir.path());
  SyncNotingEnv env;
  Result<Backend> store =
      LsmStorageBackend::open_with_options(opened_by.string(), LsmOptions{}, env);
  ASSERT_TRUE(store.ok()) << store.error().to_string();
  const std::string data = (dir.path() / "data").string();
  EXPECT_NE(std::find(env.synced.begin(), env.synced.end(), data), env.synced.end());
}

// Both names of a file with two hard links are refused, and the file is left as it was; once
// one name is gone, the other opens the store.
TEST(StoreLinksTest, SecondHardLinkIsRefused) {
  TempDir dir;
  const fs::path first = dir.path() / "first.vuq";
  const fs::path second = dir.path() / "second.vuq";
  {
    Result<Backend> store = open(first);
    ASSERT_TRUE(store.ok()) << store.error().to_string();
    ASSERT_TRUE(lsm_test::put(**store, "a", "v").ok());
  }
  fs::create_hard_link(first, second);
  const std::string before = contents(first);
  for (const fs::path& name : {first, second}) {
    SCOPED_TRACE(name.string());
    Result<Backend> refused = open(name);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), hard_links_error(name.string(), 2));
    EXPECT_TRUE(contents(first) == before);
  }
  fs::remove(second);
  Result<Backend> store = open(first);
  ASSERT_TRUE(store.ok()) << store.error().to_string();
  EXPECT_EQ(lsm_test::rows_of(**store), (lsm_test::Rows{{"a", "v"}}));
}

// A hard link made while the store is open is met at the compaction's rename, whether compact()
// or the commits run it: the compaction fails with the open's refusal and leaves the one file,
// which goes on taking commits into its log; the next open refuses either name.
TEST(StoreLinksTest, SecondHardLinkMadeWhileOpenFailsTheCompaction) {
  struct Case {
    const char* name;
    LsmOptions options;
    bool forced;
  };
  const Case cases[] = {
      {"compact()", LsmOptions{}, true},
      {"a compaction behind the commits",
       LsmOptions{.memtable_flush_bytes = 1, .compaction_trigger_files = 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path first = dir.path() / "first.vuq";
    const fs::path second = dir.path() / "second.vuq";
    const lsm_test::Rows rows = {{"a", "v"}, {"b", "v"}, {"c", "v"}, {"d", "v"}};
    {
      Result<Backend> store = LsmStorageBackend::open_with_options(first.string(), c.options);
      ASSERT_TRUE(store.ok()) << store.error().to_string();
      ASSERT_TRUE(lsm_test::put(**store, "a", "v").ok());
      fs::create_hard_link(first, second);
      if (c.forced) {
        const Status compacted = (*store)->force_compact();
        ASSERT_FALSE(compacted.ok());
        EXPECT_EQ(compacted.error(), hard_links_error(first.string(), 2));
      }
      for (const char* key : {"b", "c", "d"}) ASSERT_TRUE(lsm_test::put(**store, key, "v").ok());
      if (!c.forced) {
        ASSERT_TRUE((*store)->maintenance_error().has_value());
        EXPECT_EQ(*(*store)->maintenance_error(), hard_links_error(first.string(), 2));
      }
      EXPECT_EQ((*store)->failure(), std::nullopt);
      EXPECT_EQ(lsm_test::rows_of(**store), rows);
      EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"first.vuq", "second.vuq"}));
      EXPECT_TRUE(fs::equivalent(first, second));
    }
    for (const fs::path& name : {first, second}) {
      SCOPED_TRACE(name.string());
      Result<Backend> refused = open(name);
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(refused.error(), hard_links_error(name.string(), 2));
    }
    fs::remove(second);
    Result<Backend> store = open(first);
    ASSERT_TRUE(store.ok()) << store.error().to_string();
    EXPECT_EQ(lsm_test::rows_of(**store), rows);
  }
}

}  // namespace
}  // namespace vuqra
