#include "storage-lsm/table/block_cache.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "storage-lsm/db/lsm_storage_backend.h"
#include "storage-lsm/table/decoded_block.h"
#include "storage-lsm/table/sst_cursor.h"
#include "storage-lsm/table/sst_reverse_cursor.h"
#include "storage-lsm/table/sstable_writer.h"
#include "storage-lsm/testing/fault_env.h"
#include "storage-lsm/testing/lsm_test_util.h"

namespace vuqra::block_cache_test {
namespace {

using lsm_test::put;
using lsm_test::Rows;
using lsm_test::rows_of;

constexpr std::string_view kPath = "/cache/store.vuqra";
constexpr uint64_t kBase = 128;

// A decoded block holding `raw` as its only entry's value.
std::shared_ptr<const DecodedBlock> block_of(size_t raw) {
  std::string entry = std::string(4, '\0') + '\1' + std::string(4, '\0') + std::string(raw, 'x');
  lsm_test::put_be(entry, 5, 4, raw);
  auto block = std::make_shared<DecodedBlock>();
  EXPECT_TRUE(decode_block(BlockBytes::owned(std::move(entry)), *block).ok());
  return block;
}

TEST(BlockCacheTest, EvictsTheLeastRecentlyUsedBlocksToStayWithinTheBudget) {
  const size_t charge = block_of(1000)->charge();
  BlockCache cache(3 * charge);
  for (uint64_t offset = 0; offset < 3; ++offset) cache.insert(1, offset, block_of(1000));
  EXPECT_EQ(cache.counts().blocks, 3u);
  // Block 0, inserted first, is now the most recently used.
  const std::shared_ptr<const DecodedBlock> held = cache.find(1, 0);
  ASSERT_NE(held, nullptr);
  cache.insert(1, 3, block_of(1000));  // pushes out block 1, the least recently used
  cache.insert(2, 0, block_of(1000));  // then block 2
  EXPECT_EQ(cache.find(1, 1), nullptr);
  EXPECT_EQ(cache.find(1, 2), nullptr);
  for (const auto& [table, offset] : {std::pair{1, 0}, {1, 3}, {2, 0}}) {
    EXPECT_NE(cache.find(table, offset), nullptr) << table << "/" << offset;
  }
  const BlockCacheCounts counts = cache.counts();
  EXPECT_EQ(counts.blocks, 3u);
  EXPECT_EQ(counts.bytes, 3 * charge);
  EXPECT_LE(counts.bytes, cache.budget());

  cache.insert(3, 0, block_of(4 * charge));  // larger than the budget: not kept, nothing lost
  EXPECT_EQ(cache.find(3, 0), nullptr);
  EXPECT_EQ(cache.counts().blocks, 3u);

  cache.drop_table(1);
  EXPECT_EQ(cache.counts().blocks, 1u);
  EXPECT_NE(cache.find(2, 0), nullptr);
  // A dropped block stays whole for whoever still holds it.
  EXPECT_EQ(held->entries.at(0).value, std::string(1000, 'x'));
}

TEST(BlockCacheTest, FindsAgreeWithAModelThroughInsertsEvictionsReplacementsAndDrops) {
  // Budgets of a few blocks up to roomy ones, so that evictions, replacements and drops all
  // change what is held; the smallest hint array is shared by many keys.
  const size_t charge = block_of(100)->charge();
  for (const uint64_t budget : {uint64_t{0}, 3 * charge, 40 * charge, uint64_t{1} << 24}) {
    SCOPED_TRACE(budget);
    BlockCache cache(budget);
    // Held keys, least recently used first, as the cache's recency runs.
    std::vector<std::pair<uint64_t, uint64_t>> model;
    uint64_t hits = 0;
    uint64_t misses = 0;
    std::mt19937_64 rng(budget + 1);
    const auto touch = [&](std::pair<uint64_t, uint64_t> key) {
      const auto it = std::find(model.begin(), model.end(), key);
      if (it == model.end()) return false;
      model.erase(it);
      model.push_back(key);
      return true;
    };
    for (int step = 0; step < 4000; ++step) {
      const std::pair<uint64_t, uint64_t> key{1 + rng() % 4, 4096 * (rng() % 30)};
      switch (rng() % 8) {
        case 0:
          cache.drop_table(key.first);
          std::erase_if(model, [&](const auto& k) { return k.first == key.first; });
          break;
        case 1:
        case 2:
          cache.insert(key.first, key.second, block_of(100));
          if (charge <= budget) {
            if (!touch(key)) model.push_back(key);
            while (model.size() * charge > budget) model.erase(model.begin());
          }
          break;
        default: {
          const bool held = touch(key);
          ASSERT_EQ(cache.find(key.first, key.second) != nullptr, held)
              << step << ": " << key.first << "/" << key.second;
          ++(held ? hits : misses);
        }
      }
    }
    EXPECT_EQ(cache.counts(), (BlockCacheCounts{.blocks = model.size(),
                                                .bytes = model.size() * charge,
                                                .hits = hits,
                                                .misses = misses}));
  }
}

TEST(BlockCacheTest, TableRegistrationDropsItsBlocksWhenItGoes) {
  auto cache = std::make_shared<BlockCache>(1 << 20);
  std::optional<BlockCacheTable> table{BlockCacheTable(cache)};
  BlockCacheTable other(cache);
  ASSERT_NE(table->id(), other.id());
  cache->insert(table->id(), 0, block_of(10));
  cache->insert(table->id(), 4096, block_of(10));
  cache->insert(other.id(), 0, block_of(10));
  BlockCacheTable moved = std::move(*table);  // the registration moves; nothing is dropped
  table.reset();
  EXPECT_EQ(cache->counts().blocks, 3u);
  moved = BlockCacheTable();
  EXPECT_EQ(cache->counts().blocks, 1u);
  EXPECT_NE(cache->find(other.id(), 0), nullptr);
}

TEST(BlockCacheTest, BlocksAreKeptFromTheirSecondRead) {
  BlockCache cache(1 << 20);
  EXPECT_FALSE(cache.seen_before(7, 0));
  EXPECT_TRUE(cache.seen_before(7, 0));
  EXPECT_FALSE(cache.seen_before(7, 4096));
  EXPECT_FALSE(cache.seen_before(8, 0));
}

// A table of `n` entries (keys k00000.., values of 20 bytes) written through a mapping whose
// tables share `cache`, in blocks of about 256 bytes.
struct CachedTable {
  FaultEnv env;
  std::shared_ptr<BlockCache> cache;
  std::unique_ptr<StoreMapping> store;
  std::shared_ptr<const SstableHandle> table;
  std::vector<std::string> keys;

