#include "storage-lsm/db/lsm_read.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <span>

#include "storage-lsm/db/lsm_read_tx.h"
#include "storage-lsm/db/store_key.h"
#include "storage-lsm/table/block_cache.h"
#include "storage-lsm/table/sst_cursor.h"
#include "storage-lsm/table/sstable_writer.h"
#include "storage-lsm/testing/fault_env.h"

namespace vuqra::lsm_read_test {
namespace {

constexpr std::string_view kPath = "/store.vuqra";
constexpr uint64_t kBase = 128;

// One layer of writes: store key to a value, or nullopt for a deletion.
using Layer = std::map<std::string, std::optional<std::string>>;
using Items = std::vector<std::pair<std::string, std::string>>;  // key "!" marks an error

using Model = std::map<std::string, std::string>;  // store key to value

constexpr std::string_view kUserChars = "bc\xff";
const std::vector<std::string> kTrees{"a", "ab", "abc"};
const std::vector<Bound> kBounds{Unbounded{},  Included{"b"},     Excluded{"b"},
                                 Included{""}, Excluded{"c\xff"}, Included{"\xff"}};

// The first `count` layers applied oldest first.
Model model_of(const std::vector<Layer>& layers, size_t count) {
  Model model;
  for (size_t i = 0; i < count; ++i) {
    for (const auto& [k, v] : layers[i]) {
      if (v) {
        model[k] = *v;
      } else {
        model.erase(k);
      }
    }
  }
  return model;
}

// The model's pairs of one tree between the bounds, as user keys.
Items expected_scan(const Model& model, const std::string& tree, const Bound& lo, const Bound& hi) {
  Items expected;
  const std::string prefix = table_prefix(tree);
  for (const auto& [k, v] : model) {
    if (!k.starts_with(prefix)) continue;
    const std::string user = k.substr(prefix.size());
    if (admits_as_lower(lo, user) && admits_as_upper(hi, user)) expected.emplace_back(user, v);
  }
  return expected;
}

class LsmReadTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.set_contents(kPath, std::string(kBase, 'h')); }

  std::shared_ptr<const SstableHandle> table(const Layer& layer, uint64_t generation) {
    std::vector<SstEntry> entries;
    for (const auto& [k, v] : layer) {
      entries.push_back({k, v ? std::optional<std::string_view>(*v) : std::nullopt});
    }
    auto file = env_.open(kPath, {}).value();
    StoreMapping store(file, cache_);
    auto written = write_sstable(store, generation, entries, entries.size(), 48, true).value();
    return SstableHandle::open(store, generation, written->offset, written->length).value();
  }

  std::shared_ptr<const Memtable> memtable(const Layer& layer) {
    auto m = std::make_shared<Memtable>();
    const BTreeEdit edit{.epoch = ++epoch_,
                         .shape = {.max_leaf_entries = 4, .max_inner_children = 4}};
    for (const auto& [k, v] : layer)
      m->put(edit, k, v ? std::optional<std::string_view>(*v) : std::nullopt);
    return m;
  }

  // A store of random writes to trees whose names are prefixes of one another, oldest layer
  // first: three tables, two frozen memtables, the active one, then pending writes.
  struct Layered {
    std::vector<Layer> layers;
    std::shared_ptr<const ReadSnapshot> snapshot;
    PendingMap pending;
  };
  Layered layered(std::mt19937_64& rng) {
    auto random_layer = [&](size_t n) {
      Layer layer;
      for (size_t i = 0; i < n; ++i) {
        std::string user(rng() % 3, '\0');
        for (char& c : user) c = kUserChars[rng() % 3];
        layer[encode_key(kTrees[rng() % kTrees.size()], user)] =
            rng() % 3 == 0 ? std::nullopt
                           : std::optional<std::string>(fmt::format("v{}", rng() % 1000));
      }
      return layer;
    };
    Layered out;
    for (int i = 0; i < 7; ++i) out.layers.push_back(random_layer(rng() % 25));
    auto snapshot = std::make_shared<ReadSnapshot>();
    for (int i = 0; i < 3; ++i) snapshot->sstables.push_back(table(out.layers[i], i + 1));
    snapshot->frozen = {memtable(out.layers[3]), memtable(out.layers[4])};
    snapshot->active = memtable(out.layers[5]);
    out.snapshot = std::move(snapshot);
    out.pending = PendingMap(out.layers[6].begin(), out.layers[6].end());
    return out;
  }

