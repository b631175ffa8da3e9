/*
 * Checks that a sorted table opens, answers lookups, scans and verifies as its bytes dictate, and
 * that damaged bytes give an exact error text. Helpers assemble tables by hand in the version-2 or
 * the legacy layout: entries become raw blocks, blocks become data, filter and index, and a footer
 * goes on last. Damage made to the parts is covered by the metadata checksum, which is computed
 * during assembly, while damage made to the finished bytes is not. The fixture places the bytes
 * behind a file header and opens them through a StoreMapping; the random test goes through
 * write_sstable instead and compares with a std::map.
 */
#include "storage-lsm/table/sstable_handle.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <lz4.h>

#include <map>
#include <random>

#include "core/record.h"
#include "storage-lsm/env/crc32.h"
#include "storage-lsm/table/sst_cursor.h"
#include "storage-lsm/table/sstable_writer.h"
#include "storage-lsm/testing/fault_env.h"
#include "storage-lsm/testing/lsm_test_util.h"

namespace vuqra::sstable_handle_test {
namespace {

using lsm_test::put_be;

constexpr std::string_view kPath = "/store.vuqra";
constexpr uint64_t kBase = 128;  // a container's header in front of its first table
// Appears in the expected error texts below as "sstable generation 9", so changing it breaks those
// literals.
constexpr uint64_t kGen = 9;

using Model = std::map<std::string, std::optional<std::string>>;

// Big-endian bytes of `v`: be(5, 4) is 00 00 00 05. The string is sized first because put_be
// writes into existing bytes.
std::string be(uint64_t v, size_t width) {
  std::string out(width, '\0');
  put_be(out, 0, width, v);
  return out;
}

// The raw bytes of one entry; no value is a tombstone.
std::string entry(std::string_view key, std::optional<std::string_view> value) {
  // Layout: 4-byte key length, key, tag byte, then for tag 1 a 4-byte value length and the value.
  // entry("a", "1") takes 4+1+1+4+1 = 11 bytes and a tombstone for "b" takes 6, sizes the offsets
  // in the tests below rest on.
  std::string out = be(key.size(), 4) + std::string(key);
  if (!value) return out + '\0';
  return out + '\1' + be(value->size(), 4) + std::string(*value);
}

// A block before storage. Nothing ties first_key to the entries in raw, so a test can state a
// first key that the bytes contradict.
struct RawBlock {
  std::string first_key;
  std::string raw;
  bool compress = false;
};

// The filter is built from the keys a test names, not from the block bytes, so a key that no block
// holds can still pass it.
BloomFilter bloom_over(const std::vector<std::string>& keys) {
  BloomFilter bloom = BloomFilter::for_entries(keys.size());
  for (const std::string& k : keys) bloom.insert(k);
  return bloom;
}

// The index stays a struct rather than bytes so that tests can alter single fields before
// assemble_v2 encodes it.
struct V2Parts {
  std::string data;
  std::string bloom;
  IndexV2 index;
};

// Version-2 parts from raw blocks, CRCs correct; tests damage them before assembling.
V2Parts v2_parts(const std::vector<RawBlock>& blocks, const std::vector<std::string>& keys) {
  V2Parts p;
  p.bloom = bloom_over(keys).encode();
  // front() and back() are undefined on an empty vector; a table without keys leaves both bounds
  // as empty strings.
  if (!keys.empty()) {
    p.index.min_key = keys.front();
    p.index.max_key = keys.back();
  }
  // The count comes from `keys`, not from parsing the blocks, so the two agree only when the
  // caller passes matching lists.
  p.index.entry_count = keys.size();
  for (const RawBlock& b : blocks) {
    std::string stored = b.raw;
    if (b.compress) {
      // The buffer first gets LZ4's worst-case size, then shrinks to the length the compressor
      // returns. The inner stored.size() is read before the outer resize takes effect, so it still
      // gives the full capacity.
      stored.resize(static_cast<size_t>(LZ4_compressBound(static_cast<int>(b.raw.size()))));
      stored.resize(static_cast<size_t>(LZ4_compress_default(b.raw.data(), stored.data(),
                                                             static_cast<int>(b.raw.size()),
                                                             static_cast<int>(stored.size()))));
    }
    // The offset is relative to the table's start and is taken before this block's bytes are
    // appended; appending first would point it at the block's end. The CRC covers the stored
    // bytes, compressed or not, rather than the raw ones.
    p.index.blocks.push_back(BlockMeta{.first_key = b.first_key,
                                       .offset = p.data.size(),
                                       .stored_len = static_cast<uint32_t>(stored.size()),
                                       .raw_len = static_cast<uint32_t>(b.raw.size()),
                                       .compressed = b.compress,
                                       .crc = crc32_ieee(stored)});
    p.data += stored;
  }
  return p;
}

// Order in the file: data, filter, index, footer. Since data comes first, its size is the filter's
// offset, and adding the filter's size gives the index's offset.
std::string assemble_v2(const V2Parts& p) {
  const std::string index = p.index.encode().value();
  // meta_crc runs over the filter and then on over the index, the first CRC being passed in as the
  // start of the second. Block data is not part of it; each block has its own CRC.
  const SstFooter footer{.bloom_offset = p.data.size(),
                         .index_offset = p.data.size() + p.bloom.size(),
                         .index_len = index.size(),
                         .meta_crc = crc32_ieee(index, crc32_ieee(p.bloom))};
  return p.data + p.bloom + index + footer.encode();
}

// A legacy table: blocks at the given offsets (normally ascending), 24-byte footer.
std::string legacy_table(const std::string& data, const std::vector<LegacyIndex::Entry>& entries,
                         const std::vector<std::string>& keys) {
  // The legacy index stores just a first key and an offset per block: no length, CRC or entry
  // count. A reader has to take a block's length from the next block's offset, or from the
  // filter's offset for the last block.
  const std::string bloom = bloom_over(keys).encode();
  const std::string index = encode_record([&](RecordWriter& w) {
                              w.put_bytes(keys.empty() ? "" : keys.front());
                              w.put_bytes(keys.empty() ? "" : keys.back());
                              w.put_count(entries.size());
                              for (const auto& e : entries) {
                                w.put_bytes(e.first_key);
                                w.put_u64(e.offset);
                              }
                            }).value();
  // The footer is three 8-byte numbers: filter offset, index offset and index length. It has
  // neither a magic nor a checksum.
  return data + bloom + index + be(data.size(), 8) + be(data.size() + bloom.size(), 8) +
         be(index.size(), 8);
}

class SstableHandleTest : public ::testing::Test {
 protected:
  // Puts `table` behind the header bytes and opens it.
  Result<std::shared_ptr<SstableHandle>> open_bytes(std::string_view table) {
    // The header in front makes table offsets and file offsets differ by 128, so code that mixes
    // them up reads 'h' bytes instead of the table.
    env_.set_contents(kPath, std::string(kBase, 'h') + std::string(table));
    // A second call in one test replaces the store; tables opened earlier hold their file and
    // mapping through shared pointers of their own.
    store_ = std::make_unique<StoreMapping>(env_.open(kPath, {}).value());
    return SstableHandle::open(*store_, kGen, kBase, table.size());
  }

