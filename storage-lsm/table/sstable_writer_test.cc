/*
 * Checks written tables byte by byte against an in-memory file system. The fixture puts filler
 * bytes in the store file, writes a table behind them, and the tests then read the file's contents
 * back through small decoders of their own instead of the production reader. The cases go from the
 * layout of empty and tiny tables through block cutting and compression to the checksummed
 * metadata, the merge form and injected file failures.
 */
#include "storage-lsm/table/sstable_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <lz4.h>

#include <algorithm>
#include <map>
#include <random>

#include "storage-lsm/env/crc32.h"
#include "storage-lsm/testing/fault_env.h"
#include "storage-lsm/testing/lsm_test_util.h"

namespace vuqra::sstable_writer_test {
namespace {

using lsm_test::get_be;
using lsm_test::hex;

constexpr std::string_view kPath = "/store.vuqra";
constexpr uint64_t kBase = 152;  // stands for a fresh store: header and first manifest

using Entries = std::vector<SstEntry>;

// The footer's fields as stored, big-endian: three 8-byte numbers, two 4-byte ones and 8 bytes of
// magic, 40 bytes together.
struct Footer {
  uint64_t bloom_offset, index_offset, index_len;
  uint32_t meta_crc, reserved;
  std::string magic;
};

// The footer has a fixed size and ends the table, so it is found by counting back from the end;
// `table` must be exactly the table's bytes.
Footer footer_of(std::string_view table) {
  const std::string_view f = table.substr(table.size() - kSstFooterBytes);
  return {get_be(f, 0, 8),
          get_be(f, 8, 8),
          get_be(f, 16, 8),
          static_cast<uint32_t>(get_be(f, 24, 4)),
          static_cast<uint32_t>(get_be(f, 28, 4)),
          std::string(f.substr(32))};
}

// The raw entries of a block, decoded back; nullopt values are tombstones.
std::vector<std::pair<std::string, std::optional<std::string>>> decode_block(std::string_view raw) {
  // An entry is a 4-byte key length, the key and a flag byte, then for a live entry a 4-byte value
  // length and the value. There are no bounds checks beyond those of the string calls, so `raw`
  // must hold whole entries.
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  size_t at = 0;
  while (at < raw.size()) {
    const size_t klen = get_be(raw, at, 4);
    std::string key(raw.substr(at + 4, klen));
    at += 4 + klen;
    // Flag 0 marks a tombstone, which ends right here with no value length; an empty value has
    // flag 1 and length 0.
    if (raw[at++] == 0) {
      out.emplace_back(std::move(key), std::nullopt);
      continue;
    }
    const size_t vlen = get_be(raw, at, 4);
    out.emplace_back(std::move(key), std::string(raw.substr(at + 4, vlen)));
    at += 4 + vlen;
  }
  return out;
}

class SstableWriterTest : public ::testing::Test {
 protected:
  // The filler makes the table start at 152 instead of 0, so mixing up table-relative and file
  // offsets shows as a failure.
  void SetUp() override { env_.set_contents(kPath, std::string(kBase, 'h')); }

  Result<std::shared_ptr<SstableHandle>> write(const Entries& entries, uint64_t block_size,
                                               bool compression) {
    // The file and the store mapping are local; the returned handle stays usable because it shares
    // ownership of the file and of the mapping it was given.
    auto file = env_.open(kPath, {}).value();
    StoreMapping store(file);
    return write_sstable(store, 9, entries, entries.size(), block_size, compression);
  }

  std::string table_bytes(const SstableHandle& t) {
    // Reads the environment's copy of the file, not the handle's mapping, so the tests see what
    // was really written.
    return env_.contents(kPath)->substr(t.offset, t.length);
  }

  // The raw bytes of block i, decompressed when it is stored compressed, after checking its CRC.
  std::string raw_block(const SstableHandle& t, size_t i) {
    const Block& b = t.blocks[i];
    // Block offsets count from the table's start, and the checksum covers the stored form, so it
    // is checked before decompressing.
    const std::string stored = table_bytes(t).substr(b.offset, b.stored_len);
    EXPECT_EQ(b.crc, crc32_ieee(stored));
    if (!b.compressed) return stored;
    std::string raw(b.raw_len, '\0');
    // LZ4 returns the number of bytes produced, or a negative number for malformed input, so one
    // comparison covers both a bad block and a wrong raw length.
    const int n = LZ4_decompress_safe(stored.data(), raw.data(), static_cast<int>(stored.size()),
                                      static_cast<int>(raw.size()));
    EXPECT_EQ(n, static_cast<int>(b.raw_len));
    return raw;
  }

