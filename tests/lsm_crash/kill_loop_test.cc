// A child process commits one row per transaction and reports each acknowledged id through a
// pipe; the parent kills it with SIGKILL at a random instant, reopens the store and checks that
// the rows present are exactly 1..m with m at least the last acknowledged id. Thresholds are
// small so that kills land inside flushes and compactions too. VUQRA_KILL_ITERATIONS sets the
// number of rounds (200 by default).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "storage-lsm/db/lsm_storage_backend.h"

namespace vuqra {
namespace {

constexpr std::string_view kTree = "rows";
constexpr int kDefaultIterations = 200;
// The parent waits for up to this many acknowledgements, then up to this long, before the kill.
constexpr int kMaxAcksBeforeKill = 40;
constexpr int kMaxKillDelayMicros = 10000;
const LsmOptions kOptions{
    .memtable_flush_bytes = 2048, .compaction_trigger_files = 3, .block_size_bytes = 256};

std::string id_key(uint64_t id) {
  std::string key(8, '\0');
  for (int i = 7; i >= 0; --i, id >>= 8) key[i] = static_cast<char>(id & 0xFF);
  return key;
}

uint64_t key_id(std::string_view key) {
  uint64_t id = 0;
  for (const char c : key) id = (id << 8) | static_cast<uint8_t>(c);
  return id;
}

// The child: commits ids after the last one present until it is killed. Exit code 2 means a
// failure of its own.
[[noreturn]] void commit_forever(const std::string& path, int report_fd) {
  Result<std::shared_ptr<LsmStorageBackend>> opened =
      LsmStorageBackend::open_with_options(path, kOptions);
  if (!opened.ok()) _exit(2);
  LsmStorageBackend& backend = **opened;
  Result<std::vector<KeyValue>> rows =
      backend.begin_read().value().range(kTree, Unbounded{}, Unbounded{});
  if (!rows.ok()) _exit(2);
  uint64_t id = rows->empty() ? 0 : key_id(rows->back().key);
  for (;;) {
    ++id;
    LsmWriteTx tx = backend.begin_write().value();
    tx.put(kTree, id_key(id), std::string(200, static_cast<char>('a' + id % 26)));
    if (!std::move(tx).commit().ok()) _exit(2);
    if (::write(report_fd, &id, sizeof id) != static_cast<ssize_t>(sizeof id)) _exit(2);
  }
}

int iterations() {
  const char* text = std::getenv("VUQRA_KILL_ITERATIONS");
  return text != nullptr ? std::atoi(text) : kDefaultIterations;
}

TEST(KillLoopTest, RowsPresentAreAPrefixHoldingEveryAcknowledgedOne) {
  std::string dir = ::testing::TempDir() + "vuqra-kill-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/store.vuqra";
  const uint64_t seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> acks_before_kill(0, kMaxAcksBeforeKill);
  std::uniform_int_distribution<int> kill_delay(0, kMaxKillDelayMicros);
  uint64_t acknowledged = 0;
  uint64_t tables_seen = 0;
  uint64_t rounds_with_tables = 0;
  uint64_t kills_in_compaction = 0;
  const int rounds = iterations();
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      commit_forever(path, fds[1]);
    }
    ::close(fds[1]);
    uint64_t id = 0;
    for (int waited = acks_before_kill(rng); waited > 0; --waited) {
      if (::read(fds[0], &id, sizeof id) != static_cast<ssize_t>(sizeof id)) break;
      acknowledged = std::max(acknowledged, id);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(kill_delay(rng)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status))
        << "the child stopped on its own, exit code " << WEXITSTATUS(status);
    while (::read(fds[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id)) {
      acknowledged = std::max(acknowledged, id);
    }
    ::close(fds[0]);

    kills_in_compaction += std::filesystem::exists(compaction_tmp_path(path)) ? 1 : 0;
    Result<std::shared_ptr<LsmStorageBackend>> opened =
        LsmStorageBackend::open_with_options(path, kOptions);
    ASSERT_TRUE(opened.ok()) << opened.error().to_string();
    const std::shared_ptr<const ReadSnapshot> snapshot = (*opened)->snapshot();
    const size_t tables = snapshot->sstables.size();
    tables_seen += tables;
    rounds_with_tables += tables > 0 ? 1 : 0;
    Result<std::vector<KeyValue>> rows =
        (*opened)->begin_read().value().range(kTree, Unbounded{}, Unbounded{});
    ASSERT_TRUE(rows.ok()) << rows.error().to_string();
    for (size_t i = 0; i < rows->size(); ++i) {
      ASSERT_EQ(key_id((*rows)[i].key), i + 1) << "the rows present are not a prefix";
    }
    ASSERT_GE(rows->size(), acknowledged);
    for (const auto& table : snapshot->sstables) {
      ASSERT_TRUE(table->verify().ok());
    }
    const Result<IntegrityReport> report = (*opened)->verify_integrity();
    ASSERT_TRUE(report.ok()) << report.error().to_string();
  }
  std::printf(
      "kill loop: %d rounds, %llu rows acknowledged, %llu tables seen at reopens (%llu rounds "
      "with tables, %llu kills inside a compaction)\n",
      rounds, static_cast<unsigned long long>(acknowledged),
      static_cast<unsigned long long>(tables_seen),
      static_cast<unsigned long long>(rounds_with_tables),
      static_cast<unsigned long long>(kills_in_compaction));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vuqra