  // Declared before store_ so that it is destroyed after it: the store holds a file opened from
  // this environment.
  FaultEnv env_;
  std::unique_ptr<StoreMapping> store_;
};

// Everything a cursor yields, with its error (if any) as a final "!" pair.
std::vector<std::pair<std::string, std::optional<std::string>>> drain(SstCursor cursor) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  // next() gives nullopt at the end, and otherwise a result holding either an entry or an error.
  // The loop stops at the first error, so "!" can only be the last pair when it stands for one.
  while (auto item = cursor.next()) {
    if (!item->ok()) {
      out.emplace_back("!", item->error().message());
      break;
    }
    // Key and value are copied into strings, so the result does not depend on bytes the cursor may
    // let go of as it advances.
    out.emplace_back(
        std::string((*item)->key),
        (*item)->value ? std::optional<std::string>((*item)->value.value()) : std::nullopt);
  }
  return out;
}

// The expected result of a scan. Filtering each key on both bounds also covers a lower bound above
// the upper one, which gives an empty list. std::map orders strings by unsigned bytes, so 0x80
// sorts after 0x7f.
std::vector<std::pair<std::string, std::optional<std::string>>> model_range(const Model& model,
                                                                            const Bound& lo,
                                                                            const Bound& hi) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  for (const auto& [k, v] : model) {
    if (admits_as_lower(lo, k) && admits_as_upper(hi, k)) out.emplace_back(k, v);
  }
  return out;
}

// Keys are printed as hex because the random ones contain zero and other unprintable bytes.
std::string describe(const Bound& b) {
  if (const auto* in = std::get_if<Included>(&b)) return "Included(" + lsm_test::hex(in->key) + ")";
  if (const auto* ex = std::get_if<Excluded>(&b)) return "Excluded(" + lsm_test::hex(ex->key) + ")";
  return "Unbounded";
}

