// BlockWriter: builds the data blocks of one sorted table. Entries are appended to the current
// raw block; a block is cut as soon as it reaches the block size, then LZ4-compressed when that
// makes it strictly shorter, written, and described by a BlockMeta.
// Thread-safety: one owner at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage-lsm/env/buffered_writer.h"
#include "storage-lsm/table/sstable_format.h"

union LZ4_streamHC_u;

namespace vuqra {

// How hard a table's blocks are compressed. A flush writes while commits wait: LZ4's quick match
// finder. Compaction and backup write the tables a store is then read from for long: LZ4's
// high-compression match finder at its lightest level. Rows repeat their column names, and the
// longer matches it finds make blocks smaller and quicker to decompress (about half of a scan's
// time), for about twice the compression time.
enum class CompressionEffort { kQuick, kThorough };

// Block lengths are stored as u32: a block must be shorter than this.
inline constexpr uint64_t kMaxBlockBytes = uint64_t{1} << 32;

class BlockWriter {
 public:
  BlockWriter(BufferedWriter& out, uint64_t block_size, bool compression, CompressionEffort effort);

  // Appends one entry (no value: a tombstone) and finishes the block once it is full.
  Status push(std::string_view key, std::optional<std::string_view> value);
  // Compresses, writes and indexes the current block; nothing when it is empty.
  Status finish_block();

  // Bytes of stored blocks written so far: the next block's offset.
  uint64_t data_len() const { return data_len_; }
  std::vector<BlockMeta>& metas() { return metas_; }

 private:
  // block_ compressed into compressed_ (sized one byte short of it); its length, 0 when LZ4
  // could not make it shorter.
  int compress_thoroughly();

  BufferedWriter& out_;
  std::string block_;
  std::string first_key_;
  std::vector<BlockMeta> metas_;
  uint64_t block_size_;
  bool compression_;
  CompressionEffort effort_;
  uint64_t data_len_ = 0;
  std::string compressed_;  // reused across blocks
  // The thorough compressor's state, made once per table and reset for each block.
  struct FreeStream {
    void operator()(LZ4_streamHC_u* stream) const noexcept;
  };
  std::unique_ptr<LZ4_streamHC_u, FreeStream> stream_;
};

}  // namespace vuqra
