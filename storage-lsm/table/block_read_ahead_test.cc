#include "storage-lsm/table/block_read_ahead.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "storage-lsm/table/block_cache.h"
#include "storage-lsm/table/decoded_block.h"
#include "storage-lsm/table/sst_cursor.h"
#include "storage-lsm/table/sstable_writer.h"
#include "storage-lsm/testing/fault_env.h"

namespace vuqra {
namespace {

constexpr std::string_view kPath = "/ahead/store.vuqra";
constexpr uint64_t kBase = 64;
using Model = std::map<std::string, std::optional<std::string>>;

// A table of 8000 keys (k00000, k00002, ...; a fifth of them tombstones) in blocks of about
// 256 bytes, written to `env`: far more blocks than a long scan keeps and reads ahead.
struct AheadTable {
  FaultEnv env;
  Model model;
  std::shared_ptr<const SstableHandle> table;

  explicit AheadTable(bool compression) {
    std::mt19937_64 rng(3807);
    for (size_t i = 0; i < 8000; ++i) {
      model[fmt::format("k{:05}", i * 2)] =
          rng() % 5 == 0 ? std::nullopt
                         : std::optional<std::string>(std::string(rng() % 40, 'a' + i % 26));
    }
    std::vector<SstEntry> entries;
    for (const auto& [k, v] : model) {
      entries.push_back({k, v ? std::optional<std::string_view>(*v) : std::nullopt});
    }
    env.set_contents(kPath, std::string(kBase, 'h'));
    StoreMapping store(env.open(kPath, {}).value());
    table = write_sstable(store, 1, entries, entries.size(), 256, compression).value();
  }

