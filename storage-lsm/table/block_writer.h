// BlockWriter: builds the data blocks of one sorted table. Entries are appended to the current
// raw block; a block is cut as soon as it reaches the block size, then LZ4-compressed when that
// makes it strictly shorter, written, and described by a BlockMeta.
// Thread-safety: one owner at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage-lsm/env/buffered_writer.h"
#include "storage-lsm/table/sstable_format.h"

namespace vuqra {

// Block lengths are stored as u32: a block must be shorter than this.
inline constexpr uint64_t kMaxBlockBytes = uint64_t{1} << 32;

class BlockWriter {
 public:
  BlockWriter(BufferedWriter& out, uint64_t block_size, bool compression);

  // Appends one entry (no value: a tombstone) and finishes the block once it is full.
  Status push(std::string_view key, std::optional<std::string_view> value);
  // Compresses, writes and indexes the current block; nothing when it is empty.
  Status finish_block();

  // Bytes of stored blocks written so far: the next block's offset.
  uint64_t data_len() const { return data_len_; }
  std::vector<BlockMeta>& metas() { return metas_; }

 private:
  BufferedWriter& out_;
  std::string block_;
  std::string first_key_;
  std::vector<BlockMeta> metas_;
  uint64_t block_size_;
  bool compression_;
  uint64_t data_len_ = 0;
  std::string compressed_;  // reused across blocks
};

}  // namespace vuqra
