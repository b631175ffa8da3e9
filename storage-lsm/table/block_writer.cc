#include "storage-lsm/table/block_writer.h"

#include <fmt/format.h>
#include <lz4.h>
#include <lz4hc.h>

#include <algorithm>
#include <new>

#include "storage-lsm/env/crc32.h"

namespace vuqra {
namespace {

constexpr size_t kBlockSlackBytes = 64;
// The block buffer grows past this on demand; a huge block size reserves no more up front.
constexpr uint64_t kMaxBlockReserveBytes = uint64_t{16} << 20;
constexpr uint64_t kEntryLengthBytes = 4;
constexpr uint64_t kEntryTagBytes = 1;
// The lightest high-compression level: on rows it finds nearly all the length the heavier levels
// find, at a fraction of their time.
constexpr int kCompressionLevel = 2;

void put_u32_be(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

VuqError block_too_large(uint64_t len) {
  return VuqError::backend(fmt::format("sstable block too large ({} bytes)", len));
}

}  // namespace

void BlockWriter::FreeStream::operator()(LZ4_streamHC_u* stream) const noexcept {
  LZ4_freeStreamHC(stream);
}

BlockWriter::BlockWriter(BufferedWriter& out, uint64_t block_size, bool compression,
                         CompressionEffort effort)
    : out_(out),
      block_size_(std::max<uint64_t>(block_size, 1)),
      compression_(compression),
      effort_(effort) {
  block_.reserve(static_cast<size_t>(std::min(block_size_, kMaxBlockReserveBytes)) +
                 kBlockSlackBytes);
}

Status BlockWriter::push(std::string_view key, std::optional<std::string_view> value) {
  // A key or value of 4 GiB or more cannot have its length stored; the block it would form is
  // refused before anything of it is built.
  const uint64_t entry_len = kEntryLengthBytes + key.size() + kEntryTagBytes +
                             (value ? kEntryLengthBytes + value->size() : 0);
  if (key.size() >= kMaxBlockBytes || (value && value->size() >= kMaxBlockBytes)) {
    return block_too_large(block_.size() + entry_len);
  }
  if (block_.empty()) first_key_ = key;
  put_u32_be(block_, static_cast<uint32_t>(key.size()));
  block_ += key;
  if (value) {
    block_.push_back(static_cast<char>(kEntryValue));
    put_u32_be(block_, static_cast<uint32_t>(value->size()));
    block_ += *value;
  } else {
    block_.push_back(static_cast<char>(kEntryTombstone));
  }
  if (block_.size() >= block_size_) return finish_block();
  return ok_status();
}

int BlockWriter::compress_thoroughly() {
  if (stream_ == nullptr) {
    stream_.reset(LZ4_createStreamHC());
    if (stream_ == nullptr) throw std::bad_alloc();
  }
  // Each block is a stream of its own: it refers to nothing before it.
  LZ4_resetStreamHC_fast(stream_.get(), kCompressionLevel);
  return LZ4_compress_HC_continue(stream_.get(), block_.data(), compressed_.data(),
                                  static_cast<int>(block_.size()),
                                  static_cast<int>(compressed_.size()));
}

Status BlockWriter::finish_block() {
  if (block_.empty()) return ok_status();
  std::string_view stored = block_;
  bool compressed = false;
  // Kept only when strictly shorter, so the output buffer is one byte short of the raw block and
  // LZ4 gives up (returns 0) as soon as it cannot beat it. Above LZ4's input limit: raw.
  if (compression_ && block_.size() > 1 && block_.size() <= LZ4_MAX_INPUT_SIZE) {
    compressed_.resize(block_.size() - 1);
    const int n = effort_ == CompressionEffort::kThorough
                      ? compress_thoroughly()
                      : LZ4_compress_default(block_.data(), compressed_.data(),
                                             static_cast<int>(block_.size()),
                                             static_cast<int>(compressed_.size()));
    if (n > 0) {
      stored = std::string_view(compressed_.data(), static_cast<size_t>(n));
      compressed = true;
    }
  }
  VUQ_TRY(out_.write(stored));
  if (stored.size() >= kMaxBlockBytes) return block_too_large(stored.size());
  if (block_.size() >= kMaxBlockBytes) return block_too_large(block_.size());
  metas_.push_back(BlockMeta{
      .first_key = std::move(first_key_),
      .offset = data_len_,
      .stored_len = static_cast<uint32_t>(stored.size()),
      .raw_len = static_cast<uint32_t>(block_.size()),
      .compressed = compressed,
      .crc = crc32_ieee(stored),
  });
  first_key_.clear();
  data_len_ += stored.size();
  block_.clear();
  return ok_status();
}

}  // namespace vuqra
