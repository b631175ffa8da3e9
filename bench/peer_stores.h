// Key-value stores under one small interface for the storage benchmark: the on-disk engine and
// its peers (LevelDB, RocksDB, SQLite, LMDB), each opened in a directory of its own and made
// durable at every commit. A failure ends the process with a message: a benchmark has no use for
// a run that went wrong.
// Thread-safety: a Store takes writes from one thread at a time and hands out Readers; each
// Reader belongs to one thread, and any number of Readers run beside the writer.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vuqra::bench {

struct Entry {
  std::string_view key;
  std::string_view value;
};

// A snapshot reader: begin() takes a snapshot of the last commit, end() releases it; get and
// scan run between them.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual void begin() = 0;
  virtual void end() = 0;
  // Copies the value under `key` into `value`; false when absent.
  virtual bool get(std::string_view key, std::string& value) = 0;
  // Reads up to `count` pairs from the first key >= `start`; gives the bytes of the values read.
  virtual size_t scan(std::string_view start, size_t count) = 0;
};

class Store {
 public:
  virtual ~Store() = default;
  // One transaction holding every entry, synced to the disk before it returns.
  virtual void write(std::span<const Entry> batch) = 0;
  // Brings the store to its most compact form for reads (what the engine offers for that);
  // false when the engine has nothing of the kind.
  virtual bool compact() = 0;
  // Made on any thread, then used on one.
  virtual std::unique_ptr<Reader> reader() = 0;
};

// Engine names in the order they are reported: the engine under test first.
const std::vector<std::string>& store_names();
// Opens (creating when missing) the store `name` in the directory `dir`.
std::unique_ptr<Store> open_store(std::string_view name, const std::string& dir);

// Ends the process with `what` when `ok` is false.
void check(bool ok, std::string_view what);

}  // namespace vuqra::bench
