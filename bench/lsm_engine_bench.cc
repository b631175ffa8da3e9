// On-disk engine: commit latency (p50/p99/max, flush and compaction stalls included) while
// ingesting VUQRA_INGEST_MIB MiB (default 1024) in commits of 64 rows of 1 KiB, beside a bare
// 64 KiB write + fdatasync loop (the physical limit of this disk); write amplification from
// /proc/self/io; and reopen time against the size of the log replayed.
// Files live in a temporary directory under the working directory (a real disk, not tmpfs).
// Thread-safety: single-threaded.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "storage-lsm/db/lsm_storage_backend.h"

namespace {

using vuqra::LsmOptions;
using vuqra::LsmStorageBackend;
using Clock = std::chrono::steady_clock;

constexpr int kRowsPerCommit = 64;
constexpr size_t kValueBytes = 1024;
constexpr std::string_view kTree = "rows";

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::current_path() / "lsm_engine_bench_XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

uint64_t ingest_bytes() {
  const char* mib = std::getenv("VUQRA_INGEST_MIB");
  return (mib != nullptr ? std::strtoull(mib, nullptr, 10) : 1024) << 20;
}

// Bytes this process handed to write calls (wchar) and caused to reach the block layer
// (write_bytes).
struct IoCounters {
  uint64_t wchar = 0;
  uint64_t write_bytes = 0;
};

IoCounters read_io() {
  std::ifstream in("/proc/self/io");
  IoCounters io;
  std::string name;
  uint64_t value;
  while (in >> name >> value) {
    if (name == "wchar:") io.wchar = value;
    if (name == "write_bytes:") io.write_bytes = value;
  }
  return io;
}

std::string row_key(uint64_t i) {
  std::string key(8, '\0');
  for (int b = 7; b >= 0; --b, i >>= 8) key[b] = static_cast<char>(i & 0xFF);
  return key;
}

// Values cut at varying offsets from one pool of random bytes, so that LZ4 cannot shrink the
// tables below the data's real size.
class RandomValues {
 public:
  RandomValues() : pool_(kPoolBytes + kValueBytes, '\0') {
    std::mt19937_64 rng(42);
    for (char& c : pool_) c = static_cast<char>(rng());
  }
  std::string_view next() {
    at_ = (at_ + kStride) % kPoolBytes;
    return std::string_view(pool_).substr(at_, kValueBytes);
  }

 private:
  static constexpr size_t kPoolBytes = 1 << 20;
  static constexpr size_t kStride = 4099;  // prime: the cuts cycle through the whole pool
  std::string pool_;
  size_t at_ = 0;
};

void report_latency(benchmark::State& state, std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.counters["max_us"] = micros.back();
  state.counters["commits"] = static_cast<double>(micros.size());
}

void BM_BareWrite64KiBFdatasync(benchmark::State& state) {
  TempDir dir;
  const int fd = ::open(dir.file("bare").c_str(), O_CREAT | O_WRONLY | O_APPEND, 0644);
  const std::string chunk(kRowsPerCommit * kValueBytes, 'v');
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()) ||
        ::fdatasync(fd) != 0) {
      state.SkipWithError("write or fdatasync failed");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  ::close(fd);
  report_latency(state, micros);
}
BENCHMARK(BM_BareWrite64KiBFdatasync)->Iterations(2000)->UseRealTime();

void BM_IngestCommitLatency(benchmark::State& state) {
  for (auto _ : state) {
    TempDir dir;
    auto backend = LsmStorageBackend::open_with_options(dir.file("store.vuqra"), LsmOptions{});
    if (!backend.ok()) {
      state.SkipWithError("open failed");
      return;
    }
    RandomValues values;
    const uint64_t commits = ingest_bytes() / (kRowsPerCommit * kValueBytes);
    std::vector<double> micros;
    micros.reserve(commits);
    const IoCounters before = read_io();
    uint64_t row = 0;
    for (uint64_t c = 0; c < commits; ++c) {
      const auto start = Clock::now();
      vuqra::LsmWriteTx tx = (*backend)->begin_write().value();
      for (int r = 0; r < kRowsPerCommit; ++r) {
        tx.put(kTree, row_key(row++), std::string(values.next()));
      }
      if (!std::move(tx).commit().ok()) {
        state.SkipWithError("commit failed");
        return;
      }
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    const IoCounters after = read_io();
    const double ingested = static_cast<double>(row * (kValueBytes + 8 + 1 + kTree.size()));
    report_latency(state, micros);
    state.counters["ingested_MiB"] = ingested / (1 << 20);
    state.counters["write_amp_wchar"] = static_cast<double>(after.wchar - before.wchar) / ingested;
    state.counters["write_amp_disk"] =
        static_cast<double>(after.write_bytes - before.write_bytes) / ingested;
    state.counters["tables"] = static_cast<double>((*backend)->snapshot()->sstables.size());
  }
}
BENCHMARK(BM_IngestCommitLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Reopen of a store whose log holds state.range(0) MiB of commits (nothing flushed).
void BM_ReopenReplaysLog(benchmark::State& state) {
  TempDir dir;
  const std::string path = dir.file("store.vuqra");
  const LsmOptions no_flush{.memtable_flush_bytes = uint64_t{1} << 40};
  {
    auto backend = LsmStorageBackend::open_with_options(path, no_flush);
    RandomValues values;
    const uint64_t commits =
        (static_cast<uint64_t>(state.range(0)) << 20) / (kRowsPerCommit * kValueBytes);
    uint64_t row = 0;
    for (uint64_t c = 0; c < commits; ++c) {
      vuqra::LsmWriteTx tx = (*backend)->begin_write().value();
      for (int r = 0; r < kRowsPerCommit; ++r) {
        tx.put(kTree, row_key(row++), std::string(values.next()));
      }
      if (!std::move(tx).commit().ok()) state.SkipWithError("commit failed");
    }
  }
  for (auto _ : state) {
    auto backend = LsmStorageBackend::open_with_options(path, no_flush);
    if (!backend.ok()) state.SkipWithError("reopen failed");
    benchmark::DoNotOptimize(backend);
  }
  state.counters["log_MiB"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
}
BENCHMARK(BM_ReopenReplaysLog)->Arg(1)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