  FaultEnv env_;
  uint64_t epoch_ = 0;
  std::shared_ptr<BlockCache> cache_;  // tables opened from now on keep their blocks here
};

Items drain(TableScan scan) {
  Items out;
  while (auto item = scan.next()) {
    if (!item->ok()) {
      out.emplace_back("!", item->error().message());
      continue;
    }
    out.emplace_back(std::string((*item)->key), std::string((*item)->value));
  }
  return out;
}

// The scan's items taken through take_pairs, runs at most `run` long, every third step a single
// next() between them, as a walk that stops and goes on would take them.
Items drain_runs(TableScan scan, size_t run) {
  Items out;
  std::vector<KeyValueView> pairs(run);
  for (size_t step = 0;; ++step) {
    if (step % 3 == 2) {
      std::optional<ScanItem> item = scan.next();
      if (!item) break;
      if (!item->ok()) {
        out.emplace_back("!", item->error().message());
        continue;
      }
      out.emplace_back(std::string((*item)->key), std::string((*item)->value));
      continue;
    }
    Result<size_t> n = take_pairs(scan, std::span(pairs));
    if (!n.ok()) {
      out.emplace_back("!", n.error().message());
      continue;
    }
    if (*n == 0) break;
    for (size_t i = 0; i < *n; ++i) {
      out.emplace_back(std::string(pairs[i].key), std::string(pairs[i].value));
    }
  }
  if (scan.next().has_value()) out.emplace_back("?", "after the end");
  return out;
}

// Runs lent by the merge (one source's stretch of keys at a time, tombstones passed over) give
// exactly the pairs single steps give: long stretches of one table with keys overwritten and
// deleted by newer tables, memtables and pending writes, between bounds that cut blocks, over
// tables of many small blocks read with no cache, a cache of a few blocks and one that holds all.
TEST_F(LsmReadTest, RunsGiveWhatSingleStepsGive) {
  const auto user = [](size_t i) { return fmt::format("k{:03}", i); };
  const std::vector<Bound> bounds{Unbounded{},         Included{user(0)},   Excluded{user(57)},
                                  Included{user(121)}, Excluded{user(300)}, Included{"k3"},
                                  Excluded{"k399"}};
  struct CacheCase {
    const char* name;
    uint64_t budget;  // 0: none
  };
  for (const CacheCase c : {CacheCase{"no cache", 0}, CacheCase{"tight cache", 1200},
                            CacheCase{"large cache", uint64_t{1} << 22}}) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(3801);
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(round);
      env_.set_contents(kPath, std::string(kBase, 'h'));
      cache_ = c.budget == 0 ? nullptr : std::make_shared<BlockCache>(c.budget);
      // Oldest first: every key; a tenth overwritten or deleted and one stretch deleted; a few
      // keys written or deleted, new keys between old ones included; then the memtables and
      // the pending writes, a handful each.
      std::vector<Layer> layers(6);
      for (size_t i = 0; i < 400; ++i) {
        layers[0][encode_key("t", user(i))] = fmt::format("old{}", i);
      }
      const auto value_or_tombstone = [&](size_t i) {
        return rng() % 3 == 0 ? std::nullopt
                              : std::optional<std::string>(fmt::format("v{}.{}", i, rng() % 100));
      };
      for (size_t i = 0; i < 400; ++i) {
        if (rng() % 10 == 0) layers[1][encode_key("t", user(i))] = value_or_tombstone(i);
      }
      const size_t stretch = rng() % 300;
      for (size_t i = stretch; i < stretch + 60; ++i) layers[1][encode_key("t", user(i))] = {};
      for (size_t layer = 2; layer < 6; ++layer) {
        for (int n = 0; n < 8; ++n) {
          const size_t i = rng() % 400;
          const std::string key = rng() % 2 == 0 ? user(i) : user(i) + "x";
          layers[layer][encode_key("t", key)] = value_or_tombstone(i);
        }
      }
      auto snapshot = std::make_shared<ReadSnapshot>();
      for (size_t i = 0; i < 3; ++i) snapshot->sstables.push_back(table(layers[i], i + 1));
      ASSERT_GT(snapshot->sstables[0]->blocks.size(), 40u);
      snapshot->frozen = {memtable(layers[3])};
      snapshot->active = memtable(layers[4]);
      const PendingMap pending(layers[5].begin(), layers[5].end());
      for (const bool with_pending : {false, true}) {
        SCOPED_TRACE(with_pending);
        const PendingMap* p = with_pending ? &pending : nullptr;
        const Model model = model_of(layers, with_pending ? 6u : 5u);
        for (const Bound& lo : bounds) {
          for (const Bound& hi : bounds) {
            const Items expected = expected_scan(model, "t", lo, hi);
            // Twice, so that a cache keeps what the first scan read.
            for (int pass = 0; pass < 2; ++pass) {
              ASSERT_EQ(drain(scan_table(*snapshot, p, "t", lo, hi)), expected);
              for (const size_t run : {size_t{1}, size_t{7}, size_t{64}}) {
                SCOPED_TRACE(run);
                ASSERT_EQ(drain_runs(scan_table(*snapshot, p, "t", lo, hi), run), expected);
              }
            }
          }
        }
      }
    }
  }
}

