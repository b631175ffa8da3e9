// The on-disk engine beside LevelDB, RocksDB, SQLite and LMDB on the same 16-byte keys and
// 100-byte values, durable at every commit on all: single-write commits (sequential and random
// keys) beside a bare pwrite+fdatasync loop, the load of 1,000 writes per commit (with the bytes
// written as the store grows), random reads (hits and misses) after compaction, 10- and
// 10,000-key scans, one writer beside four snapshot readers, and reopen time. Each engine runs
// in a child process of its own, so that its bytes written (/proc/self/io) and peak RSS are its
// own; the single-write commits also run interleaved (the engines and the floors taking turns
// commit by commit) in one more child, and the targets use those. The tables give ops/s,
// p50/p99, bytes written, file size, peak RSS and the ratio to the best peer. Files live under
// the working directory (a real disk, not tmpfs).
// Sizes: VUQRA_SBENCH_SINGLE (single-write commits, default 1000), VUQRA_SBENCH_ENTRIES (the
// load, default 1000000), VUQRA_SBENCH_READS (default 200000), VUQRA_SBENCH_SCANS (10-key scans,
// default 20000; 10,000-key scans are a hundredth of it), VUQRA_SBENCH_MIXED (the writer's
// commits, default 500), VUQRA_SBENCH_REOPENS (default 5). `--engines a,b` runs a subset.
// Thread-safety: each child runs its workloads one after another; only the mixed one is threaded.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/peer_stores.h"

namespace vuqra::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kKeyBytes = 16;
constexpr size_t kValueBytes = 100;
constexpr size_t kBatchWrites = 1000;
constexpr size_t kShortScan = 10;
constexpr size_t kLongScan = 10000;
constexpr size_t kLongScanDivisor = 100;
constexpr int kReaders = 4;
constexpr size_t kReadsPerSnapshot = 100;
constexpr int kLoadCheckpoints = 4;  // the load reports at 1/8, 1/4, 1/2 and all of its entries
constexpr double kMiB = 1024.0 * 1024.0;
constexpr std::string_view kFloorAppend = "fdatasync floor (append)";
constexpr std::string_view kFloorOverwrite = "fdatasync floor (overwrite)";

uint64_t env_size(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::strtoull(text, nullptr, 10) : fallback;
}

struct Sizes {
  uint64_t single = env_size("VUQRA_SBENCH_SINGLE", 1000);
  uint64_t entries = env_size("VUQRA_SBENCH_ENTRIES", 1000000);
  uint64_t reads = env_size("VUQRA_SBENCH_READS", 200000);
  uint64_t scans = env_size("VUQRA_SBENCH_SCANS", 20000);
  uint64_t mixed = env_size("VUQRA_SBENCH_MIXED", 500);
  uint64_t reopens = env_size("VUQRA_SBENCH_REOPENS", 5);
};

// Key n: n big-endian, then a multiplicative hash of n (so the key is 16 bytes all of which vary,
// and sorts by n). The load stores even n below 2 * entries; odd n there are misses.
std::string key_of(uint64_t n) {
  std::string key(kKeyBytes, '\0');
  uint64_t tail = n * 0x9E3779B97F4A7C15ull;
  for (int i = 7; i >= 0; --i, n >>= 8, tail >>= 8) {
    key[static_cast<size_t>(i)] = static_cast<char>(n & 0xFF);
    key[static_cast<size_t>(i) + 8] = static_cast<char>(tail & 0xFF);
  }
  return key;
}