  CachedTable(size_t n, uint64_t budget, bool compression = true)
      : cache(std::make_shared<BlockCache>(budget)) {
    env.set_contents(kPath, std::string(kBase, 'h'));
    store = std::make_unique<StoreMapping>(env.open(kPath, {}).value(), cache);
    std::vector<std::string> values;
    for (size_t i = 0; i < n; ++i) {
      keys.push_back(fmt::format("k{:05}", i));
      values.push_back(fmt::format("value-{:014}", i * 7));
    }
    std::vector<SstEntry> entries;
    for (size_t i = 0; i < n; ++i) entries.push_back({keys[i], values[i]});
    table = write_sstable(*store, 1, entries, n, 256, compression).value();
  }
};

std::vector<std::string> forward_keys(const std::shared_ptr<const SstableHandle>& t, Bound lo,
                                      Bound hi) {
  std::vector<std::string> out;
  SstCursor cursor = SstableHandle::cursor(t, std::move(lo), std::move(hi));
  while (auto item = cursor.next()) {
    EXPECT_TRUE(item->ok());
    if (!item->ok()) break;
    out.emplace_back((*item)->key);
  }
  return out;
}

std::vector<std::string> backward_keys(const std::shared_ptr<const SstableHandle>& t, Bound lo,
                                       Bound hi) {
  std::vector<std::string> out;
  SstReverseCursor cursor(t, std::move(lo), std::move(hi));
  while (auto item = cursor.next()) {
    EXPECT_TRUE(item->ok());
    if (!item->ok()) break;
    out.emplace_back((*item)->key);
  }
  return out;
}

TEST(BlockCacheTest, CursorsOpenedAgainReadTheKeptBlocks) {
  CachedTable t(300, 1 << 20);
  const size_t blocks = t.table->blocks.size();
  ASSERT_GT(blocks, 10u);
  const std::vector<std::string> all = forward_keys(t.table, Unbounded{}, Unbounded{});
  EXPECT_EQ(all, t.keys);
  // A first read does not even look in the cache.
  EXPECT_EQ(t.cache->counts(), BlockCacheCounts{});
  EXPECT_EQ(forward_keys(t.table, Unbounded{}, Unbounded{}), all);  // second read: kept
  EXPECT_EQ(t.cache->counts().blocks, blocks);
  const uint64_t misses = t.cache->counts().misses;
  // Every later cursor, forward or backward, bounded or not, and every lookup hits.
  EXPECT_EQ(forward_keys(t.table, Included{"k00100"}, Excluded{"k00200"}),
            std::vector<std::string>(t.keys.begin() + 100, t.keys.begin() + 200));
  std::vector<std::string> backward = backward_keys(t.table, Excluded{"k00010"}, Unbounded{});
  EXPECT_EQ(backward, std::vector<std::string>(t.keys.rbegin(), t.keys.rend() - 11));
  for (size_t i = 0; i < t.keys.size(); i += 37) {
    const auto got = t.table->get(t.keys[i]);
    ASSERT_TRUE(got.ok() && got->has_value());
    EXPECT_EQ(got->value().value(), fmt::format("value-{:014}", i * 7));
    EXPECT_FALSE(t.table->get(t.keys[i] + "+").value().has_value());
  }
  EXPECT_EQ(t.cache->counts().misses, misses);
  EXPECT_GT(t.cache->counts().hits, blocks);
}

TEST(BlockCacheTest, ALongScanKeepsOnlyItsFirstBlocks) {
  // About 70 KB of entries: more than one scan may keep of a 64 KiB budget.
  CachedTable t(2000, 64 << 10);
  ASSERT_GT(t.table->blocks.size(), kCursorKeptBlocks + 10);
  ASSERT_FALSE(t.table->range_fits_cache(0, t.table->blocks.size()));
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_EQ(forward_keys(t.table, Unbounded{}, Unbounded{}), t.keys);
  }
  EXPECT_EQ(t.cache->counts().blocks, kCursorKeptBlocks);
}

TEST(BlockCacheTest, AScanThatFitsTheCacheIsKeptWhole) {
  // The whole table fits a 1 MiB budget; under 64 KiB only a range of about a third of it does.
  CachedTable whole(2000, 1 << 20);
  CachedTable part(2000, 64 << 10);
  const size_t blocks = whole.table->blocks.size();
  ASSERT_GT(blocks, 2 * kCursorKeptBlocks + 10);
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_EQ(forward_keys(whole.table, Unbounded{}, Unbounded{}), whole.keys);
  }
  EXPECT_EQ(whole.cache->counts().blocks, blocks);
  const uint64_t misses = whole.cache->counts().misses;
  EXPECT_EQ(backward_keys(whole.table, Unbounded{}, Unbounded{}),
            std::vector<std::string>(whole.keys.rbegin(), whole.keys.rend()));
  EXPECT_EQ(forward_keys(whole.table, Unbounded{}, Unbounded{}), whole.keys);
  EXPECT_EQ(whole.cache->counts().misses, misses);