// Scans of thousands of blocks through a cache of a few, whose tables keep only their first
// blocks and decode the rest into blocks they reuse, give exactly what single steps and lookups
// give: keys overwritten and deleted by newer tables, a deleted stretch, bounds that cut blocks,
// scans let go part way.
TEST_F(LsmReadTest, ScansFarBeyondTheCacheGiveWhatLookupsGive) {
  const auto user = [](size_t i) { return fmt::format("k{:05}", i); };
  std::mt19937_64 rng(3808);
  cache_ = std::make_shared<BlockCache>(3000);
  std::vector<Layer> layers(3);
  for (size_t i = 0; i < 6000; ++i) layers[0][encode_key("t", user(i))] = fmt::format("old{}", i);
  for (size_t i = 0; i < 6000; ++i) {
    if (rng() % 4 == 0) {
      layers[1][encode_key("t", user(i))] =
          rng() % 3 == 0 ? std::nullopt : std::optional<std::string>(fmt::format("new{}", i));
    }
  }
  for (size_t i = 2000; i < 2300; ++i) layers[2][encode_key("t", user(i))] = std::nullopt;
  for (size_t i = 0; i < 6000; i += 7) layers[2][encode_key("t", user(i) + "x")] = "between";
  auto snapshot = std::make_shared<ReadSnapshot>();
  for (size_t i = 0; i < 3; ++i) snapshot->sstables.push_back(table(layers[i], i + 1));
  ASSERT_GT(snapshot->sstables[0]->blocks.size(), 10 * kCursorKeptBlocks);
  snapshot->frozen = {};
  snapshot->active = memtable({});
  const Model model = model_of(layers, 3);
  const std::vector<std::pair<Bound, Bound>> ranges{{Unbounded{}, Unbounded{}},
                                                    {Included{user(33)}, Excluded{user(5555)}},
                                                    {Excluded{user(1999)}, Included{user(4000)}}};
  for (const auto& [lo, hi] : ranges) {
    const Items expected = expected_scan(model, "t", lo, hi);
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_EQ(drain(scan_table(*snapshot, nullptr, "t", lo, hi)), expected);
      ASSERT_EQ(drain_runs(scan_table(*snapshot, nullptr, "t", lo, hi), 64), expected);
    }
    for (size_t i = 0; i < expected.size(); i += 3) {
      const auto got = lookup(*snapshot, nullptr, encode_key("t", expected[i].first));
      ASSERT_TRUE(got.ok());
      ASSERT_EQ(*got, std::optional<std::string>(expected[i].second)) << expected[i].first;
    }
    // Let go after a part.
    for (const size_t part : {size_t{10}, expected.size() / 3, expected.size() - 1}) {
      TableScan scan = scan_table(*snapshot, nullptr, "t", lo, hi);
      std::array<KeyValueView, 64> pairs;
      size_t seen = 0;
      while (seen < part) {
        const Result<size_t> n = take_pairs(scan, std::span(pairs));
        ASSERT_TRUE(n.ok());
        ASSERT_GT(*n, 0u);
        for (size_t i = 0; i < *n && seen + i < expected.size(); ++i) {
          ASSERT_EQ(pairs[i].key, expected[seen + i].first);
        }
        seen += *n;
      }
    }
  }
}