  FaultEnv env_;
};

// Bloom filter 24 bytes, index 32 and footer 40 make up the 96, with no block before them.
TEST_F(SstableWriterTest, EmptyTableIs96Bytes) {
  const auto table = write({}, 4096, true);
  ASSERT_TRUE(table.ok()) << table.error().to_string();
  const SstableHandle& t = **table;
  EXPECT_EQ(t.offset, kBase);
  EXPECT_EQ(t.length, 96u);
  EXPECT_EQ(env_.contents(kPath)->size(), kBase + 96);
  EXPECT_EQ(t.generation, 9u);
  EXPECT_EQ(t.entry_count, std::optional<uint64_t>(0));
  EXPECT_TRUE(t.blocks.empty());
  EXPECT_EQ(t.min_key, "");
  EXPECT_EQ(t.max_key, "");
  // The mapping covers the whole file, filler included, which is why the handle carries its own
  // offset.
  EXPECT_EQ(t.mmap->bytes(), *env_.contents(kPath));

  const std::string bytes = table_bytes(t);
  // The filter's numbers are little-endian (64 is stored as 40000000), unlike the big-endian
  // lengths in entries and footer.
  EXPECT_EQ(hex(bytes.substr(0, 24)),
            "40000000"
            "20000000"
            "0800000000000000"
            "0000000000000000");                               // m 64, k 32
  EXPECT_EQ(hex(bytes.substr(24, 32)), std::string(64, '0'));  // empty keys, 0 entries, 0 blocks
  const Footer f = footer_of(bytes);
  EXPECT_EQ(f.bloom_offset, 0u);
  EXPECT_EQ(f.index_offset, 24u);
  EXPECT_EQ(f.index_len, 32u);
  // A fixed value instead of a computed one, so a change to the encoding of filter or index shows
  // up here even when writer and checksum still agree.
  EXPECT_EQ(f.meta_crc, 0xb9439606u);
  EXPECT_EQ(f.reserved, 0u);
  EXPECT_EQ(f.magic, "VUQSST02");
}

TEST_F(SstableWriterTest, EntryEncoding) {
  // Compression is off, so the stored bytes are the raw entries. The three cases are the ones
  // easily confused: an empty key, an empty value and no value at all.
  const auto table = write({{"", "x"}, {"a", ""}, {"b", std::nullopt}}, 4096, false);
  ASSERT_TRUE(table.ok());
  ASSERT_EQ((*table)->blocks.size(), 1u);
  EXPECT_EQ(hex(raw_block(**table, 0)),
            "00000000"
            "01"
            "00000001"
            "78"  // empty key, value "x"
            "00000001"
            "61"
            "01"
            "00000000"  // key "a", empty value
            "00000001"
            "62"
            "00");  // key "b", tombstone
}

TEST_F(SstableWriterTest, BlockIsCutWhenItReachesTheBlockSize) {
  // "k1" with a 21-byte value is a 32-byte entry: exactly one block of size 32.
  const std::string v21(21, 'v');
  // Sizes are 4 + key + 1 for a tombstone and 4 more plus the value otherwise: k2 is 4+2+1+4+1 =
  // 12, k3 is 4+2+1 = 7, k4 is 4+2+1+4+40 = 51. An entry is not split, so the second block grows
  // from 19 to 70 bytes before it is cut.
  const std::string v40(40, 'z');
  const Entries entries = {{"k1", v21}, {"k2", "w"}, {"k3", std::nullopt}, {"k4", v40}};
  const auto table = write(entries, 32, false);
  ASSERT_TRUE(table.ok());
  const SstableHandle& t = **table;
  ASSERT_EQ(t.blocks.size(), 2u);
  EXPECT_EQ(t.blocks[0].first_key, "k1");
  EXPECT_EQ(t.blocks[0].raw_len, 32u);
  // k2 (12 bytes) and k3 (7) stay below 32; k4 (51) ends the block past it.
  EXPECT_EQ(t.blocks[1].first_key, "k2");
  // Without compression the first block is stored in its 32 raw bytes, and the second follows
  // directly.
  EXPECT_EQ(t.blocks[1].offset, 32u);
  EXPECT_EQ(t.blocks[1].raw_len, 12u + 7u + 51u);
  EXPECT_EQ(t.min_key, "k1");
  EXPECT_EQ(t.max_key, "k4");
  EXPECT_EQ(t.entry_count, std::optional<uint64_t>(4));
  std::vector<std::pair<std::string, std::optional<std::string>>> all;
  for (size_t i = 0; i < t.blocks.size(); ++i) {
    for (auto& e : decode_block(raw_block(t, i))) all.push_back(std::move(e));
  }
  // Reading the blocks in turn gives all entries in key order, so index 2 is k3 from the middle of
  // the second block.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[2], (std::pair<std::string, std::optional<std::string>>{"k3", std::nullopt}));
}

TEST_F(SstableWriterTest, CompressionIsKeptOnlyWhenStrictlyShorter) {
  // A fixed seed gives the same noise on each run, so the outcome for the second block does not
  // vary.
  std::mt19937_64 rng(7);
  std::string noise(3000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  const std::string text(3000, 'a');
  // Each entry is 10 + 3000 bytes and passes the block size of 2000 alone, which puts text and
  // noise in separate blocks.
  const auto table = write({{"a", text}, {"b", noise}}, 2000, true);
  ASSERT_TRUE(table.ok());
  const SstableHandle& t = **table;
  ASSERT_EQ(t.blocks.size(), 2u);
  EXPECT_TRUE(t.blocks[0].compressed);
  EXPECT_LT(t.blocks[0].stored_len, t.blocks[0].raw_len);
  EXPECT_FALSE(t.blocks[1].compressed);
  EXPECT_EQ(t.blocks[1].stored_len, t.blocks[1].raw_len);
  EXPECT_EQ(decode_block(raw_block(t, 0))[0].second, text);
  EXPECT_EQ(decode_block(raw_block(t, 1))[0].second, noise);
  // The next block starts after the stored length, not the raw one; the two differ here because
  // the first block is compressed.
  EXPECT_EQ(t.blocks[1].offset, t.blocks[0].stored_len);
}

TEST_F(SstableWriterTest, ThoroughCompressionWritesTheSameBlocksEachDecodableAlone) {
  // Rows that repeat their column names, as stored rows do, and one block of noise that no
  // compressor shortens.
  std::vector<std::string> keys;
  std::vector<std::string> values;
  for (int i = 0; i < 400; ++i) {
    keys.push_back(fmt::format("row{:06}", i));
    values.push_back(
        fmt::format("id={};group={};name=name-{};tag=tag-{:04}", i, i % 7, i * 31, i % 1000));
  }
  std::mt19937_64 rng(11);
  std::string noise(3000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  // The first ends a block; the second is then a block of its own, which stays raw, and the
  // block after it is compressed again.
  keys.push_back("zz-noise-1");
  values.push_back(noise);
  keys.push_back("zz-noise-2");
  values.push_back(noise);
  // Key order must hold across the groups: "row" sorts before "zz-noise", that before "zz-row",
  // and "zzzz-gone" comes last.
  for (int i = 0; i < 40; ++i) {
    keys.push_back(fmt::format("zz-row{:03}", i));
    values.push_back(fmt::format("id={};group={};name=name-{}", i, i % 7, i * 31));
  }
  // Entries are views into `keys` and `values`, so they are built only once both vectors have
  // stopped growing; a reallocation would leave earlier views dangling.
  Entries entries;
  for (size_t i = 0; i < keys.size(); ++i) entries.push_back({keys[i], values[i]});
  entries.push_back({"zzzz-gone", std::nullopt});

  std::map<CompressionEffort, std::shared_ptr<SstableHandle>> tables;
  for (const CompressionEffort effort : {CompressionEffort::kQuick, CompressionEffort::kThorough}) {
    // Resets the file so that both efforts write at the same offset to the same starting contents.
    env_.set_contents(kPath, std::string(kBase, 'h'));
    auto file = env_.open(kPath, {}).value();
    StoreMapping store(file);
    size_t at = 0;
    // The outer optional signals the end of the input and the inner Result could carry a source
    // error; this source has none.
    auto next = [&]() -> std::optional<Result<SstEntry>> {
      if (at == entries.size()) return std::nullopt;
      return Result<SstEntry>(entries[at++]);
    };
    auto table = write_merged_sstable(store, 5, next, entries.size(), 512, true, effort);
    ASSERT_TRUE(table.ok());
    const SstableHandle& t = **table;
    // Every block decompresses by itself (raw_block checks its length and CRC) to the entries
    // written, in order.
    std::vector<std::pair<std::string, std::optional<std::string>>> read;
    for (size_t i = 0; i < t.blocks.size(); ++i) {
      for (auto& entry : decode_block(raw_block(t, i))) read.push_back(std::move(entry));
    }
    ASSERT_EQ(read.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(read[i].first, entries[i].key);
      EXPECT_EQ(read[i].second, entries[i].value);
    }
    // The second noise value has a block to itself, so its key is that block's first key; the
    // first noise value closes a block that rows had begun.
    const auto noisy = std::find_if(t.blocks.begin(), t.blocks.end(),
                                    [](const Block& b) { return b.first_key == "zz-noise-2"; });
    ASSERT_NE(noisy, t.blocks.end());
    EXPECT_FALSE(noisy->compressed);
    // Checked before the next block is looked at, because the noise block could otherwise be the
    // last one.
    ASSERT_NE(noisy + 1, t.blocks.end());
    EXPECT_TRUE(noisy[1].compressed);
    tables[effort] = std::move(table).value();
  }
  // The same blocks, cut at the same places; the thorough ones never longer.
  const SstableHandle& quick = *tables[CompressionEffort::kQuick];
  const SstableHandle& thorough = *tables[CompressionEffort::kThorough];
  ASSERT_EQ(quick.blocks.size(), thorough.blocks.size());
  uint64_t quick_bytes = 0;
  uint64_t thorough_bytes = 0;
  for (size_t i = 0; i < quick.blocks.size(); ++i) {
    EXPECT_EQ(quick.blocks[i].first_key, thorough.blocks[i].first_key);
    // Blocks are cut by raw size, so the effort may change the stored length but not the raw
    // length or the first key.
    EXPECT_EQ(quick.blocks[i].raw_len, thorough.blocks[i].raw_len);
    quick_bytes += quick.blocks[i].stored_len;
    thorough_bytes += thorough.blocks[i].stored_len;
  }
  // Compares the totals over all blocks, not block by block.
  EXPECT_LE(thorough_bytes, quick_bytes);
}

TEST_F(SstableWriterTest, BloomAndIndexAreCoveredByMetaCrc) {
  Entries entries;
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) keys.push_back(fmt::format("key{:05}", i));
  std::vector<std::string> values;
  for (const std::string& k : keys) values.push_back(k + "-value");
  for (size_t i = 0; i < keys.size(); ++i) entries.push_back({keys[i], values[i]});
  const auto table = write(entries, 256, true);
  ASSERT_TRUE(table.ok());
  const SstableHandle& t = **table;
  const std::string bytes = table_bytes(t);
  const Footer f = footer_of(bytes);
  // The writer chains the checksum over filter and index in two calls; here it is taken in one
  // pass over the joined bytes, which must give the same value.
  EXPECT_EQ(f.meta_crc, crc32_ieee(std::string_view(bytes).substr(
                            f.bloom_offset, f.index_offset + f.index_len - f.bloom_offset)));
  EXPECT_EQ(f.index_offset + f.index_len + kSstFooterBytes, t.length);
  // The stored Bloom filter is the handle's, and holds every key.
  const BloomFilter stored =
      BloomFilter::decode(std::string_view(bytes).substr(f.bloom_offset)).value();
  EXPECT_EQ(stored, t.bloom);
  EXPECT_EQ(stored.m(), BloomFilter::for_entries(300).m());
  // A Bloom filter may report keys that were not added but must not miss one that was.
  for (const std::string& k : keys) EXPECT_TRUE(stored.might_contain(k));
  // The stored index lists the handle's blocks.
  const IndexV2 index =
      IndexV2::decode(std::string_view(bytes).substr(f.index_offset, f.index_len)).value();
  ASSERT_EQ(index.blocks.size(), t.blocks.size());
  EXPECT_EQ(index.entry_count, 300u);
  for (size_t i = 0; i < t.blocks.size(); ++i) {
    EXPECT_EQ(index.blocks[i].first_key, t.blocks[i].first_key);
    EXPECT_EQ(index.blocks[i].crc, t.blocks[i].crc);
  }
}

TEST_F(SstableWriterTest, MergeFormCountsEntriesAndStopsAtAnError) {
  auto file = env_.open(kPath, {}).value();
  std::vector<Result<SstEntry>> items = {SstEntry{"a", "1"}, SstEntry{"b", std::nullopt}};
  size_t at = 0;
  auto next = [&]() -> std::optional<Result<SstEntry>> {
    if (at == items.size()) return std::nullopt;
    // Returns a copy and leaves the vector intact, so the second write can start over with `at`
    // back at 0.
    return items[at++];
  };
  StoreMapping store(file);
  const auto table = write_merged_sstable(store, 3, next, 1000, 4096, true);
  ASSERT_TRUE(table.ok());
  EXPECT_EQ((*table)->entry_count, std::optional<uint64_t>(2));
  // The filter keeps the size for the estimate of 1000 although two entries were written, while
  // the recorded count is the real one.
  EXPECT_EQ((*table)->bloom.m(), BloomFilter::for_entries(1000).m());

  // The error comes third, after two good entries, so the write stops midway with a table begun
  // but not finished.
  items.push_back(VuqError::corruption("source failed"));
  at = 0;
  const auto failed = write_merged_sstable(store, 4, next, 3, 4096, true);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), VuqError::corruption("source failed"));
}

TEST_F(SstableWriterTest, AFailureAtAnyWriteLeavesTheBytesBeforeTheOldEnd) {
  // Enough data for several buffer flushes and a direct write of a large block.
  Entries entries;
  std::vector<std::string> keys;
  std::mt19937_64 rng(1);
  for (int i = 0; i < 3000; ++i) keys.push_back(fmt::format("key{:06}", i));
  std::string big(100000, '\0');
  for (char& c : big) c = static_cast<char>(rng());
  // Both branches are existing strings, so the conditional gives a reference and the view stays
  // valid. The large random value sits in the middle, with buffered writes before and after it.
  for (const std::string& k : keys) entries.push_back({k, k == "key001500" ? big : k});
  const std::string before = *env_.contents(kPath);

  // The counter runs on across calls, so the number of writes in a clean run is a difference. The
  // loop below then fails each of those writes in turn.
  const uint64_t writes_before = env_.calls(FsOp::kWrite);
  ASSERT_TRUE(write(entries, 512, true).ok());
  const uint64_t writes = env_.calls(FsOp::kWrite) - writes_before;
  ASSERT_GE(writes, 3u);

  for (uint64_t i = 0; i < writes; ++i) {
    // Keeping 0 bytes is a write that did nothing; keeping 1000 is one torn partway.
    for (const size_t keep : {size_t{0}, size_t{1000}}) {
      SCOPED_TRACE(fmt::format("write {} keeping {}", i, keep));
      // The previous round left part of a table behind the old end, so the file is reset each
      // time.
      env_.set_contents(kPath, before);
      env_.inject_nth(FsOp::kWrite, i, Fault{.error = EIO, .keep_bytes = keep});
      const auto table = write(entries, 512, true);
      env_.clear_faults();
      ASSERT_FALSE(table.ok());
      EXPECT_EQ(table.error(), VuqError::backend("Input/output error"));
      // Only the old bytes are compared; what follows them may be a partial table.
      EXPECT_EQ(env_.contents(kPath)->substr(0, before.size()), before);
    }
  }
  // A failing size call stops begin() before anything is written; a failing map call stops
  // finish() after the whole table is in the file.
  for (const FsOp op : {FsOp::kSize, FsOp::kMap}) {
    env_.set_contents(kPath, before);
    env_.inject_nth(op, 0);
    EXPECT_FALSE(write(entries, 512, true).ok());
    env_.clear_faults();
    EXPECT_EQ(env_.contents(kPath)->substr(0, before.size()), before);
  }
}

}  // namespace
}  // namespace vuqra::sstable_writer_test
