// BufferedWriter: sequential writes into a File from a start offset, gathered in a 64 KiB buffer
// so that a table is written in large pieces. Thread-safety: one owner at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "storage-lsm/env/file.h"

namespace vuqra {

inline constexpr size_t kWriteBufferBytes = 64 * 1024;

class BufferedWriter {
 public:
  BufferedWriter(File& file, uint64_t offset) : file_(file), offset_(offset) {
    buf_.reserve(kWriteBufferBytes);
  }

  // Appends `data`; a write larger than the buffer goes to the file directly.
  Status write(std::string_view data);
  // Writes what the buffer holds.
  Status flush();

 private:
  File& file_;
  uint64_t offset_;  // file offset of the first buffered byte
  std::string buf_;
};

}  // namespace vuqra