TEST_F(LsmReadTest, LayersAgreeWithANewestFirstModel) {
  std::mt19937_64 rng(5106);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const Layered store = layered(rng);
    const ReadSnapshot& snapshot = *store.snapshot;
    for (const bool with_pending : {false, true}) {
      SCOPED_TRACE(with_pending);
      const Model model = model_of(store.layers, with_pending ? 7u : 6u);
      const PendingMap* p = with_pending ? &store.pending : nullptr;
      for (const Layer& layer : store.layers) {
        for (const auto& kv : layer) {
          const auto got = lookup(snapshot, p, kv.first);
          ASSERT_TRUE(got.ok());
          const auto it = model.find(kv.first);
          EXPECT_EQ(*got,
                    it == model.end() ? std::nullopt : std::optional<std::string>(it->second));
        }
      }
      for (const std::string& tree : kTrees) {
        for (const Bound& lo : kBounds) {
          for (const Bound& hi : kBounds) {
            EXPECT_EQ(drain(scan_table(snapshot, p, tree, lo, hi)),
                      expected_scan(model, tree, lo, hi))
                << tree;
          }
        }
      }
    }
  }
}

// The read side of the write transaction: the snapshot overlaid with its pending writes, read
// through the same lookup and scan as the engine's write transaction.
class PendingReader {
 public:
  PendingReader(std::shared_ptr<const ReadSnapshot> snapshot, const PendingMap* pending)
      : snapshot_(std::move(snapshot)), pending_(pending) {}
  Result<std::optional<std::string>> get(std::string_view tree, std::string_view key) const {
    if (!check_tree_name(tree).ok()) return std::optional<std::string>();
    return lookup(*snapshot_, pending_, encode_key(tree, key));
  }
  TableScan scan(std::string_view tree, const Bound& lower, const Bound& upper) const {
    return scan_table(*snapshot_, pending_, tree, lower, upper);
  }
  Result<std::vector<KeyValue>> range(std::string_view tree, const Bound& lower,
                                      const Bound& upper) const {
    return collect_scan(scan(tree, lower, upper));
  }

 private:
  std::shared_ptr<const ReadSnapshot> snapshot_;
  const PendingMap* pending_;
};
static_assert(StorageReadTx<PendingReader>);

// The storage interface's read side against the model: get of present, deleted and missing keys;
// scans lending each pair until the next step, ending for good, resumable after a move; range
// equal to the scan collected; trees that never mix and trees never written.
template <StorageReadTx Tx>
void check_reads(Tx& tx, const Model& model) {
  std::vector<std::string> users{""};
  for (const char a : kUserChars) {
    users.emplace_back(1, a);
    for (const char b : kUserChars) users.push_back(std::string{a, b});
  }
  std::vector<std::string> trees = kTrees;
  trees.emplace_back("never");
  trees.emplace_back(300, 'a');
  for (const std::string& tree : trees) {
    SCOPED_TRACE(tree.substr(0, 10));
    for (const std::string& user : users) {
      const auto got = tx.get(tree, user);
      ASSERT_TRUE(got.ok());
      const auto it = tree.size() > 255 ? model.end() : model.find(encode_key(tree, user));
      EXPECT_EQ(*got, it == model.end() ? std::nullopt : std::optional<std::string>(it->second));
    }
    for (const Bound& lo : kBounds) {
      for (const Bound& hi : kBounds) {
        const Items expected = tree.size() > 255 ? Items{} : expected_scan(model, tree, lo, hi);
        auto cursor = tx.scan(tree, lo, hi);
        size_t seen = 0;
        for (ScanItem& item : cursor) {
          ASSERT_TRUE(item.ok());
          ASSERT_LT(seen, expected.size());
          EXPECT_EQ(item->key, expected[seen].first);
          EXPECT_EQ(item->value, expected[seen].second);
          ++seen;
        }
        EXPECT_EQ(seen, expected.size());
        EXPECT_FALSE(cursor.next().has_value());
        EXPECT_FALSE(cursor.next().has_value());

        std::vector<KeyValue> pairs;
        for (const auto& [k, v] : expected) pairs.push_back({k, v});
        EXPECT_EQ(tx.range(tree, lo, hi).value(), pairs);

        // A cursor moved after its first step goes on from there.
        auto first = tx.scan(tree, lo, hi);
        std::vector<KeyValue> resumed;
        if (auto item = first.next()) {
          ASSERT_TRUE(item->ok());
          resumed.push_back((*item)->to_owned());
        }
        auto moved = std::move(first);
        while (auto item = moved.next()) resumed.push_back((*item)->to_owned());
        EXPECT_EQ(resumed, pairs);
      }
    }
  }
}