TEST_F(SstableHandleTest, RandomRoundTripAgreesWithAModel) {
  // A fixed seed makes a failing round repeat exactly. Adding or removing a draw from rng changes
  // everything drawn after it.
  std::mt19937_64 rng(20261214);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    // Short keys over a few byte values, 0x00 and 0xFF among them, so that prefixes, equal
    // neighbours and misses between keys all occur.
    const std::string alphabet("\x00\x01\x7f\x80\xfe\xff", 6);
    // Lengths run from 0 to 3 over six byte values, so just 1+6+36+216 = 259 keys exist. That
    // makes repeated keys and probes that hit frequent, and it includes the empty key.
    auto random_key = [&] {
      std::string k(rng() % 4, '\0');
      for (char& c : k) c = alphabet[rng() % alphabet.size()];
      return k;
    };
    Model model;
    // Zero entries is a possible draw, and repeated keys overwrite each other, so the model can
    // hold fewer than `n` entries.
    const size_t n = rng() % 200;
    for (size_t i = 0; i < n; ++i) {
      // About one entry in four is a tombstone. Values may have length 0, which must stay distinct
      // from a tombstone.
      model[random_key()] =
          rng() % 4 == 0 ? std::nullopt : std::optional<std::string>(std::string(rng() % 40, 'v'));
    }
    // The values are views into the model's strings, so the model must not change until the table
    // is written.
    std::vector<SstEntry> entries;
    for (const auto& [k, v] : model)
      entries.push_back({k, v ? std::optional<std::string_view>(*v) : std::nullopt});

    env_.set_contents(kPath, std::string(kBase, 'h'));
    auto file = env_.open(kPath, {}).value();
    // Sizes from 1 to 128 bytes spread even a small set of entries over many blocks, which puts
    // many keys at block edges.
    const uint64_t block_size = 1 + rng() % 128;
    StoreMapping store(file);
    auto written = write_sstable(store, kGen, entries, entries.size(), block_size, round % 2 == 0);
    ASSERT_TRUE(written.ok()) << written.error().to_string();
    // The table is opened again from its bytes at the place the writer reported; the checks that
    // follow compare this handle with the one the writer built.
    auto opened = SstableHandle::open(store, kGen, (*written)->offset, (*written)->length);
    ASSERT_TRUE(opened.ok()) << opened.error().to_string();
    const std::shared_ptr<const SstableHandle> t = *opened;
    EXPECT_EQ(t->blocks, (*written)->blocks);
    EXPECT_EQ(t->bloom, (*written)->bloom);
    EXPECT_EQ(t->entry_count, std::optional<uint64_t>(model.size()));

    // Keys to probe: every key, misses, min_key, and the last key of every block.
    std::vector<std::string> probes;
    for (const auto& kv : model) probes.push_back(kv.first);
    for (int i = 0; i < 30; ++i) probes.push_back(random_key());
    // Starts at 1 because block 0 has no predecessor. The key just before block b's first key in
    // the model is the last key of block b-1.
    for (size_t b = 1; b < t->blocks.size(); ++b) {
      probes.push_back(std::prev(model.find(t->blocks[b].first_key))->first);
    }
    for (const std::string& k : probes) {
      const auto got = t->get(k);
      ASSERT_TRUE(got.ok()) << got.error().to_string();
      const auto it = model.find(k);
      if (it == model.end()) {
        EXPECT_FALSE(got->has_value()) << lsm_test::hex(k);
      } else {
        // A deleted key must be found, as a tombstone; only a key missing from the model counts as
        // absent.
        ASSERT_TRUE(got->has_value()) << lsm_test::hex(k);
        EXPECT_EQ(got->value().is_tombstone(), !it->second.has_value());
        if (it->second) {
          EXPECT_EQ(got->value().value(), *it->second);
        }
      }
    }
    std::vector<Bound> bounds{Unbounded{}};
    // The stride keeps the sample to at most 12 probes, since the bounds are later tried in pairs.
    // With 230 probes it is 1 + 19 = 20, which picks indices 0, 20, ... 220.
    for (size_t i = 0; i < probes.size(); i += 1 + probes.size() / 12) {
      bounds.push_back(Included{probes[i]});
      bounds.push_back(Excluded{probes[i]});
    }
    // The last key of a block is where a scan has to cross into the next one: as an excluded lower
    // bound it leaves nothing to yield from its own block.
    for (size_t b = 1; b < t->blocks.size(); b += 3) {
      const std::string last = std::prev(model.find(t->blocks[b].first_key))->first;
      bounds.push_back(Excluded{last});
      bounds.push_back(Included{last});
    }
    if (!model.empty()) {
      bounds.push_back(Excluded{t->min_key});
      bounds.push_back(Included{t->max_key});
    }
    // Each bound is tried as lower and as upper, so inverted and single-key ranges occur too.
    for (const Bound& lo : bounds) {
      for (const Bound& hi : bounds) {
        SCOPED_TRACE(describe(lo) + " .. " + describe(hi));
        EXPECT_EQ(drain(SstableHandle::cursor(t, lo, hi)), model_range(model, lo, hi));
      }
    }
    ASSERT_TRUE(t->verify().ok());
  }
}