  // Keys [200, 900): fit the share of the smaller budget, and span more than 64 blocks.
  const std::vector<std::string> range(part.keys.begin() + 200, part.keys.begin() + 900);
  const size_t first = part.table->block_for(range.front());
  const size_t last = part.table->block_for(range.back());
  ASSERT_GT(last - first + 1, kCursorKeptBlocks + 10);
  ASSERT_TRUE(part.table->range_fits_cache(first, last + 1));
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_EQ(forward_keys(part.table, Included{range.front()}, Included{range.back()}), range);
  }
  EXPECT_EQ(part.cache->counts().blocks, last - first + 1);
  const uint64_t part_misses = part.cache->counts().misses;
  EXPECT_EQ(backward_keys(part.table, Included{range.front()}, Included{range.back()}),
            std::vector<std::string>(range.rbegin(), range.rend()));
  EXPECT_EQ(part.cache->counts().misses, part_misses);
  EXPECT_LE(part.cache->counts().bytes, part.cache->budget());
}

TEST(BlockCacheTest, ReadsUnderATightBudgetAgreeWithReadsWithoutACache) {
  for (const bool compression : {true, false}) {
    SCOPED_TRACE(compression);
    CachedTable cached(500, 6000, compression);  // a handful of blocks at a time
    CachedTable plain(500, 0, compression);
    FaultEnv env;
    env.set_contents(kPath, plain.env.contents(kPath).value());
    StoreMapping uncached(env.open(kPath, {}).value());
    const auto reference =
        SstableHandle::open(uncached, 1, plain.table->offset, plain.table->length).value();
    std::mt19937_64 rng(38);
    for (int round = 0; round < 300; ++round) {
      const std::string lo = fmt::format("k{:05}", rng() % 520);
      const std::string hi = fmt::format("k{:05}", rng() % 520);
      const std::string probe = fmt::format("k{:05}", rng() % 520);
      ASSERT_EQ(forward_keys(cached.table, Included{lo}, Excluded{hi}),
                forward_keys(reference, Included{lo}, Excluded{hi}));
      ASSERT_EQ(backward_keys(cached.table, Excluded{lo}, Included{hi}),
                backward_keys(reference, Excluded{lo}, Included{hi}));
      ASSERT_EQ(cached.table->get(probe).value(), reference->get(probe).value());
      ASSERT_LE(cached.cache->counts().bytes, 6000u);
    }
    EXPECT_GT(cached.cache->counts().hits, 0u);
  }
}