  // The table opened afresh from `bytes` (the file, damaged or not) through a cache of `budget`
  // bytes (none for 0).
  std::shared_ptr<const SstableHandle> reopen(const std::string& bytes, uint64_t budget) const {
    FaultEnv copy;
    copy.set_contents(kPath, bytes);
    StoreMapping store(copy.open(kPath, {}).value(),
                       budget == 0 ? nullptr : std::make_shared<BlockCache>(budget));
    return SstableHandle::open(store, 1, table->offset, table->length).value();
  }
};

using Items = std::vector<std::pair<std::string, std::optional<std::string>>>;

// What a cursor between the bounds gives, next() and runs of 3 taken in turn as a merge takes
// them, stopping after `most` entries; an error ends the list as ("!", message).
Items scan(const std::shared_ptr<const SstableHandle>& t, Bound lo, Bound hi, size_t most) {
  Items out;
  SstCursor cursor = SstableHandle::cursor(t, std::move(lo), std::move(hi));
  std::array<KeyValueView, 3> run;
  while (out.size() < most) {
    std::optional<Result<LsmEntryView>> item = cursor.next();
    if (!item) break;
    if (!item->ok()) {
      out.emplace_back("!", item->error().message());
      break;
    }
    out.emplace_back(std::string((*item)->key),
                     (*item)->value ? std::optional<std::string>(*(*item)->value) : std::nullopt);
    while (out.size() < most) {
      const size_t n = cursor.next_run(run, std::nullopt);
      if (n == 0) break;
      for (size_t i = 0; i < n; ++i) out.emplace_back(std::string(run[i].key), run[i].value);
    }
  }
  return out;
}

// Long scans, whose later blocks a thread reads ahead, give exactly the model's entries and
// what point reads give, between bounds that cut blocks, stopped early or run to the end, with
// no cache, one far too small to keep them and one that keeps them all, read twice.
TEST(BlockReadAheadThreadTest, LongScansGiveWhatTheModelAndPointReadsGive) {
  for (const bool compression : {true, false}) {
    const AheadTable t(compression);
    ASSERT_GT(t.table->blocks.size(), kCursorKeptBlocks + 2 * kCursorReadAheadBlocks);
    const std::string bytes = t.env.contents(kPath).value();
    struct Range {
      Bound lo;
      Bound hi;
    };
    const std::vector<Range> ranges{{Unbounded{}, Unbounded{}},
                                    {Included{"k00101"}, Excluded{"k14001"}},
                                    {Unbounded{}, Included{"k15990"}}};
    for (const uint64_t budget : {uint64_t{0}, uint64_t{4000}, uint64_t{1} << 24}) {
      const auto table = t.reopen(bytes, budget);
      for (int pass = 0; pass < 2; ++pass) {
        for (size_t r = 0; r < ranges.size(); ++r) {
          for (const size_t most : {size_t{9000}, size_t{3000}}) {
            SCOPED_TRACE(fmt::format("compression {} budget {} pass {} range {} most {}",
                                     compression, budget, pass, r, most));
            Items expected;
            for (const auto& [k, v] : t.model) {
              if (admits_as_lower(ranges[r].lo, k) && admits_as_upper(ranges[r].hi, k)) {
                expected.emplace_back(k, v);
              }
            }
            // next() gives tombstones, runs pass over them: the runs' entries are the live ones.
            const Items got = scan(table, ranges[r].lo, ranges[r].hi, most);
            size_t at = 0;
            for (const auto& [k, v] : got) {
              ASSERT_NE(k, "!") << *v;
              while (at < expected.size() && expected[at].first != k) {
                ASSERT_FALSE(expected[at].second.has_value()) << "skipped " << expected[at].first;
                ++at;
              }
              ASSERT_LT(at, expected.size()) << k;
              EXPECT_EQ(v, expected[at].second) << k;
              if (at % 13 == 0) {
                const Result<std::optional<LsmValue>> point = table->get(k);
                ASSERT_TRUE(point.ok() && point->has_value()) << k;
                EXPECT_EQ(point->value().is_tombstone(), !v.has_value()) << k;
              }
              ++at;
            }
            if (most == 9000) {
              for (; at < expected.size(); ++at) EXPECT_FALSE(expected[at].second.has_value());
            }
          }
        }
      }
    }
  }
}

// A damaged block met by a scan that reads ahead fails with the error, and after the very
// entries, of a scan through a cache that keeps every block; blocks after it are never asked for.
TEST(BlockReadAheadThreadTest, ADamagedBlockFailsAsItDoesThroughACache) {
  const AheadTable t(true);
  const size_t blocks = t.table->blocks.size();
  for (const size_t damaged :
       {kCursorKeptBlocks, kCursorKeptBlocks + 1, kCursorKeptBlocks + kReadAheadBlocks + 3,
        blocks / 2, blocks - 1}) {
    SCOPED_TRACE(damaged);
    std::string bytes = t.env.contents(kPath).value();
    const Block& b = t.table->blocks[damaged];
    bytes[t.table->offset + b.offset + b.stored_len / 3] ^= 0x10;
    const Items kept = scan(t.reopen(bytes, uint64_t{1} << 24), Unbounded{}, Unbounded{}, 20000);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(),
              Items::value_type("!", fmt::format("sstable generation 1 block {}: checksum mismatch",
                                                 damaged)));
    for (const uint64_t budget : {uint64_t{0}, uint64_t{4000}}) {
      EXPECT_EQ(scan(t.reopen(bytes, budget), Unbounded{}, Unbounded{}, 20000), kept) << budget;
    }
  }
}

// The reader gives every block of its range in order, each holding what decoded_block gives,
// and a reader let go after any number of blocks, or none, stops.
TEST(BlockReadAheadThreadTest, GivesEveryBlockInOrderAndStopsWhenLetGo) {
  const AheadTable t(true);
  const size_t blocks = t.table->blocks.size();
  const auto table = t.reopen(t.env.contents(kPath).value(), 4000);
  for (const size_t taken : {size_t{0}, size_t{1}, kReadAheadBlocks, blocks - 10}) {
    SCOPED_TRACE(taken);
    BlockReadAhead ahead(table, 10, blocks);
    ASSERT_TRUE(ahead.started());
    std::shared_ptr<const DecodedBlock> done;
    for (size_t i = 10; i < 10 + taken; ++i) {
      Result<std::shared_ptr<const DecodedBlock>> got = ahead.next(std::move(done));
      ASSERT_TRUE(got.ok());
      const auto want = table->decoded_block(i, BlockFill::kSkip).value();
      ASSERT_EQ(got.value()->entries.size(), want->entries.size()) << i;
      for (size_t e = 0; e < want->entries.size(); ++e) {
        ASSERT_EQ(got.value()->entries[e], want->entries[e]) << i << " " << e;
      }
      done = std::move(got).value();
    }
  }
}

}  // namespace
}  // namespace vuqra