TEST_F(SstableHandleTest, ABlockPastTheEndMetByALongCursorFailsInItsPlace) {
  // Five one-entry blocks, every other one compressed; the damaged one's offset wraps (only the
  // last block's is checked at open). A cursor that has read two blocks fetches each next block
  // ahead: one lying outside the file must still fail only where it is read.
  using Items = std::vector<std::pair<std::string, std::optional<std::string>>>;
  const std::vector<std::string> keys = {"a", "b", "c", "d", "e"};
  // Block 1 is read before any fetch ahead starts, block 2 is the first to be fetched ahead, and
  // block 3 comes later. Block 4 is left out because a bad last block already fails at open.
  for (const size_t damaged : {size_t{1}, size_t{2}, size_t{3}}) {
    SCOPED_TRACE(damaged);
    std::vector<RawBlock> blocks;
    for (size_t i = 0; i < keys.size(); ++i) {
      blocks.push_back({keys[i], entry(keys[i], keys[i] + "!"), i % 2 == 1});
    }
    V2Parts p = v2_parts(blocks, keys);
    // The offset is 2^64 - 3. Added to the table's offset 128 without an overflow check it would
    // wrap to 125, which lies inside the file. The change precedes assembly, so the metadata
    // checksum matches and the table opens.
    p.index.blocks[damaged].offset = ~uint64_t{0} - 2;
    auto t = open_bytes(assemble_v2(p));
    ASSERT_TRUE(t.ok()) << t.error().to_string();
    Items expected;
    // Entries in front of the damaged block must still come out, followed by the error in that
    // block's place.
    for (size_t i = 0; i < damaged; ++i) expected.emplace_back(keys[i], keys[i] + "!");
    expected.emplace_back(
        "!", fmt::format("sstable generation 9 block {} lies past the end of the file", damaged));
    EXPECT_EQ(drain(SstableHandle::cursor(*t, Unbounded{}, Unbounded{})), expected);
  }
}

TEST_F(SstableHandleTest, ExcludedLastKeyOfABlockYieldsNothingFromThatBlock) {
  V2Parts p =
      v2_parts({{"a", entry("a", "1") + entry("b", "2")}, {"c", entry("c", "3")}}, {"a", "b", "c"});
  auto t = open_bytes(assemble_v2(p));
  ASSERT_TRUE(t.ok()) << t.error().to_string();
  using Items = std::vector<std::pair<std::string, std::optional<std::string>>>;
  // "b" belongs to block 0, which has nothing after it. The cursor must move on to block 1 and not
  // take the exhausted block for the end of the table.
  EXPECT_EQ(drain(SstableHandle::cursor(*t, Excluded{"b"}, Unbounded{})), (Items{{"c", "3"}}));
  EXPECT_EQ(drain(SstableHandle::cursor(*t, Unbounded{}, Excluded{"a"})), Items{});
  EXPECT_EQ(drain(SstableHandle::cursor(*t, Included{"c"}, Included{"c"})), (Items{{"c", "3"}}));
}

TEST_F(SstableHandleTest, TableWithoutBlocksAnswersAbsentAndEnds) {
  auto t = open_bytes(assemble_v2(v2_parts({}, {})));
  ASSERT_TRUE(t.ok()) << t.error().to_string();
  // Both key bounds are empty strings here, so the empty key lies within them and the range alone
  // does not rule it out.
  EXPECT_FALSE((*t)->get("").value().has_value());
  EXPECT_FALSE(SstableHandle::cursor(*t, Unbounded{}, Unbounded{}).next().has_value());
  EXPECT_EQ((*t)->verify().value(), (SstVerifyCounts{0, 0, 0}));
}

TEST_F(SstableHandleTest, TombstoneIsPresent) {
  auto t = open_bytes(assemble_v2(v2_parts({{"k", entry("k", std::nullopt)}}, {"k"})));
  ASSERT_TRUE(t.ok());
  const auto got = (*t)->get("k").value();
  // Present but deleted differs from absent: in a layered store, an absent answer would send the
  // reader on to older tables, where a deleted value could still be found.
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->is_tombstone());
}