TEST(BlockCacheTest, ADamagedBlockIsNeverKeptAndFailsTheSameWayEveryTime) {
  CachedTable t(300, 1 << 20);
  // Damage the bytes of block 3 in the file, then read the table afresh through a cache.
  std::string bytes = t.env.contents(kPath).value();
  const Block& damaged = t.table->blocks[3];
  bytes[t.table->offset + damaged.offset + damaged.stored_len / 2] ^= 0x20;
  FaultEnv env;
  env.set_contents(kPath, bytes);
  auto cache = std::make_shared<BlockCache>(1 << 20);
  StoreMapping store(env.open(kPath, {}).value(), cache);
  const auto table = SstableHandle::open(store, 1, t.table->offset, t.table->length).value();
  const std::string expected = "sstable generation 1 block 3: checksum mismatch";
  const std::string in_block = std::string(damaged.first_key);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const auto got = table->get(in_block);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), expected);
    SstCursor cursor = SstableHandle::cursor(table, Unbounded{}, Unbounded{});
    size_t good = 0;
    std::optional<Result<LsmEntryView>> item;
    while ((item = cursor.next()) && item->ok()) ++good;
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->error().message(), expected);
    SstReverseCursor reverse(table, Unbounded{}, Included{in_block});
    item = reverse.next();
    ASSERT_TRUE(item.has_value() && !item->ok());
    EXPECT_EQ(item->error().message(), expected);
    // Blocks 0 to 2 are read and kept from the second round on; block 3 never is.
    EXPECT_EQ(cache->counts().blocks, round == 0 ? 0u : 3u);
  }
  // Blocks after the damaged one still read, and are kept, through lookups.
  const std::string later = table->blocks[5].first_key;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(table->get(later).value().has_value());
  EXPECT_EQ(cache->counts().blocks, 4u);
  EXPECT_FALSE(table->verify().ok());
}

TEST(BlockCacheTest, CompactionReleasesTheBlocksOfTheTablesItReplaces) {
  FaultEnv env;
  auto backend = lsm_test::open_ok(
      env, kPath,
      LsmOptions{
          .memtable_flush_bytes = 0, .compaction_trigger_files = 100, .block_size_bytes = 64});
  const std::shared_ptr<BlockCache> cache = backend->block_cache();
  ASSERT_NE(cache, nullptr);
  Rows expected;
  for (int i = 0; i < 40; ++i) {
    const std::string key = fmt::format("key-{:03}", i);
    const std::string value = fmt::format("value-{:03}", i);
    ASSERT_TRUE(put(*backend, key, value).ok());
    expected[key] = value;
  }
  ASSERT_EQ(backend->snapshot()->sstables.size(), 40u);
  for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(rows_of(*backend), expected);
  const uint64_t kept = cache->counts().blocks;
  EXPECT_GE(kept, 40u);
  {
    // A reader that began before the compaction keeps the old tables, and their blocks, alive.
    LsmReadTx before = backend->begin_read().value();
    ASSERT_TRUE(backend->force_compact().ok());
    ASSERT_EQ(backend->snapshot()->sstables.size(), 1u);
    EXPECT_EQ(cache->counts().blocks, kept);
    EXPECT_EQ(before.range(lsm_test::kTree, Unbounded{}, Unbounded{}).value().size(), 40u);
  }
  EXPECT_EQ(cache->counts().blocks, 0u);
  for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(rows_of(*backend), expected);
  EXPECT_EQ(cache->counts().blocks, backend->snapshot()->sstables[0]->blocks.size());
}