// Values cut at varying offsets from one pool of random bytes, so that no engine's compression
// shrinks them.
class Values {
 public:
  Values() : pool_(kPoolBytes + kValueBytes, '\0') {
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

// ---- process figures -------------------------------------------------------------------------

// What this process (all its threads) wrote: the bytes handed to write calls (wchar) and the
// bytes it caused to reach the block layer (write_bytes). The kernel counts the latter per page
// cache folio dirtied, so a small overwrite inside a file counts a whole (possibly large) folio,
// while appends count close to their size.
struct IoCounters {
  uint64_t handed = 0;
  uint64_t disk = 0;

  IoCounters operator-(const IoCounters& before) const {
    return IoCounters{handed - before.handed, disk - before.disk};
  }
  IoCounters& operator+=(const IoCounters& more) {
    handed += more.handed;
    disk += more.disk;
    return *this;
  }
};

IoCounters read_io() {
  std::ifstream in("/proc/self/io");
  std::string name;
  uint64_t value = 0;
  IoCounters io;
  while (in >> name >> value) {
    if (name == "wchar:") io.handed = value;
    if (name == "write_bytes:") io.disk = value;
  }
  return io;
}

// Peak resident set (VmHWM) in bytes, and its reset to the current resident set.
uint64_t peak_rss() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

void reset_peak_rss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

uint64_t dir_bytes(const std::string& dir) {
  uint64_t bytes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  return bytes;
}

// ---- results ---------------------------------------------------------------------------------

struct Row {
  std::string workload;
  std::string engine;
  double ops_per_s = 0;
  double p50_us = 0;
  double p99_us = 0;
  double handed_mib = 0;
  double written_mib = 0;
  double file_mib = 0;
  double rss_mib = 0;
};

double percentile(const std::vector<double>& sorted_micros, double fraction) {
  if (sorted_micros.empty()) return 0;
  const auto at = static_cast<size_t>(fraction * static_cast<double>(sorted_micros.size()));
  return sorted_micros[std::min(at, sorted_micros.size() - 1)];
}

// One workload's measurement: started at construction, taken by finish().
class Probe {
 public:
  Probe() {
    reset_peak_rss();
    io_ = read_io();
    start_ = Clock::now();
  }
  // `ops` operations whose latencies are `micros` (any order).
  Row finish(std::string workload, std::string engine, uint64_t ops, std::vector<double> micros,
             const std::string& dir) const {
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    std::sort(micros.begin(), micros.end());
    const IoCounters io = read_io() - io_;
    return Row{std::move(workload),
               std::move(engine),
               static_cast<double>(ops) / seconds,
               percentile(micros, 0.50),
               percentile(micros, 0.99),
               static_cast<double>(io.handed) / kMiB,
               static_cast<double>(io.disk) / kMiB,
               static_cast<double>(dir_bytes(dir)) / kMiB,
               static_cast<double>(peak_rss()) / kMiB};
  }

 private:
  IoCounters io_;
  Clock::time_point start_;
};

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// One row as a line of tab-separated fields, flushed at once so that a child that fails later
// keeps it.
void emit_row(FILE* out, const Row& row) {
  std::fprintf(out, "%s\t%s\t%.6g\t%.6g\t%.6g\t%.6g\t%.6g\t%.6g\t%.6g\n", row.workload.c_str(),
               row.engine.c_str(), row.ops_per_s, row.p50_us, row.p99_us, row.handed_mib,
               row.written_mib, row.file_mib, row.rss_mib);
  std::fflush(out);
}

// ---- workloads (run in the engine's child) ---------------------------------------------------

class EngineRun {
 public:
  EngineRun(std::string engine, std::string root, const Sizes& sizes, FILE* out)
      : engine_(std::move(engine)), root_(std::move(root)), sizes_(sizes), out_(out) {}

  void run_all() {
    single_writes("fillseq", [](uint64_t i, std::mt19937_64&) { return i; });
    single_writes("fillrandom", [](uint64_t, std::mt19937_64& rng) { return rng(); });
    const std::string dir = root_ + "/load";
    auto store = load(dir);
    compact(*store, dir);
    random_reads(*store, dir);
    scans(*store, dir, kShortScan, sizes_.scans);
    scans(*store, dir, kLongScan, std::max<uint64_t>(1, sizes_.scans / kLongScanDivisor));
    mixed(*store, dir);
    store.reset();
    reopen(dir);
  }

 private:
  void emit(const Row& row) { emit_row(out_, row); }

  template <typename KeyOf>
  void single_writes(const std::string& workload, KeyOf key_of_commit) {
    const std::string dir = root_ + "/" + workload;
    std::mt19937_64 rng(7);
    Values values;
    std::vector<double> micros;
    micros.reserve(sizes_.single);
    {
      auto store = open_store(engine_, dir);
      const Probe probe;
      for (uint64_t i = 0; i < sizes_.single; ++i) {
        const std::string key = key_of(key_of_commit(i, rng));
        const Entry entry{key, values.next()};
        const auto start = Clock::now();
        store->write(std::span(&entry, 1));
        micros.push_back(micros_since(start));
      }
      emit(probe.finish(workload, engine_, sizes_.single, micros, dir));
    }
    std::filesystem::remove_all(dir);
  }

  // Every even n below 2 * entries, in random order, 1,000 to a commit.
  std::unique_ptr<Store> load(const std::string& dir) {
    std::vector<uint64_t> order(sizes_.entries);
    std::iota(order.begin(), order.end(), uint64_t{0});
    std::shuffle(order.begin(), order.end(), std::mt19937_64(11));
    auto store = open_store(engine_, dir);
    Values values;
    std::vector<std::string> keys(kBatchWrites);
    std::vector<Entry> batch(kBatchWrites);
    std::vector<double> micros;
    const Probe probe;
    uint64_t checkpoint = sizes_.entries >> (kLoadCheckpoints - 1);
    for (uint64_t done = 0; done < sizes_.entries;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kBatchWrites, sizes_.entries - done));
      for (size_t i = 0; i < n; ++i) {
        keys[i] = key_of(2 * order[done + i]);
        batch[i] = Entry{keys[i], values.next()};
      }
      const auto start = Clock::now();
      store->write(std::span(batch.data(), n));
      micros.push_back(micros_since(start));
      done += n;
      if (done >= checkpoint || done == sizes_.entries) {
        // ops/s and latencies cover the load from its start to this size.
        emit(probe.finish("fillbatch to " + std::to_string(done), engine_, done, micros, dir));
        checkpoint = std::max(done + 1, checkpoint * 2);
      }
    }
    return store;
  }