TEST_F(SstableHandleTest, KeysOutsideTheRangeAreAbsentWithoutABlockRead) {
  // The block is damaged: only a lookup that reads it can notice.
  V2Parts p = v2_parts({{"b", entry("b", "1") + entry("d", "2")}}, {"b", "d"});
  // Altered before assembly, so the metadata checksum covers the wrong block CRC and open
  // succeeds.
  p.index.blocks[0].crc ^= 1;
  auto t = open_bytes(assemble_v2(p));
  ASSERT_TRUE(t.ok());
  // "d\0" is the smallest key above max_key "d"; its length is given explicitly because the
  // literal contains a zero byte.
  for (const std::string& key : {std::string("a"), std::string("d\0", 2), std::string("e")}) {
    SCOPED_TRACE(lsm_test::hex(key));
    const auto got = (*t)->get(key);
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    EXPECT_FALSE(got->has_value());
  }
  // The contrast case: "d" is in range and in the filter, so the lookup reads the block and meets
  // the bad CRC.
  EXPECT_EQ((*t)->get("d").error().message(), "sstable generation 9 block 0: checksum mismatch");
}

TEST_F(SstableHandleTest, LegacyTablesRead) {
  const std::string b0 = entry("a", "1") + entry("b", std::nullopt);
  const std::string b1 = entry("c", "3");
  // b0 takes 11 + 6 = 17 bytes, so the second block starts at offset 17 and the filter at 28.
  const std::string table = legacy_table(b0 + b1, {{"a", 0}, {"c", b0.size()}}, {"a", "b", "c"});
  auto t = open_bytes(table);
  ASSERT_TRUE(t.ok()) << t.error().to_string();
  EXPECT_EQ((*t)->entry_count, std::nullopt);
  ASSERT_EQ((*t)->blocks.size(), 2u);
  // The length is derived as 28 - 17 = 11. Legacy blocks are uncompressed, so raw_len equals
  // stored_len, and there is no CRC to hold.
  EXPECT_EQ((*t)->blocks[1], (Block{.first_key = "c",
                                    .crc = std::nullopt,
                                    .offset = b0.size(),
                                    .stored_len = b1.size(),
                                    .raw_len = b1.size(),
                                    .compressed = false}));
  EXPECT_EQ((*t)->get("a").value()->value(), "1");
  EXPECT_TRUE((*t)->get("b").value()->is_tombstone());
  EXPECT_EQ((*t)->get("c").value()->value(), "3");
  using Items = std::vector<std::pair<std::string, std::optional<std::string>>>;
  EXPECT_EQ(drain(SstableHandle::cursor(*t, Included{"b"}, Unbounded{})),
            (Items{{"b", std::nullopt}, {"c", "3"}}));
  // No block checked by CRC, two legacy blocks unchecked, three entries; the tombstone counts as
  // an entry.
  EXPECT_EQ((*t)->verify().value(), (SstVerifyCounts{0, 2, 3}));
}

TEST_F(SstableHandleTest, LegacyKeyBelowTheFirstBlockIsAbsent) {
  // min_key "a" lies below the first block's first key "b": possible only in legacy tables.
  const std::string b0 = entry("b", "1");
  auto t = open_bytes(legacy_table(b0, {{"b", 0}}, {"a", "b"}));
  ASSERT_TRUE(t.ok()) << t.error().to_string();
  // "a" is in the key range and in the filter, yet no block starts at or below it, so the search
  // for its block must come back empty-handed without reading block 0.
  EXPECT_FALSE((*t)->get("a").value().has_value());
}

TEST_F(SstableHandleTest, LegacyWrappedOffsetLiesPastTheEndOfTheFile) {
  // Offsets out of order: block 0 gets a wrapped length; the last block still ends at
  // bloom_offset, so the table opens.
  const std::string b0 = entry("a", "1");
  const std::string b1 = entry("c", "3");
  // Block 0 claims offset 12 and the next block offset 0, so its length 0 - 12 wraps to 2^64 - 12.
  // Block 1 runs from 0 to the filter at 22 and passes the check at open.
  auto t = open_bytes(legacy_table(b0 + b1, {{"a", b0.size() + 1}, {"c", 0}}, {"a", "c"}));
  ASSERT_TRUE(t.ok()) << t.error().to_string();
  EXPECT_EQ((*t)->blocks[0].stored_len, uint64_t{0} - (b0.size() + 1));
  const std::string text = "sstable generation 9 block 0 lies past the end of the file";
  EXPECT_EQ((*t)->get("a").error().message(), text);
  EXPECT_EQ((*t)->verify().error().message(), text);
  using Items = std::vector<std::pair<std::string, std::optional<std::string>>>;
  // The scan starts at the bad block and ends with its error; the readable second block is not
  // reached.
  EXPECT_EQ(drain(SstableHandle::cursor(*t, Unbounded{}, Unbounded{})), (Items{{"!", text}}));
}