// Everything a cursor yields as key and value (nullopt: tombstone), stopping at an error.
template <typename Cursor>
std::vector<std::pair<std::string, std::optional<std::string>>> items_of(Cursor cursor) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  while (auto item = cursor.next()) {
    EXPECT_TRUE(item->ok());
    if (!item->ok()) break;
    out.emplace_back(std::string((*item)->key),
                     (*item)->value ? std::optional<std::string>(*(*item)->value) : std::nullopt);
  }
  return out;
}

// The live entries a cursor gives, next() and next_run taken in turn as a merge takes them
// (`read_on`: runs that read on into the next block, as a merge's last source is read), and the
// message of the error that ends it ("" at the end). Tombstones next() gives are left out.
std::pair<std::vector<std::pair<std::string, std::string>>, std::string> run_items(SstCursor cursor,
                                                                                   bool read_on) {
  std::pair<std::vector<std::pair<std::string, std::string>>, std::string> out;
  std::array<KeyValueView, 5> run;
  while (auto item = cursor.next()) {
    if (!item->ok()) {
      out.second = item->error().message();
      break;
    }
    if ((*item)->value) out.first.emplace_back((*item)->key, *(*item)->value);
    while (const size_t n = cursor.next_run(run, std::nullopt, read_on)) {
      for (size_t i = 0; i < n; ++i) out.first.emplace_back(run[i].key, run[i].value);
    }
  }
  return out;
}

// The keys of run_items over a whole table.
std::pair<std::vector<std::string>, std::string> run_keys(
    const std::shared_ptr<const SstableHandle>& t, bool read_on) {
  auto [items, error] = run_items(SstableHandle::cursor(t, Unbounded{}, Unbounded{}), read_on);
  std::pair<std::vector<std::string>, std::string> out{{}, std::move(error)};
  for (auto& item : items) out.first.push_back(std::move(item.first));
  return out;
}

TEST(BlockCacheTest, ADamagedBlockPastWhatALongScanKeepsFailsAsThroughAnyCache) {
  for (const bool compression : {true, false}) {
    CachedTable t(3000, 1 << 24, compression);
    ASSERT_GT(t.table->blocks.size(), 3 * kCursorKeptBlocks);
    for (const size_t damaged : {kCursorKeptBlocks + 5, t.table->blocks.size() - 1}) {
      SCOPED_TRACE(fmt::format("compression {} block {}", compression, damaged));
      std::string bytes = t.env.contents(kPath).value();
      const Block& b = t.table->blocks[damaged];
      bytes[t.table->offset + b.offset + b.stored_len / 2] ^= 0x08;
      FaultEnv env;
      env.set_contents(kPath, bytes);
      const std::string expected =
          fmt::format("sstable generation 1 block {}: checksum mismatch", damaged);
      // Budgets: none, far below the table (a long scan keeps only its first blocks) and
      // roomy (a scan keeps every block); each read three times, the later from what was kept.
      for (const uint64_t budget : {uint64_t{0}, uint64_t{3000}, uint64_t{1} << 24}) {
        StoreMapping store(env.open(kPath, {}).value(),
                           budget == 0 ? nullptr : std::make_shared<BlockCache>(budget));
        const auto table = SstableHandle::open(store, 1, t.table->offset, t.table->length).value();
        for (int pass = 0; pass < 6; ++pass) {
          const bool read_on = pass % 2 == 1;
          const auto [keys, error] = run_keys(table, read_on);
          EXPECT_EQ(error, expected) << budget << " " << pass;
          const auto first_of_damaged = std::find(t.keys.begin(), t.keys.end(), b.first_key);
          ASSERT_TRUE(std::equal(keys.begin(), keys.end(), t.keys.begin(), first_of_damaged))
              << budget << " " << pass;
        }
      }
    }
  }
}