  void compact(Store& store, const std::string& dir) {
    const Probe probe;
    const auto start = Clock::now();
    if (store.compact()) emit(probe.finish("compact", engine_, 1, {micros_since(start)}, dir));
  }

  void random_reads(Store& store, const std::string& dir) {
    for (const bool hits : {true, false}) {
      std::mt19937_64 rng(hits ? 13 : 17);
      auto reader = store.reader();
      std::vector<double> micros;
      micros.reserve(sizes_.reads);
      std::string value;
      uint64_t found = 0;
      const Probe probe;
      reader->begin();
      for (uint64_t i = 0; i < sizes_.reads; ++i) {
        const std::string key = key_of(2 * (rng() % sizes_.entries) + (hits ? 0 : 1));
        const auto start = Clock::now();
        found += reader->get(key, value) ? 1 : 0;
        micros.push_back(micros_since(start));
      }
      reader->end();
      check(found == (hits ? sizes_.reads : 0), engine_ + ": reads found the wrong keys");
      emit(probe.finish(hits ? "readrandom hit" : "readrandom miss", engine_, sizes_.reads, micros,
                        dir));
    }
  }

  void scans(Store& store, const std::string& dir, size_t length, uint64_t count) {
    std::mt19937_64 rng(19);
    auto reader = store.reader();
    std::vector<double> micros;
    micros.reserve(count);
    const uint64_t starts = sizes_.entries > length ? sizes_.entries - length : 1;
    const Probe probe;
    reader->begin();
    for (uint64_t i = 0; i < count; ++i) {
      const std::string key = key_of(2 * (rng() % starts));
      const auto start = Clock::now();
      const size_t bytes = reader->scan(key, length);
      micros.push_back(micros_since(start));
      check(bytes == std::min<uint64_t>(length, sizes_.entries) * kValueBytes,
            engine_ + ": a scan read the wrong number of pairs");
    }
    reader->end();
    emit(probe.finish("scan " + std::to_string(length), engine_, count, micros, dir));
  }