TEST_F(SstableHandleTest, ShortTablesAreReadAsLegacy) {
  // 39 bytes ending in the magic: too short for the version-2 footer, so the last 24 bytes are a
  // legacy footer, whose index_len (the magic's bytes) reaches far beyond the table.
  const std::string table = std::string(31, '\0') + std::string(kSstMagic);
  auto t = open_bytes(table);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message(), "sstable generation 9 has an inconsistent footer");
  // The same bytes as a 40-byte table are a version-2 footer with all offsets 0 and CRC 0 (the
  // CRC of nothing): the empty Bloom record fails to decode.
  auto v2 = open_bytes(std::string(1, '\0') + table);
  ASSERT_FALSE(v2.ok());
  EXPECT_EQ(v2.error().message(), "sstable generation 9: io error: unexpected end of file");
}

TEST_F(SstableHandleTest, ShortLz4ResultIsNotAnError) {
  V2Parts p = v2_parts({{"a", entry("a", std::string(100, 'x')), true}}, {"a"});
  // The entry takes 4+1+1+4+100 = 110 bytes while the index now claims 160. LZ4 treats the claimed
  // size as a capacity and reports the 110 bytes it wrote.
  p.index.blocks[0].raw_len += 50;
  auto t = open_bytes(assemble_v2(p));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ((*t)->get("a").value()->value(), std::string(100, 'x'));
  // The view must end at the decompressed 110 bytes, with no padding up to the claimed size.
  EXPECT_EQ((*t)->block_bytes(0).value().bytes(), entry("a", std::string(100, 'x')));
}

TEST_F(SstableHandleTest, TablesOfOneFileShareOneMapping) {
  const std::string first = assemble_v2(v2_parts({{"a", entry("a", "1")}}, {"a"}));
  const std::string second = assemble_v2(v2_parts({{"b", entry("b", "2")}}, {"b"}));
  env_.set_contents(kPath, std::string(kBase, 'h') + first + second);
  StoreMapping store(env_.open(kPath, {}).value());
  auto t1 = SstableHandle::open(store, 1, kBase, first.size()).value();
  auto t2 = SstableHandle::open(store, 2, kBase + first.size(), second.size()).value();
  // Compares pointers, so equal content in two separate mappings would not pass.
  EXPECT_EQ(t1->mmap, t2->mmap);
  EXPECT_EQ(env_.calls(FsOp::kMap), 1u);

  // The file grows: a table behind the old mapping's end maps the file afresh.
  const std::string third = assemble_v2(v2_parts({{"c", entry("c", "3")}}, {"c"}));
  env_.set_contents(kPath, *env_.contents(kPath) + third);
  auto t3 =
      SstableHandle::open(store, 3, kBase + first.size() + second.size(), third.size()).value();
  EXPECT_NE(t3->mmap, t1->mmap);
  EXPECT_EQ(t3->get("c").value()->value(), "3");
  // The first table keeps the old mapping alive through its shared pointer, so it stays readable
  // after the store has moved to a larger one.
  EXPECT_EQ(t1->get("a").value()->value(), "1");
}

TEST_F(SstableHandleTest, WrittenAndOpenedTablesShareTheStoreMapping) {
  env_.set_contents(kPath, std::string(kBase, 'h'));
  StoreMapping store(env_.open(kPath, {}).value());
  const std::vector<SstEntry> entries{{"a", "1"}};
  auto first = write_sstable(store, 1, entries, 1, 4096, false).value();
  auto second = write_sstable(store, 2, entries, 1, 4096, false).value();
  EXPECT_NE(first->mmap, second->mmap);  // the file grew past the first mapping
  auto reopened = SstableHandle::open(store, 1, first->offset, first->length).value();
  // Table 1 also lies within the mapping made for table 2, so reopening it takes the current one;
  // the map count stays at 2.
  EXPECT_EQ(reopened->mmap, second->mmap);
  EXPECT_EQ(env_.calls(FsOp::kMap), 2u);
}

// A damaged table, and where its damage shows.
struct Damage {
  std::string name;
  std::string table;
  std::string open_error;  // empty: opens, and the reads fail with read_error
  std::string read_error = {};
  bool probe_min_key = false;  // get() of min_key reaches the damage (else of max_key)
};

