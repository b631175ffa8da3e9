// Other processes opening a store that one process holds and compacts in a loop, their lock
// calls slowed as a preempted process's would be, the holder's renames slowed too: a compaction
// moves a new file over the path between an opener's open and its lock, and frees the replaced
// file's lock. Every commit any process was told had committed must be in the file afterwards,
// and no opener may take away the holder's temporary file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "storage-lsm/env/posix_env.h"
#include "storage-lsm/testing/forwarding_env.h"
#include "storage-lsm/testing/lsm_test_util.h"

namespace vuqra::second_opener_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A real file whose lock call first sleeps for `delay`.
class SlowLockFile final : public File {
 public:
  SlowLockFile(std::shared_ptr<File> file, milliseconds delay)
      : file_(std::move(file)), delay_(delay) {}

  Result<size_t> read_at(uint64_t offset, std::span<char> out) override {
    return file_->read_at(offset, out);
  }
  Status write_at(uint64_t offset, std::string_view data) override {
    return file_->write_at(offset, data);
  }
  Result<uint64_t> append(std::string_view data) override { return file_->append(data); }
  Status sync() override { return file_->sync(); }
  Status data_sync() override { return file_->data_sync(); }
  Status truncate(uint64_t length) override { return file_->truncate(length); }
  Result<uint64_t> size() override { return file_->size(); }
  Result<bool> try_lock_exclusive() override {
    std::this_thread::sleep_for(delay_);
    return file_->try_lock_exclusive();
  }
  Result<FileIdentity> identity() override { return file_->identity(); }
  Result<uint64_t> link_count() override { return file_->link_count(); }
  Result<std::shared_ptr<const Mapping>> map() override { return file_->map(); }

 private:
  std::shared_ptr<File> file_;
  milliseconds delay_;
};

// The real file system, with lock calls and renames slowed by a random delay up to a bound.
class SlowEnv final : public lsm_test::ForwardingEnv {
 public:
  SlowEnv(milliseconds max_lock_delay, milliseconds max_rename_delay, unsigned seed)
      : max_lock_delay_(max_lock_delay), max_rename_delay_(max_rename_delay), random_(seed) {}

  Result<std::shared_ptr<File>> open(std::string_view path, OpenOptions options) override {
    VUQ_ASSIGN_OR_RETURN(std::shared_ptr<File> file, ForwardingEnv::open(path, options));
    return std::shared_ptr<File>(
        std::make_shared<SlowLockFile>(std::move(file), delay(max_lock_delay_)));
  }
  Status rename(std::string_view from, std::string_view to) override {
    std::this_thread::sleep_for(delay(max_rename_delay_));
    return ForwardingEnv::rename(from, to);
  }
  Status rename_noreplace(std::string_view from, std::string_view to) override {
    std::this_thread::sleep_for(delay(max_rename_delay_));
    return ForwardingEnv::rename_noreplace(from, to);
  }

 private:
  milliseconds delay(milliseconds max) {
    if (max.count() == 0) return milliseconds(0);
    return milliseconds(std::uniform_int_distribution<int>(0, static_cast<int>(max.count()))(
        random_));
  }

  milliseconds max_lock_delay_;
  milliseconds max_rename_delay_;
  std::mt19937 random_;
};

// What one process did: the keys it was told had committed, and the failures it met that are
// not "the store is held by someone else".
struct Log {
  std::vector<std::string> acknowledged;
  std::vector<std::string> failures;
};

void write_log(const std::string& path, const Log& log) {
  std::ofstream out(path);
  for (const std::string& key : log.acknowledged) out << "ack " << key << "\n";
  for (const std::string& failure : log.failures) out << "fail " << failure << "\n";
}

Log read_log(const std::string& path) {
  Log log;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("ack ")) log.acknowledged.push_back(line.substr(4));
    if (line.starts_with("fail ")) log.failures.push_back(line.substr(5));
  }
  return log;
}

bool held_elsewhere(const VuqError& e) { return e.kind() == VuqError::Kind::DatabaseLocked; }

// Opens until it succeeds, or gives up at `deadline`.
std::shared_ptr<LsmStorageBackend> open_when_free(Env& env, const std::string& path,
                                                  Clock::time_point deadline, Log& log) {
  while (Clock::now() < deadline) {
    Result<std::shared_ptr<LsmStorageBackend>> opened =
        LsmStorageBackend::open_with_options(path, LsmOptions{}, env);
    if (opened.ok()) return *opened;
    if (!held_elsewhere(opened.error())) log.failures.push_back(opened.error().to_string());
    std::this_thread::sleep_for(milliseconds(1));
  }
  return nullptr;
}