TEST_F(LsmReadTest, ReadTxMeetsTheReadInterfaceOverEveryLayer) {
  std::mt19937_64 rng(1104);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const Layered store = layered(rng);
    {
      SCOPED_TRACE("read transaction");
      LsmReadTx tx(store.snapshot);
      check_reads(tx, model_of(store.layers, 6));
      LsmReadTx moved = std::move(tx);
      check_reads(moved, model_of(store.layers, 6));
    }
    {
      SCOPED_TRACE("pending writes");
      PendingReader reader(store.snapshot, &store.pending);
      check_reads(reader, model_of(store.layers, 7));
    }
  }
}

TEST_F(LsmReadTest, ADamagedBlockFailsReadsThatReachIt) {
  Layer layer;
  for (int i = 0; i < 30; ++i)
    layer[encode_key("t", fmt::format("k{:02}", i))] = std::string(10, 'v');
  const auto written = table(layer, 1);
  ASSERT_GE(written->blocks.size(), 3u);
  // Damage block 1 in the file, then open the table again over the damaged bytes.
  std::string bytes = *env_.contents(kPath);
  bytes[written->offset + written->blocks[1].offset] ^= 1;
  env_.set_contents(kPath, bytes);
  StoreMapping store(env_.open(kPath, {}).value());
  auto damaged = SstableHandle::open(store, 1, written->offset, written->length).value();

  ReadSnapshot snapshot{.frozen = {}, .sstables = {damaged}, .active = memtable({})};
  const std::string text = "sstable generation 1 block 1: checksum mismatch";
  const std::string in_block_1 = damaged->blocks[1].first_key;
  EXPECT_EQ(lookup(snapshot, nullptr, in_block_1).error().message(), text);
  const Items scanned = drain(scan_table(snapshot, nullptr, "t", Unbounded{}, Unbounded{}));
  ASSERT_FALSE(scanned.empty());
  EXPECT_EQ(scanned.back(), (Items::value_type{"!", text}));
  // Everything before the failing block, then the error, then the end.
  Items before;
  for (const auto& [k, v] : layer) {
    if (k >= in_block_1) break;
    before.emplace_back(k.substr(2), *v);
  }
  before.emplace_back("!", text);
  EXPECT_EQ(scanned, before);

  // The read transaction delivers it the same way: the pairs before it, the error once, the end.
  const LsmReadTx tx(std::make_shared<const ReadSnapshot>(snapshot));
  EXPECT_EQ(tx.get("t", in_block_1.substr(2)).error().message(), text);
  EXPECT_EQ(tx.range("t", Unbounded{}, Unbounded{}).error().message(), text);
  Items walked;
  TableScan cursor = tx.scan("t", Unbounded{}, Unbounded{});
  for (ScanItem& item : cursor) {
    walked.emplace_back(item.ok() ? std::string(item->key) : "!",
                        item.ok() ? std::string(item->value) : item.error().message());
  }
  EXPECT_EQ(walked, before);
  EXPECT_FALSE(cursor.next().has_value());
  // Taken in runs: the same pairs, the error at the same place, once.
  for (const size_t run : {size_t{1}, size_t{4}, size_t{64}}) {
    EXPECT_EQ(drain_runs(tx.scan("t", Unbounded{}, Unbounded{}), run), before) << run;
  }

  // A scan whose range ends before block 1, and one of another tree, never read it.
  const std::string last_of_block_0 = std::prev(layer.find(in_block_1))->first.substr(2);
  EXPECT_EQ(drain(scan_table(snapshot, nullptr, "t", Unbounded{}, Included{last_of_block_0}))
                .back()
                .first,
            last_of_block_0);
  EXPECT_EQ(drain(scan_table(snapshot, nullptr, "u", Unbounded{}, Unbounded{})), Items{});
  EXPECT_EQ(drain(scan_table(snapshot, nullptr, std::string(256, 't'), Unbounded{}, Unbounded{})),
            Items{});
}