std::vector<Damage> damages() {
  const std::string ok_block = entry("a", "1") + entry("b", "2");
  // `change` runs before assembly, so the metadata checksum agrees with the altered filter or
  // index and the damage gets through to the check behind it. Cases that edit the returned string
  // bypass this.
  auto v2 = [&](auto&& change) {
    V2Parts p = v2_parts({{"a", ok_block}}, {"a", "b"});
    change(p);
    return assemble_v2(p);
  };
  std::vector<Damage> out;
  // One byte less than the 24-byte legacy footer, the smaller of the two.
  out.push_back({"too small", std::string(23, '\0'),
                 "sstable generation 9 is too small to contain a footer"});
  {
    std::string t = v2([](V2Parts&) {});
    // Counted from the end, the 40-byte footer has bloom_offset at 40, index_offset at 32 and
    // index_len at 24. The list copies `t`, so the same string is altered further for the next two
    // cases.
    put_be(t, t.size() - 32, 8, 1);  // index_offset below bloom_offset
    put_be(t, t.size() - 40, 8, 2);
    out.push_back({"footer order", t, "sstable generation 9 has an inconsistent footer"});
    put_be(t, t.size() - 40, 8, 0);
    put_be(t, t.size() - 32, 8, 1);
    // Index offset 1 plus length 2^64 - 1 wraps to 0, which a plain sum compared with the table
    // size would let through.
    put_be(t, t.size() - 24, 8, ~uint64_t{0});
    out.push_back({"footer overflow", t, "sstable generation 9 has an inconsistent footer"});
    // No wrap this time: offset 1 plus the whole table's size ends past the table. The stale
    // checksum does not show, because the footer's bounds are checked first.
    put_be(t, t.size() - 24, 8, t.size());
    out.push_back({"footer beyond table", t, "sstable generation 9 has an inconsistent footer"});
  }
  {
    std::string t = v2([](V2Parts&) {});
    t[t.size() - 41] ^= 1;  // last index byte
    out.push_back({"meta crc", t, "sstable generation 9: bloom/index checksum mismatch"});
  }
  out.push_back({"bloom record", v2([](V2Parts& p) { p.bloom.resize(10); }),
                 "sstable generation 9: io error: unexpected end of file"});
  out.push_back({"index record", v2([](V2Parts& p) {
                   p.index.blocks.clear();
                   p.index.min_key.clear();
                 }),
                 ""});
  // The table opens with an entry count of 2 and no blocks. Lookups and scans simply find nothing,
  // so verify's count is what reveals it.
  out.back().read_error = "sstable generation 9: index records 2 entries but the blocks hold 0";
  // The first byte of the record belongs to the bit count, which becomes 255. That many bits need
  // 32 bytes, and the filter for two keys has 8.
  out.push_back({"bloom bits short", v2([](V2Parts& p) { put_be(p.bloom, 0, 1, 0xFF); }),
                 "sstable generation 9: bloom filter of 255 bits holds only 8 bytes"});
  out.push_back({"bloom without bits",
                 v2([](V2Parts& p) { p.bloom = BloomFilter::from_parts(0, 3, "").encode(); }),
                 "sstable generation 9: bloom filter has no bits but 3 probes"});
  // The block is 22 bytes and so is the data section; a length of 23 runs into the filter.
  out.push_back({"past data section", v2([](V2Parts& p) { p.index.blocks[0].stored_len += 1; }),
                 "sstable generation 9: block index points past the data section"});
  {
    // Two blocks: only the last is checked at open; the first lies past the end.
    V2Parts p = v2_parts({{"a", entry("a", "1")}, {"b", entry("b", "2")}}, {"a", "b"});
    // The bad block holds min_key "a", while max_key "b" lies in the sound second block; hence the
    // `true` that makes the lookup use min_key.
    p.index.blocks[0].offset = ~uint64_t{0} - 2;
    out.push_back({"block offset", assemble_v2(p), "",
                   "sstable generation 9 block 0 lies past the end of the file", true});
  }
  {
    std::string t = v2([](V2Parts&) {});
    // Changed after assembly, but block data is outside the metadata checksum, so the table opens
    // and the block's own CRC fails on reading.
    t[0] ^= 1;
    out.push_back({"block crc", t, "", "sstable generation 9 block 0: checksum mismatch"});
  }
  out.push_back({"lz4", v2([&](V2Parts& p) {
                   // The new CRC is computed over the altered bytes, so the checksum passes and it
                   // is the decompressor that has to reject them.
                   p.data = std::string("\xf0\x00", 2) + p.data;
                   p.index.blocks[0] = BlockMeta{.first_key = "a",
                                                 .offset = 0,
                                                 .stored_len = static_cast<uint32_t>(p.data.size()),
                                                 .raw_len = 1000,
                                                 .compressed = true,
                                                 .crc = crc32_ieee(p.data)};
                 }),
                 "", "sstable generation 9 block 0: malformed LZ4 block"});
  // "y" is max_key and in the filter but in no block. Looking it up walks past the sound entries
  // "a" and "b" and so runs into whatever is appended behind them.
  auto block_of = [&](std::string raw) {
    return assemble_v2(v2_parts({{"a", std::move(raw)}}, {"a", "b", "y"}));
  };
  // This and the next four cases cut an entry off at successive fields: here 3 of the 4 key-length
  // bytes.
  out.push_back({"entry length", block_of(ok_block + std::string("\0\0\0", 3)), "",
                 "sstable entry truncated"});
  // Key length 5 with 2 key bytes.
  out.push_back({"entry key", block_of(ok_block + std::string("\0\0\0\5ab", 6)), "",
                 "sstable entry truncated"});
  out.push_back({"entry no tag", block_of(ok_block + std::string("\0\0\0\1z", 5)), "",
                 "sstable entry truncated"});
  // Tag 1 promises a 4-byte value length, of which 2 bytes are there.
  out.push_back({"entry value length", block_of(ok_block + std::string("\0\0\0\1z\1\0\0", 8)), "",
                 "sstable entry truncated"});
  // Value length 5 with 2 value bytes.
  out.push_back({"entry value", block_of(ok_block + std::string("\0\0\0\1z\1\0\0\0\5ab", 12)), "",
                 "sstable entry truncated"});
  // Only tags 0 (tombstone) and 1 (value) are defined.
  out.push_back({"entry tag", block_of(ok_block + std::string("\0\0\0\1z\7", 6)), "",
                 "unknown sstable entry tag 7"});
  out.push_back({"entry count", v2([](V2Parts& p) { p.index.entry_count = 5; }), "",
                 "sstable generation 9: index records 5 entries but the blocks hold 2"});
  return out;
}