// The holder: commits a row and compacts, over and over; now and then it lets go of the store
// for a moment, so that openers can take it and commit too.
Log run_holder(const std::string& path, Clock::time_point deadline) {
  SlowEnv env(milliseconds(0), milliseconds(3), 1);
  Log log;
  std::shared_ptr<LsmStorageBackend> backend;
  for (int i = 0; Clock::now() < deadline; ++i) {
    if (!backend) backend = open_when_free(env, path, deadline, log);
    if (!backend) break;
    const std::string key = "holder-" + std::to_string(i);
    if (const Status put = lsm_test::put(*backend, key, "h"); put.ok()) {
      log.acknowledged.push_back(key);
    } else {
      log.failures.push_back("commit: " + put.error().to_string());
    }
    if (const Status compacted = backend->force_compact(); !compacted.ok()) {
      log.failures.push_back("compaction: " + compacted.error().to_string());
    }
    if (i % 8 == 7) {
      backend.reset();
      std::this_thread::sleep_for(milliseconds(25));
    }
  }
  return log;
}

// An opener: opens with its lock call slowed, and when the open succeeds, commits a row and
// compacts once before letting go.
Log run_opener(const std::string& path, int opener, Clock::time_point deadline) {
  SlowEnv env(milliseconds(40), milliseconds(0), 100 + static_cast<unsigned>(opener));
  Log log;
  for (int i = 0; Clock::now() < deadline; ++i) {
    Result<std::shared_ptr<LsmStorageBackend>> opened =
        LsmStorageBackend::open_with_options(path, LsmOptions{}, env);
    if (!opened.ok()) {
      if (!held_elsewhere(opened.error())) log.failures.push_back(opened.error().to_string());
      continue;
    }
    const std::string key = "opener-" + std::to_string(opener) + "-" + std::to_string(i);
    if (const Status put = lsm_test::put(**opened, key, "o"); put.ok()) {
      log.acknowledged.push_back(key);
    } else {
      log.failures.push_back("commit: " + put.error().to_string());
    }
    if (const Status compacted = (*opened)->force_compact(); !compacted.ok()) {
      log.failures.push_back("compaction: " + compacted.error().to_string());
    }
  }
  return log;
}

TEST(SecondOpenerTest, OpenersRacingACompactingHolderLoseNoCommit) {
  char tmpl[] = "/tmp/vuqra_second_opener_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string path = dir + "/store.vuqra";
  constexpr int kOpeners = 3;
  const Clock::time_point deadline = Clock::now() + milliseconds(2500);

  // Processes are forked before this one opens anything: each has its own store handles.
  std::vector<pid_t> children;
  for (int opener = 0; opener < kOpeners; ++opener) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      write_log(dir + "/opener-" + std::to_string(opener), run_opener(path, opener, deadline));
      ::_exit(0);
    }
    children.push_back(pid);
  }
  const Log holder = run_holder(path, deadline);
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::vector<std::string> acknowledged = holder.acknowledged;
  std::vector<std::string> failures = holder.failures;
  size_t opener_commits = 0;
  for (int opener = 0; opener < kOpeners; ++opener) {
    const Log log = read_log(dir + "/opener-" + std::to_string(opener));
    opener_commits += log.acknowledged.size();
    acknowledged.insert(acknowledged.end(), log.acknowledged.begin(), log.acknowledged.end());
    failures.insert(failures.end(), log.failures.begin(), log.failures.end());
  }
  for (const std::string& failure : failures) ADD_FAILURE() << failure;

  PosixEnv& env = PosixEnv::instance();
  std::set<std::string> found;
  {
    std::shared_ptr<LsmStorageBackend> backend = lsm_test::open_ok(env, path);
    for (const auto& [key, value] : lsm_test::rows_of(*backend)) found.insert(key);
    EXPECT_TRUE(backend->verify_integrity().ok());
  }
  size_t lost = 0;
  for (const std::string& key : acknowledged) lost += found.contains(key) ? 0 : 1;
  std::printf("second openers: %zu commits acknowledged (%zu by openers), %zu lost\n",
              acknowledged.size(), opener_commits, lost);
  EXPECT_EQ(lost, 0u);
  EXPECT_GT(holder.acknowledged.size(), 0u);
  // Only the store and its directory's own entries are left: no stray temporary.
  std::vector<std::string> names = env.list_dir(dir).value();
  std::erase_if(names, [](const std::string& n) { return n.starts_with("opener-"); });
  EXPECT_EQ(names, std::vector<std::string>{"store.vuqra"});
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vuqra::second_opener_test