  // One writer making single-write commits of new keys while four readers each take a snapshot,
  // read kReadsPerSnapshot loaded keys in it and release it, until the writer is done.
  void mixed(Store& store, const std::string& dir) {
    std::vector<std::unique_ptr<Reader>> readers;
    for (int r = 0; r < kReaders; ++r) readers.push_back(store.reader());
    std::vector<std::vector<double>> reader_micros(kReaders);
    std::atomic<bool> writing{true};
    std::vector<double> writer_micros;
    const Probe probe;
    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; ++r) {
      threads.emplace_back([&, r] {
        std::mt19937_64 rng(23 + r);
        std::string value;
        while (writing.load(std::memory_order_relaxed)) {
          readers[r]->begin();
          for (size_t i = 0; i < kReadsPerSnapshot; ++i) {
            const std::string key = key_of(2 * (rng() % sizes_.entries));
            const auto start = Clock::now();
            check(readers[r]->get(key, value), engine_ + ": a loaded key is missing");
            reader_micros[r].push_back(micros_since(start));
          }
          readers[r]->end();
        }
      });
    }
    Values values;
    for (uint64_t i = 0; i < sizes_.mixed; ++i) {
      const std::string key = key_of(2 * (sizes_.entries + i));
      const Entry entry{key, values.next()};
      const auto start = Clock::now();
      store.write(std::span(&entry, 1));
      writer_micros.push_back(micros_since(start));
    }
    writing = false;
    for (auto& t : threads) t.join();
    std::vector<double> all_reads;
    for (auto& m : reader_micros) all_reads.insert(all_reads.end(), m.begin(), m.end());
    const uint64_t reads = all_reads.size();
    Row writer = probe.finish("mixed writer", engine_, sizes_.mixed, writer_micros, dir);
    Row reader = probe.finish("mixed 4 readers", engine_, reads, std::move(all_reads), dir);
    // Both rows cover the same interval: the readers' rate is over the writer's run.
    reader.ops_per_s =
        writer.ops_per_s * static_cast<double>(reads) / static_cast<double>(sizes_.mixed);
    emit(writer);
    emit(reader);
  }

  // Opens the loaded store and reads one key, `reopens` times.
  void reopen(const std::string& dir) {
    std::vector<double> micros;
    std::string value;
    const Probe probe;
    for (uint64_t i = 0; i < sizes_.reopens; ++i) {
      const auto start = Clock::now();
      auto store = open_store(engine_, dir);
      auto reader = store->reader();
      reader->begin();
      check(reader->get(key_of(0), value), engine_ + ": key 0 is missing after reopen");
      reader->end();
      micros.push_back(micros_since(start));
    }
    emit(probe.finish("reopen", engine_, sizes_.reopens, micros, dir));
  }

  std::string engine_;
  std::string root_;
  Sizes sizes_;
  FILE* out_;
};

// ---- single-write commits, interleaved (run in a child of their own) ----------------------

// The physical limit of a single-write commit: a 116-byte pwrite, then fdatasync. Appending, the
// file grows, so the sync also commits its size (as a log append does); overwriting a file
// written and synced beforehand, the sync is the device's flush alone.
class FloorFile {
 public:
  FloorFile(const std::string& dir, bool append, uint64_t commits) : append_(append) {
    std::filesystem::create_directories(dir);
    fd_ = ::open((dir + "/floor").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    check(fd_ >= 0, "floor: open failed");
    if (!append) {
      const std::string whole(commits * (kKeyBytes + kValueBytes), 'p');
      check(::pwrite(fd_, whole.data(), whole.size(), 0) == static_cast<ssize_t>(whole.size()) &&
                ::fsync(fd_) == 0,
            "floor: preparing the file failed");
    }
  }
  ~FloorFile() { ::close(fd_); }
  FloorFile(const FloorFile&) = delete;
  FloorFile& operator=(const FloorFile&) = delete;

  void commit(const Entry& entry) {
    record_.assign(entry.key);
    record_.append(entry.value);
    check(::pwrite(fd_, record_.data(), record_.size(), static_cast<off_t>(at_)) ==
                  static_cast<ssize_t>(record_.size()) &&
              ::fdatasync(fd_) == 0,
          "floor: pwrite or fdatasync failed");
    at_ += record_.size();
  }

 private:
  bool append_;
  int fd_ = -1;
  uint64_t at_ = 0;
  std::string record_;
};

// One contender of the interleaved run: a store or a floor file, and what its commits cost.
struct Contender {
  std::string name;
  std::string dir;
  std::unique_ptr<Store> store;
  std::unique_ptr<FloorFile> floor;
  std::vector<double> micros;
  IoCounters written;