TEST_F(SstableHandleTest, EveryDamageGivesItsText) {
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.name);
    auto t = open_bytes(d.table);
    if (!d.open_error.empty()) {
      ASSERT_FALSE(t.ok());
      EXPECT_EQ(t.error().kind(), VuqError::Kind::Corruption);
      EXPECT_EQ(t.error().message(), d.open_error);
      continue;
    }
    ASSERT_TRUE(t.ok()) << t.error().to_string();
    const Result<SstVerifyCounts> verified = (*t)->verify();
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.error().kind(), VuqError::Kind::Corruption);
    EXPECT_EQ(verified.error().message(), d.read_error);
    // Matches the names given in damages(), so renaming a case there means changing it here. In
    // both, the lookups and scans do not fail; only the count is wrong.
    if (d.name == "entry count" || d.name == "index record") continue;  // verify only
    // The reads that reach the block fail the same way, and again on a second read.
    for (int i = 0; i < 2; ++i) {
      // The second pass makes sure a failed read is not remembered as a usable block.
      const auto got = (*t)->get(d.probe_min_key ? (*t)->min_key : (*t)->max_key);
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), d.read_error);
      auto cursor = SstableHandle::cursor(*t, Unbounded{}, Unbounded{});
      auto item = cursor.next();
      ASSERT_TRUE(item.has_value());
      // The error comes first even when sound entries precede the damage, because the cursor
      // decodes a block whole before it yields from it.
      ASSERT_FALSE(item->ok());
      EXPECT_EQ(item->error().message(), d.read_error);
      // After an error the cursor is at its end; it does not skip to a later block.
      EXPECT_FALSE(cursor.next().has_value());
    }
  }
}

TEST_F(SstableHandleTest, ReadFailuresDuringOpen) {
  const std::string table = assemble_v2(v2_parts({{"a", entry("a", "1")}}, {"a"}));
  {
    SCOPED_TRACE("table beyond the file");
    env_.set_contents(kPath, std::string(kBase, 'h') + table);
    StoreMapping store(env_.open(kPath, {}).value());
    // Moved by one byte, the table's last byte falls behind the end of the file, so reading it
    // comes up short.
    const auto t = SstableHandle::open(store, kGen, kBase + 1, table.size());
    EXPECT_EQ(t.error(),
              VuqError::corruption("sstable generation 9 truncated: unexpected end of file"));
  }
  struct Case {
    FsOp op;
    VuqError error;
  };
  for (const Case& c :
       {Case{FsOp::kRead,
             VuqError::corruption("sstable generation 9 truncated: Input/output error")},
        Case{FsOp::kSize, VuqError::backend("Input/output error")},
        Case{FsOp::kMap, VuqError::backend("Input/output error")}}) {
    SCOPED_TRACE(static_cast<int>(c.op));
    env_.set_contents(kPath, std::string(kBase, 'h') + table);
    StoreMapping store(env_.open(kPath, {}).value());
    // Set after the file has been opened, so that the first matching call inside
    // SstableHandle::open is the one to fail. A failed read counts as Corruption, a failed size
    // query or mapping as Backend.
    env_.inject_nth(c.op, 0);
    EXPECT_EQ(SstableHandle::open(store, kGen, kBase, table.size()).error(), c.error);
    // Keeps a fault from carrying over into the next case.
    env_.clear_faults();
  }
}

}  // namespace
}  // namespace vuqra::sstable_handle_test
