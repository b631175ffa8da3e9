// On-disk engine primitives: the latency of one write-ahead-log frame appended and fully synced,
// beside a bare write + fdatasync loop (the physical limit of this disk); and sorted-table build
// throughput with and without LZ4, beside LZ4's own compression speed over the same blocks.
// Latency benchmarks report p50/p99 in microseconds; throughput is raw table bytes per second.
// Files live in a temporary directory under the working directory (a real disk, not tmpfs).
// Thread-safety: single-threaded.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <lz4.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "storage-lsm/env/posix_env.h"
#include "storage-lsm/log/wal.h"
#include "storage-lsm/table/sstable_writer.h"

namespace {

using vuqra::PosixEnv;

constexpr uint64_t kBlockSize = 4096;
constexpr int kTableEntries = 200000;

// A directory removed when the benchmark ends.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::current_path() / "lsm_bench_XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// One transaction's frame: a put of a store key with a value of state.range(0) bytes.
vuqra::WalRecord one_put(size_t value_bytes) {
  return {{{std::string("\x05table") + "key-000001", std::string(value_bytes, 'v')}}};
}

void BM_BareWriteFdatasync(benchmark::State& state) {
  TempDir dir;
  const std::string path = dir.file("bare");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND, 0666);
  const std::string frame = vuqra::wal::encode_frame(one_put(state.range(0))).value();
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()) ||
        ::fdatasync(fd) != 0) {
      state.SkipWithError("write or fdatasync failed");
      break;
    }
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  ::close(fd);
  report_percentiles(state, micros);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_BareWriteFdatasync)->Arg(100)->Arg(4000)->Iterations(2000)->UseRealTime();

void BM_WalAppendFsync(benchmark::State& state) {
  TempDir dir;
  auto file = PosixEnv::instance().open(dir.file("wal"), {}).value();
  const vuqra::WalRecord record = one_put(state.range(0));
  // Lent as a commit lends its pending writes, and appended the way the engine appends.
  const std::vector<vuqra::WalOpView> ops = vuqra::wal::op_views(record);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (vuqra::wal::append_frame(*file, ops)) {
      state.SkipWithError("append failed");
      break;
    }
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  report_percentiles(state, micros);
}
BENCHMARK(BM_WalAppendFsync)->Arg(100)->Arg(4000)->Iterations(2000)->UseRealTime();

// Table entries: 21-byte store keys in order, ~100-byte values of text with varying numbers
// (compressible about as much as typical records).
struct TableData {
  std::vector<std::string> keys;
  std::vector<std::string> values;
  uint64_t raw_bytes = 0;  // bytes of the entries as encoded in raw blocks
};

const TableData& table_data() {
  static const TableData data = [] {
    TableData d;
    std::mt19937_64 rng(42);
    char buf[160];
    for (int i = 0; i < kTableEntries; ++i) {
      std::snprintf(buf, sizeof(buf), "\x05usersuser:%010d", i);
      d.keys.emplace_back(buf);
      std::snprintf(buf, sizeof(buf),
                    "{\"name\":\"user %d\",\"age\":%d,\"city\":\"city-%d\",\"score\":%d,"
                    "\"active\":true,\"tags\":[\"a\",\"b\"]}",
                    i, static_cast<int>(rng() % 90), static_cast<int>(rng() % 500),
                    static_cast<int>(rng() % 100000));
      d.values.emplace_back(buf);
      d.raw_bytes += 4 + d.keys.back().size() + 1 + 4 + d.values.back().size();
    }
    return d;
  }();
  return data;
}

void BM_SstableBuild(benchmark::State& state) {
  const TableData& data = table_data();
  const bool compression = state.range(0) != 0;
  TempDir dir;
  std::vector<vuqra::SstEntry> entries;
  entries.reserve(data.keys.size());
  for (size_t i = 0; i < data.keys.size(); ++i) entries.push_back({data.keys[i], data.values[i]});
  uint64_t table_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto file = PosixEnv::instance().open(dir.file("table"), {.create = true, .truncate = true});
    vuqra::StoreMapping store(*file);
    state.ResumeTiming();
    auto table = vuqra::write_sstable(store, 1, entries, entries.size(), kBlockSize, compression);
    if (!table.ok()) {
      state.SkipWithError("table write failed");
      break;
    }
    table_bytes = (*table)->length;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.raw_bytes));
  state.counters["ratio_stored_to_raw"] =
      static_cast<double>(table_bytes) / static_cast<double>(data.raw_bytes);
}
BENCHMARK(BM_SstableBuild)->ArgName("lz4")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// LZ4 alone over the same raw blocks the table writer compresses.
void BM_Lz4CompressBlocks(benchmark::State& state) {
  const TableData& data = table_data();
  std::vector<std::string> blocks(1);
  for (size_t i = 0; i < data.keys.size(); ++i) {
    std::string& b = blocks.back();
    auto put_u32 = [&](uint32_t v) {
      for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>((v >> s) & 0xFF));
    };
    put_u32(static_cast<uint32_t>(data.keys[i].size()));
    b += data.keys[i];
    b.push_back(1);
    put_u32(static_cast<uint32_t>(data.values[i].size()));
    b += data.values[i];
    if (b.size() >= kBlockSize) blocks.emplace_back();
  }
  std::string out(static_cast<size_t>(LZ4_compressBound(2 * kBlockSize)), '\0');
  for (auto _ : state) {
    for (const std::string& b : blocks) {
      benchmark::DoNotOptimize(LZ4_compress_default(
          b.data(), out.data(), static_cast<int>(b.size()), static_cast<int>(out.size())));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.raw_bytes));
}
BENCHMARK(BM_Lz4CompressBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