  void commit(const Entry& entry) {
    if (store) {
      store->write(std::span(&entry, 1));
    } else {
      floor->commit(entry);
    }
  }
};

// The disk's sync latency drifts on a shared machine, more than the engines differ, so the
// engines and the floors take turns commit by commit (the first of each round rotating) and so
// see the same disk. The rate is commits over the time spent in them; the bytes written are
// counted around each commit (every engine syncs on the committing thread, and these few commits
// start no flush).
void interleaved_single_writes(const std::string& root, const std::vector<std::string>& engines,
                               const Sizes& sizes, FILE* out) {
  for (const bool sequential : {true, false}) {
    const std::string workload = sequential ? "fillseq interleaved" : "fillrandom interleaved";
    std::vector<Contender> contenders;
    for (const bool append : {true, false}) {
      Contender c;
      c.name = std::string(append ? kFloorAppend : kFloorOverwrite);
      c.dir = root + (append ? "/floor-append" : "/floor-overwrite");
      c.floor = std::make_unique<FloorFile>(c.dir, append, sizes.single);
      contenders.push_back(std::move(c));
    }
    for (const std::string& engine : engines) {
      Contender c;
      c.name = engine;
      c.dir = root + "/" + engine;
      c.store = open_store(engine, c.dir);
      contenders.push_back(std::move(c));
    }
    std::mt19937_64 rng(7);
    Values values;
    for (uint64_t i = 0; i < sizes.single; ++i) {
      const std::string key = key_of(sequential ? i : rng());
      const Entry entry{key, values.next()};
      for (size_t k = 0; k < contenders.size(); ++k) {
        Contender& c = contenders[(i + k) % contenders.size()];
        const IoCounters before = read_io();
        const auto start = Clock::now();
        c.commit(entry);
        c.micros.push_back(micros_since(start));
        c.written += read_io() - before;
      }
    }
    for (Contender& c : contenders) {
      const double seconds = std::accumulate(c.micros.begin(), c.micros.end(), 0.0) / 1e6;
      std::sort(c.micros.begin(), c.micros.end());
      emit_row(out, Row{workload, c.name, static_cast<double>(sizes.single) / seconds,
                        percentile(c.micros, 0.50), percentile(c.micros, 0.99),
                        static_cast<double>(c.written.handed) / kMiB,
                        static_cast<double>(c.written.disk) / kMiB,
                        static_cast<double>(dir_bytes(c.dir)) / kMiB, 0});
      c.store.reset();
      c.floor.reset();
      std::filesystem::remove_all(c.dir);
    }
  }
}

// ---- the parent: one child per engine, then the tables -----------------------------------------

// Runs `body(out)` in a child process; the rows it prints come back parsed.
template <typename Body>
std::vector<Row> in_child(const std::string& engine, Body body) {
  int fds[2];
  check(::pipe(fds) == 0, "pipe failed");
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  check(pid >= 0, "fork failed");
  if (pid == 0) {
    ::close(fds[0]);
    FILE* out = ::fdopen(fds[1], "w");
    body(out);
    std::fclose(out);
    std::_Exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "storage_peers_bench: %s failed; its rows so far are kept\n",
                 engine.c_str());
  }
  std::vector<Row> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Row row;
    std::getline(fields, row.workload, '\t');
    std::getline(fields, row.engine, '\t');
    fields >> row.ops_per_s >> row.p50_us >> row.p99_us >> row.handed_mib >> row.written_mib >>
        row.file_mib >> row.rss_mib;
    rows.push_back(std::move(row));
  }
  return rows;
}

bool is_peer(const Row& row) {
  return row.engine != "vuqra" && row.engine != kFloorAppend && row.engine != kFloorOverwrite;
}

// One table per workload: each engine's figures with its ops/s and p50 against the best peer's
// (the peer with the most ops/s; for p50, the lowest). The engine under test is compared with
// the best peer; a peer with the best of all peers.
void print_tables(const std::vector<Row>& rows) {
  std::vector<std::string> workloads;
  for (const Row& row : rows) {
    if (std::find(workloads.begin(), workloads.end(), row.workload) == workloads.end()) {
      workloads.push_back(row.workload);
    }
  }
  for (const std::string& workload : workloads) {
    double best_ops = 0;
    double best_p50 = 0;
    for (const Row& row : rows) {
      if (row.workload != workload || !is_peer(row)) continue;
      best_ops = std::max(best_ops, row.ops_per_s);
      best_p50 = best_p50 == 0 ? row.p50_us : std::min(best_p50, row.p50_us);
    }
    std::printf("\n%s\n", workload.c_str());
    std::printf(
        "| engine | ops/s | p50 us | p99 us | MiB wchar | MiB write_bytes | file MiB | peak RSS "
        "MiB "
        "| ops/s x best peer | p50 x best peer "
        "|\n|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Row& row : rows) {
      if (row.workload != workload) continue;
      // The interleaved run shares one process: no peak RSS of its own for an engine.
      char rss[32] = "shared";
      if (row.rss_mib > 0) std::snprintf(rss, sizeof rss, "%.1f", row.rss_mib);
      std::printf("| %s | %.0f | %.1f | %.1f | %.1f | %.1f | %.1f | %s | %.2f | %.2f |\n",
                  row.engine.c_str(), row.ops_per_s, row.p50_us, row.p99_us, row.handed_mib,
                  row.written_mib, row.file_mib, rss, best_ops > 0 ? row.ops_per_s / best_ops : 0,
                  best_p50 > 0 ? row.p50_us / best_p50 : 0);
    }
  }
}