TEST(BlockCacheTest, BlocksOfManyEntriesReadAlikeEveryWay) {
  // Blocks of a few hundred entries, values of varied sizes and tombstones: every read crosses
  // many of the batches a cursor reads out at a time, and bounds fall inside them.
  using Model = std::map<std::string, std::optional<std::string>>;
  std::mt19937_64 rng(3801);
  Model model;
  for (size_t i = 0; i < 3000; ++i) {
    const std::string key = fmt::format("k{:05}", i * 2);  // odd numbers lie between keys
    model[key] = rng() % 5 == 0 ? std::nullopt
                                : std::optional<std::string>(std::string(rng() % 12, 'a' + i % 26));
  }
  std::vector<SstEntry> entries;
  for (const auto& [k, v] : model) {
    entries.push_back({k, v ? std::optional<std::string_view>(*v) : std::nullopt});
  }
  using Items = std::vector<std::pair<std::string, std::optional<std::string>>>;
  for (const bool compression : {true, false}) {
    for (const uint64_t budget : {uint64_t{0}, uint64_t{20000}, uint64_t{64} << 20}) {
      SCOPED_TRACE(fmt::format("compression {} budget {}", compression, budget));
      FaultEnv env;
      env.set_contents(kPath, std::string(kBase, 'h'));
      StoreMapping store(env.open(kPath, {}).value(),
                         budget == 0 ? nullptr : std::make_shared<BlockCache>(budget));
      const std::shared_ptr<const SstableHandle> table =
          write_sstable(store, 1, entries, entries.size(), 4096, compression).value();
      ASSERT_GT(table->blocks.size(), 3u);
      // Three passes: blocks read for the first time, read again (kept), then found kept.
      for (int pass = 0; pass < 3; ++pass) {
        std::mt19937_64 probes(pass);
        for (int round = 0; round < 40; ++round) {
          const std::string lo = fmt::format("k{:05}", probes() % 6100);
          const std::string hi = fmt::format("k{:05}", probes() % 6100);
          Items expected;
          if (lo <= hi) expected.assign(model.lower_bound(lo), model.upper_bound(hi));
          ASSERT_EQ(items_of(SstableHandle::cursor(table, Included{lo}, Included{hi})), expected)
              << lo << " .. " << hi;
          std::vector<std::pair<std::string, std::string>> live;
          for (const auto& [k, v] : expected) {
            if (v) live.emplace_back(k, *v);
          }
          for (const bool read_on : {false, true}) {
            const auto [got, error] =
                run_items(SstableHandle::cursor(table, Included{lo}, Included{hi}), read_on);
            ASSERT_EQ(error, "");
            ASSERT_EQ(got, live) << lo << " .. " << hi << " read_on " << read_on;
          }
          std::reverse(expected.begin(), expected.end());
          ASSERT_EQ(items_of(SstReverseCursor(table, Included{lo}, Included{hi})), expected)
              << lo << " .. " << hi;
          const auto got = table->get(lo);
          ASSERT_TRUE(got.ok());
          const auto it = model.find(lo);
          if (it == model.end()) {
            EXPECT_FALSE(got->has_value()) << lo;
          } else if (!it->second) {
            EXPECT_TRUE(got->has_value() && got->value().is_tombstone()) << lo;
          } else {
            EXPECT_TRUE(got->has_value() && got->value() == LsmValue::of(*it->second)) << lo;
          }
        }
      }
      if (budget > 0) {
        EXPECT_GT(store.block_cache()->counts().hits, 0u);
      }
    }
  }
}

TEST(BlockCacheTest, AZeroBudgetKeepsNoCache) {
  FaultEnv env;
  auto backend = lsm_test::open_ok(env, kPath, LsmOptions{.block_cache_bytes = 0});
  EXPECT_EQ(backend->block_cache(), nullptr);
  ASSERT_TRUE(put(*backend, "a", "1").ok());
  ASSERT_TRUE(backend->force_compact().ok());
  for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(rows_of(*backend), (Rows{{"a", "1"}}));
}

}  // namespace
}  // namespace vuqra::block_cache_test
