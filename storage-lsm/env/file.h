// File and Mapping: the file operations the on-disk engine performs, behind one small interface
// so that tests can swap the real files for a fault-injecting double (see env.h).
// Thread-safety: a File may be used from several threads at once; positioned reads and writes
// do not share a file position. A Mapping is immutable and may be read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vuqra {

// A read-only view of a whole file as it was when it was mapped.
class Mapping {
 public:
  virtual ~Mapping() = default;
  // Valid as long as the Mapping lives.
  virtual std::string_view bytes() const = 0;
};

// Which file an open description or a directory entry names: equal identities are one file.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// One open file description, opened for reading and writing. Every failure is a Backend error
// carrying the system's text for it.
class File {
 public:
  virtual ~File() = default;

  // Reads up to `out.size()` bytes at `offset`; fewer only when the file ends first.
  virtual Result<size_t> read_at(uint64_t offset, std::span<char> out) = 0;
  // Writes all of `data` at `offset`. A failure may leave a prefix of `data` written.
  virtual Status write_at(uint64_t offset, std::string_view data) = 0;
  // Writes all of `data` at the current end of the file and gives the offset it started at.
  // A failure may leave a prefix of `data` written.
  virtual Result<uint64_t> append(std::string_view data) = 0;
  // Full sync: data and metadata reach stable storage before it returns.
  virtual Status sync() = 0;
  // Data sync: data, and the metadata needed to read it back, reach stable storage.
  virtual Status data_sync() = 0;
  // Sets the file's length, cutting or extending with zero bytes.
  virtual Status truncate(uint64_t length) = 0;
  virtual Result<uint64_t> size() = 0;
  // A non-blocking exclusive lock on the whole file, held by this open file description until
  // it is closed: false when another description holds it (in this process or another).
  virtual Result<bool> try_lock_exclusive() = 0;
  // The file this description is open on, whatever name it has now (or none).
  virtual Result<FileIdentity> identity() = 0;
  // How many directory entries (hard links) name the file now; 0 once every one is removed.
  virtual Result<uint64_t> link_count() = 0;
  // A read-only mapping of the whole file at its current size.
  virtual Result<std::shared_ptr<const Mapping>> map() = 0;
};

// The Backend error for a failed system call, carrying the system's text for `errno_value`.
VuqError io_error(int errno_value);
// The Backend error for a read that met the end of the file before it was complete.
VuqError unexpected_eof();

// Reads exactly `n` bytes at `offset`; a file that ends first gives unexpected_eof().
Result<std::string> read_exact_at(File& file, uint64_t offset, size_t n);

// Cuts the file back to `length` and syncs the cut.
Status truncate_synced(File& file, uint64_t length);

}  // namespace vuqra