const Row* find_row(const std::vector<Row>& rows, std::string_view workload,
                    std::string_view engine) {
  for (const Row& row : rows) {
    if (row.workload == workload && row.engine == engine) return &row;
  }
  return nullptr;
}

// The targets: single-write commits >= LevelDB's ops/s, the load >= RocksDB's and LevelDB's,
// random reads <= RocksDB's latency.
void print_targets(const std::vector<Row>& rows, const Sizes& sizes) {
  std::printf("\ntargets\n| target | vuqra | peer | ratio | met |\n|---|---:|---:|---:|---|\n");
  auto line = [&](std::string_view workload, std::string_view peer, bool latency) {
    const Row* ours = find_row(rows, workload, "vuqra");
    const Row* theirs = find_row(rows, workload, peer);
    if (ours == nullptr || theirs == nullptr) return;
    const double a = latency ? ours->p50_us : ours->ops_per_s;
    const double b = latency ? theirs->p50_us : theirs->ops_per_s;
    const double ratio = a / b;
    std::printf("| %.*s %s vs %.*s | %.1f | %.1f | %.2f | %s |\n",
                static_cast<int>(workload.size()), workload.data(), latency ? "p50 us" : "ops/s",
                static_cast<int>(peer.size()), peer.data(), a, b, ratio,
                (latency ? ratio <= 1.0 : ratio >= 1.0) ? "yes" : "no");
  };
  line("fillseq interleaved", "leveldb", false);
  line("fillrandom interleaved", "leveldb", false);
  line("fillseq interleaved", kFloorAppend, false);
  line("fillseq interleaved", kFloorOverwrite, false);
  line("fillbatch to " + std::to_string(sizes.entries), "rocksdb", false);
  line("fillbatch to " + std::to_string(sizes.entries), "leveldb", false);
  line("readrandom hit", "rocksdb", true);
  line("readrandom miss", "rocksdb", true);
}

std::vector<std::string> chosen_engines(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--engines") != 0) continue;
    std::vector<std::string> chosen;
    std::istringstream list(argv[i + 1]);
    std::string name;
    while (std::getline(list, name, ',')) chosen.push_back(name);
    return chosen;
  }
  return store_names();
}

int run(int argc, char** argv) {
  const Sizes sizes;
  check(sizes.single > 0 && sizes.entries >= kLongScan && sizes.reads > 0 && sizes.reopens > 0,
        "sizes: VUQRA_SBENCH_ENTRIES must be at least 10000 and the others positive");
  std::string tmpl = (std::filesystem::current_path() / "storage_peers_bench_XXXXXX").string();
  check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp failed");
  const std::string root = tmpl;
  std::printf(
      "keys %zu B, values %zu B; single-write commits %llu, load %llu entries in commits "
      "of %zu, reads %llu, scans %llu\n",
      kKeyBytes, kValueBytes, static_cast<unsigned long long>(sizes.single),
      static_cast<unsigned long long>(sizes.entries), kBatchWrites,
      static_cast<unsigned long long>(sizes.reads), static_cast<unsigned long long>(sizes.scans));
  std::fflush(stdout);
  const std::vector<std::string> engines = chosen_engines(argc, argv);
  std::fprintf(stderr, "running single-write commits, interleaved\n");
  std::vector<Row> rows = in_child("interleaved", [&](FILE* out) {
    interleaved_single_writes(root + "/interleaved", engines, sizes, out);
  });
  for (const std::string& engine : engines) {
    std::fprintf(stderr, "running %s\n", engine.c_str());
    std::vector<Row> engine_rows = in_child(
        engine, [&](FILE* out) { EngineRun(engine, root + "/" + engine, sizes, out).run_all(); });
    rows.insert(rows.end(), engine_rows.begin(), engine_rows.end());
    std::filesystem::remove_all(root + "/" + engine);
  }
  std::filesystem::remove_all(root);
  print_tables(rows);
  print_targets(rows, sizes);
  return 0;
}

}  // namespace
}  // namespace vuqra::bench

int main(int argc, char** argv) { return vuqra::bench::run(argc, argv); }