TEST_F(LsmReadTest, EmptyBoundsReadNoTable) {
  // The only table is damaged everywhere; empty ranges must not touch it.
  Layer layer{{encode_key("t", "k"), "v"}};
  const auto written = table(layer, 1);
  std::string bytes = *env_.contents(kPath);
  bytes[written->offset] ^= 1;
  env_.set_contents(kPath, bytes);
  StoreMapping store(env_.open(kPath, {}).value());
  ReadSnapshot snapshot{
      .frozen = {},
      .sstables = {SstableHandle::open(store, 1, written->offset, written->length).value()},
      .active = memtable({})};
  struct Case {
    Bound lo, hi;
  };
  for (const Case& c : {Case{Included{"k"}, Excluded{"k"}}, Case{Excluded{"k"}, Included{"k"}},
                        Case{Included{"m"}, Included{"k"}}, Case{Excluded{"k"}, Unbounded{}},
                        Case{Unbounded{}, Excluded{"k"}}}) {
    EXPECT_EQ(drain(scan_table(snapshot, nullptr, "t", c.lo, c.hi)), Items{});
  }
  EXPECT_EQ(drain(scan_table(snapshot, nullptr, "t", Included{"k"}, Included{"k"})),
            (Items{{"!", "sstable generation 1 block 0: checksum mismatch"}}));
}

TEST(MemtableTest, VersionsAreIndependentAndSizesAddUp) {
  Memtable m;
  m.put({.epoch = 1, .shape = {}}, "a", "123");
  m.put({.epoch = 1, .shape = {}}, "b", std::nullopt);
  const Memtable old = m;  // a snapshot's version
  m.put({.epoch = 2, .shape = {}}, "a", std::nullopt);
  m.put({.epoch = 2, .shape = {}}, "c", "");
  EXPECT_EQ(old.find("a"), std::optional<std::optional<std::string_view>>("123"));
  EXPECT_EQ(m.find("a"), std::make_optional(std::optional<std::string_view>()));  // a tombstone
  EXPECT_EQ(m.find("z"), std::nullopt);
  EXPECT_EQ(old.size_bytes(), 5u);
  EXPECT_EQ(m.size_bytes(), 3u);
  EXPECT_EQ(m.entries(), 3u);
}

TEST_F(LsmReadTest, ReadTxAndPendingWrites) {
  auto snapshot = std::make_shared<ReadSnapshot>(ReadSnapshot{
      .frozen = {},
      .sstables = {table({{encode_key("t", "a"), "old"}, {encode_key("t", "b"), "kept"}}, 1)},
      .active = memtable({{encode_key("t", "a"), std::nullopt}})});
  const LsmReadTx tx(snapshot);
  EXPECT_EQ(tx.get("t", "a").value(), std::nullopt);
  EXPECT_EQ(tx.get("t", "b").value(), std::optional<std::string>("kept"));
  EXPECT_EQ(tx.get("never", "b").value(), std::nullopt);
  EXPECT_EQ(tx.get(std::string(300, 't'), "b").value(), std::nullopt);
  EXPECT_EQ(tx.range("t", Unbounded{}, Unbounded{}).value(),
            (std::vector<KeyValue>{{"b", "kept"}}));

  LsmPending pending;
  pending.put("t", "c", "1");
  pending.put("t", "c", "2");  // the later write wins
  pending.put("t", "d", "3");
  pending.del("t", "d");  // put then delete reads absent and commits as a delete
  EXPECT_FALSE(pending.refused().has_value());
  const std::string too_long(256, 'n');
  pending.put(too_long, "k", "v");
  pending.del(std::string(300, 'n'), "k");
  EXPECT_EQ(pending.refused(),
            VuqError::encoding("tree name of 256 bytes is longer than 255 bytes"));
  EXPECT_EQ(pending.map(),
            (PendingMap{{encode_key("t", "c"), "2"}, {encode_key("t", "d"), std::nullopt}}));
  EXPECT_EQ(lookup(*snapshot, &pending.map(), encode_key("t", "c")).value(),
            std::optional<std::string>("2"));
  EXPECT_EQ(
      collect_scan(scan_table(*snapshot, &pending.map(), "t", Unbounded{}, Unbounded{})).value(),
      (std::vector<KeyValue>{{"b", "kept"}, {"c", "2"}}));
}

}  // namespace
}  // namespace vuqra::lsm_read_test
