/*
 * Streams sorted entries to the end of the store file as one table. begin() takes the file's
 * current size as the table's offset, each add() feeds the Bloom filter and the block writer, and
 * finish() closes the last block, writes filter, index and footer, then maps the file and returns
 * a handle. Offsets kept in the blocks and the footer count from the table's start, not the
 * file's, so a reader adds the handle's `offset` to them.
 */
#include "storage-lsm/table/sstable_writer.h"

#include "storage-lsm/env/crc32.h"
#include "storage-lsm/table/sstable_format.h"

namespace vuqra {

SstableWriter::SstableWriter(Key, StoreMapping& store, uint64_t generation, uint64_t offset,
                             uint64_t expected_entries, uint64_t block_size, bool compression,
                             CompressionEffort effort)
    : store_(store),
      file_(store.file()),
      generation_(generation),
      offset_(offset),
      bloom_(BloomFilter::for_entries(expected_entries)),
      out_(*file_, offset),
      blocks_(out_, block_size, compression, effort) {}

Result<std::unique_ptr<SstableWriter>> SstableWriter::begin(StoreMapping& store,
                                                            uint64_t generation,
                                                            uint64_t expected_entries,
                                                            uint64_t block_size, bool compression,
                                                            CompressionEffort effort) {
  VUQ_ASSIGN_OR_RETURN(const uint64_t offset, store.file()->size());
  return std::make_unique<SstableWriter>(Key(), store, generation, offset, expected_entries,
                                         block_size, compression, effort);
}

Status SstableWriter::add(SstEntry entry) {
  // Keys ascend, so the first one added is the smallest and the latest one the largest; a table
  // without entries keeps both empty. Both are copied, since the entry's views end with the call.
  if (added_ == 0) min_key_ = entry.key;
  bloom_.insert(entry.key);
  VUQ_TRY(blocks_.push(entry.key, entry.value));
  max_key_ = entry.key;
  ++added_;
  return ok_status();
}

Result<std::shared_ptr<SstableHandle>> SstableWriter::finish(std::optional<uint64_t> entry_count) {
  // Closes the pending partial block; metas() and data_len() are read below and must include it.
  VUQ_TRY(blocks_.finish_block());
  IndexV2 index{.min_key = min_key_,
                .max_key = max_key_,
                .entry_count = entry_count.value_or(added_),
                .blocks = std::move(blocks_.metas())};
  const std::string bloom = bloom_.encode();
  VUQ_ASSIGN_OR_RETURN(const std::string index_bytes, index.encode());
  const uint64_t data_len = blocks_.data_len();
  // With no entries the filter takes 24 bytes and the index 32, so the offsets are 0 and 24. The
  // checksum runs over filter, then index, the order in which they are written.
  const SstFooter footer{.bloom_offset = data_len,
                         .index_offset = data_len + bloom.size(),
                         .index_len = index_bytes.size(),
                         .meta_crc = crc32_ieee(index_bytes, crc32_ieee(bloom))};
  VUQ_TRY(out_.write(bloom));
  VUQ_TRY(out_.write(index_bytes));
  VUQ_TRY(out_.write(footer.encode()));
  // The mapping must cover the whole table, so the buffered tail goes to the file first.
  VUQ_TRY(out_.flush());
  VUQ_ASSIGN_OR_RETURN(
      std::shared_ptr<const Mapping> mapping,
      store_.covering(offset_ + data_len + bloom.size() + index_bytes.size() + kSstFooterBytes));

  auto handle = std::make_shared<SstableHandle>(SstableHandle{
      .entry_count = index.entry_count,
      .bloom = std::move(bloom_),
      .blocks = {},
      .block_keys = {},
      .raw_before = {},
      .min_key = std::move(index.min_key),
      .max_key = std::move(index.max_key),
      .file = file_,
      .mmap = std::move(mapping),
      .offset = offset_,
      .length = data_len + bloom.size() + index_bytes.size() + kSstFooterBytes,
      .generation = generation_,
      .cache = BlockCacheTable(store_.block_cache()),
  });
  handle->blocks.reserve(index.blocks.size());
  for (BlockMeta& meta : index.blocks) {
    handle->blocks.push_back(Block{.first_key = std::move(meta.first_key),
                                   .crc = meta.crc,
                                   .offset = meta.offset,
                                   .stored_len = meta.stored_len,
                                   .raw_len = meta.raw_len,
                                   .compressed = meta.compressed});
  }
  handle->index_blocks();
  return handle;
}

}  // namespace vuqra
