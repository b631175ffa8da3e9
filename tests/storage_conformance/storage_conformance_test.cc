// The storage contract, checked the same way against every engine in StorageEngines.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/commit_history.h"
#include "core/storage.h"
#include "core/testing/storage_only_tx.h"
#include "tests/storage_conformance/engines.h"

namespace vuqra {
namespace {

using namespace std::string_literals;
using testing_engines::drain;
using testing_engines::keys_of;
using testing_engines::ok;

template <typename Engine>
using ReadTxOf = typename Engine::Backend::ReadTx;
template <typename Engine>
using WriteTxOf = typename Engine::Backend::WriteTx;

template <typename Engine>
class StorageConformance : public ::testing::Test {
 public:
  using Backend = typename Engine::Backend;
  using ReadTx = ReadTxOf<Engine>;
  using WriteTx = WriteTxOf<Engine>;

  StorageConformance() : backend_(engine_.open()) {}

  ReadTx reader() { return ok(backend_->begin_read()); }
  WriteTx writer() { return ok(backend_->begin_write()); }

  // Commits `pairs` into `tree` in one transaction.
  void seed(std::string_view tree, const std::vector<KeyValue>& pairs) {
    WriteTx tx = writer();
    for (const KeyValue& kv : pairs) tx.put(tree, kv.key, kv.value);
    ok(std::move(tx).commit());
  }

  Engine engine_;
  std::shared_ptr<Backend> backend_;
};

TYPED_TEST_SUITE(StorageConformance, testing_engines::StorageEngines);

// The pairs of a backward scan, checked against the fallback over `range`, put back in
// ascending order.
template <typename Tx>
std::vector<KeyValue> read_backwards(Tx& tx, std::string_view tree, const Bound& lower,
                                     const Bound& upper) {
  static_assert(StorageReverseScan<Tx>);
  static_assert(!StorageReverseScan<testutil::StorageOnlyTx<Tx>>);
  std::vector<KeyValue> back = drain(scan_descending(tx, tree, lower, upper));
  testutil::StorageOnlyTx<Tx> plain(tx);
  EXPECT_EQ(drain(scan_descending(plain, tree, lower, upper)), back);
  std::reverse(back.begin(), back.end());
  return back;
}

// Every read kind over one tree and bounds: range, a full scan and a backward scan must agree.
template <typename Tx>
std::vector<KeyValue> read_range(Tx&& tx, std::string_view tree, const Bound& lower,
                                 const Bound& upper) {
  std::vector<KeyValue> ranged = ok(tx.range(tree, lower, upper));
  EXPECT_EQ(drain(tx.scan(tree, lower, upper)), ranged);
  EXPECT_EQ(read_backwards(tx, tree, lower, upper), ranged);
  return ranged;
}

// The value a point visit lends, copied out, checked against the engine's own visit, the
// fallback over `get`, and `get` itself: each must call back once exactly when the key is there.
template <typename Tx>
std::optional<std::string> visited(Tx& tx, std::string_view tree, std::string_view key) {
  static_assert(StoragePointVisit<Tx>);
  static_assert(!StoragePointVisit<testutil::StorageOnlyTx<Tx>>);
  auto visit_with = [&](auto& reader) {
    int calls = 0;
    std::optional<std::string> seen;
    const bool found = ok(visit_point(reader, tree, key, [&](std::string_view value) {
      ++calls;
      seen = std::string(value);
    }));
    EXPECT_EQ(calls, found ? 1 : 0);
    EXPECT_EQ(seen.has_value(), found);
    return seen;
  };
  std::optional<std::string> lent = visit_with(tx);
  testutil::StorageOnlyTx<Tx> get_only(tx);  // offers no visit: the fallback over get
  EXPECT_EQ(visit_with(get_only), lent);
  EXPECT_EQ(ok(tx.get(tree, key)), lent);
  return lent;
}

TYPED_TEST(StorageConformance, PointVisitLendsWhatGetReads) {
  constexpr int kKeys = 300;  // enough to flush and split on the small engine shapes
  auto key_of = [](int i) { return fmt::format("k{:04}", i); };
  for (const std::string_view tree : {"p", "q"}) {
    std::vector<KeyValue> pairs;
    for (int i = 0; i < kKeys; i += 2) {
      pairs.push_back({key_of(i), fmt::format("{}-{}", tree, std::string(i % 50, 'v'))});
    }
    this->seed(tree, pairs);
  }
  {
    auto tx = this->writer();
    tx.del("p", key_of(10));
    tx.put("p", key_of(12), "");
    ok(std::move(tx).commit());
  }
  auto check_committed = [&](auto& tx) {
    for (int i = 0; i < kKeys; ++i) {
      SCOPED_TRACE(key_of(i));
      std::optional<std::string> want;
      if (i % 2 == 0 && i != 10) want = fmt::format("p-{}", std::string(i % 50, 'v'));
      if (i == 12) want = "";
      EXPECT_EQ(visited(tx, "p", key_of(i)), want);
    }
    EXPECT_EQ(visited(tx, "q", key_of(10)), "q-" + std::string(10, 'v'));
    EXPECT_EQ(visited(tx, "missing", key_of(0)), std::nullopt);
    EXPECT_EQ(visited(tx, "p", ""), std::nullopt);
  };
  {
    auto rtx = this->reader();
    check_committed(rtx);
  }
  auto tx = this->writer();
  check_committed(tx);
  tx.put("p", key_of(1), "pending");   // absent before
  tx.put("p", key_of(2), "replaced");  // present before
  tx.del("p", key_of(4));              // deleted while pending
  tx.put("p", key_of(6), "x");
  tx.del("p", key_of(6));  // put then deleted
  tx.del("p", key_of(8));
  tx.put("p", key_of(8), "back");  // deleted then put
  tx.put("q", key_of(10), "other tree");
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {key_of(1), "pending"},
      {key_of(2), "replaced"},
      {key_of(4), std::nullopt},
      {key_of(6), std::nullopt},
      {key_of(8), "back"},
      {key_of(10), std::nullopt},
      {key_of(14), "p-" + std::string(14, 'v')},
      {key_of(3), std::nullopt}};
  for (const auto& [key, want] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(visited(tx, "p", key), want);
  }
  EXPECT_EQ(visited(tx, "q", key_of(10)), "other tree");
  // A scan applies pending writes on some engines; point visits after it still see them.
  EXPECT_EQ(drain(tx.scan("p", Included{key_of(1)}, Included{key_of(2)})).size(), 2u);
  EXPECT_EQ(visited(tx, "p", key_of(1)), "pending");
  EXPECT_EQ(visited(tx, "p", key_of(4)), std::nullopt);
  // Readers see none of it.
  auto rtx = this->reader();
  EXPECT_EQ(visited(rtx, "p", key_of(1)), std::nullopt);
  EXPECT_EQ(visited(rtx, "p", key_of(2)), "p-" + std::string(2, 'v'));
}

// visit_points over `keys` must lend, key by key, what single visits lend: once per present key,
// in ascending order, through the engine's own batch and through the one-by-one fallback.
template <typename Tx>
void expect_batch_visit_matches(Tx& tx, std::string_view tree,
                                const std::vector<std::string>& keys) {
  const std::vector<std::string_view> views(keys.begin(), keys.end());
  std::vector<std::optional<std::string>> want;
  for (const std::string& key : keys) want.push_back(visited(tx, tree, key));
  auto batch_with = [&](auto& reader) {
    std::vector<std::optional<std::string>> seen(keys.size());
    std::vector<size_t> order;
    ok(visit_points(reader, tree, views, [&](size_t i, std::string_view value) {
      order.push_back(i);
      seen[i] = std::string(value);
    }));
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(std::adjacent_find(order.begin(), order.end()), order.end());
    return seen;
  };
  EXPECT_EQ(batch_with(tx), want);
  testutil::StorageOnlyTx<Tx> get_only(tx);
  EXPECT_EQ(batch_with(get_only), want);
}

TYPED_TEST(StorageConformance, BatchVisitLendsWhatSingleVisitsLend) {
  constexpr int kKeys = 300;
  auto key_of = [](int i) { return fmt::format("k{:04}", i); };
  std::vector<KeyValue> pairs;
  for (int i = 0; i < kKeys; i += 2) pairs.push_back({key_of(i), std::string(i % 300, 'v')});
  this->seed("p", pairs);
  // Present and absent keys, out of order, repeated, beyond one group of reads, and keys past
  // either end of the tree.
  std::vector<std::string> keys = {"", "a", "z", key_of(299), key_of(0)};
  for (int i = 0; i < 40; ++i) keys.push_back(key_of((i * 97) % kKeys));
  keys.push_back(key_of(4));
  keys.push_back(key_of(4));
  {
    auto rtx = this->reader();
    expect_batch_visit_matches(rtx, "p", keys);
    expect_batch_visit_matches(rtx, "missing", keys);
    expect_batch_visit_matches(rtx, "p", {});
  }
  auto tx = this->writer();
  expect_batch_visit_matches(tx, "p", keys);  // no pending writes to the tree yet
  tx.put("p", key_of(1), "pending");
  tx.del("p", key_of(4));
  tx.put("p", key_of(6), "replaced");
  expect_batch_visit_matches(tx, "p", keys);
  EXPECT_EQ(visited(tx, "p", key_of(1)), "pending");
}

TYPED_TEST(StorageConformance, MissingTreeReadsEmpty) {
  this->seed("t", {{"k", "v"}});
  auto rtx = this->reader();
  EXPECT_EQ(ok(rtx.get("t2", "k")), std::nullopt);
  EXPECT_EQ(ok(rtx.get("", "k")), std::nullopt);
  EXPECT_TRUE(read_range(rtx, "t2", Unbounded{}, Unbounded{}).empty());
  EXPECT_TRUE(read_range(rtx, "T", Included{"a"}, Included{"z"}).empty());
  auto wtx = this->writer();
  EXPECT_EQ(ok(wtx.get("never", "k")), std::nullopt);
  EXPECT_TRUE(read_range(wtx, "never", Unbounded{}, Unbounded{}).empty());
  wtx.put("other", "k", "v");  // writes to another tree do not create this one
  EXPECT_TRUE(read_range(wtx, "never", Unbounded{}, Unbounded{}).empty());
}

TYPED_TEST(StorageConformance, KeysAndValuesAreArbitraryBytes) {
  const std::vector<KeyValue> pairs = {
      {"", "value of the empty key"},
      {"\0"s, ""},  // empty values are allowed (index trees store only keys)
      {"\0\0"s, "\xff\0"s},
      {"a", std::string(100000, 'x')},
      {"\x7f", "\x80"},
      {"\x80", "after 7f: bytes compare unsigned"},
      {"\xff\xff", std::string(129, '\0')},
  };
  this->seed("bytes", pairs);
  auto rtx = this->reader();
  for (const KeyValue& kv : pairs) {
    SCOPED_TRACE(::testing::PrintToString(kv.key));
    EXPECT_EQ(ok(rtx.get("bytes", kv.key)), kv.value);
  }
  EXPECT_EQ(read_range(rtx, "bytes", Unbounded{}, Unbounded{}), pairs);  // already ascending
  EXPECT_EQ(ok(rtx.get("bytes", "\0\0\0"s)), std::nullopt);
}

TYPED_TEST(StorageConformance, BoundsSelectTheRightKeys) {
  const std::vector<std::string> stored = {"",      "a", "a\0"s, "ab",  "b",
                                           "b\xff", "c", "\x80", "\xff"};
  std::vector<KeyValue> pairs;
  for (const std::string& k : stored) pairs.push_back({k, "v" + k});
  this->seed("t", pairs);

  using Keys = std::vector<std::string>;
  struct Case {
    const char* name;
    Bound lower;
    Bound upper;
    Keys want;
  };
  const std::vector<Case> cases = {
      {"all", Unbounded{}, Unbounded{}, stored},
      {"included both", Included{"a"}, Included{"b"}, {"a", "a\0"s, "ab", "b"}},
      {"excluded both", Excluded{"a"}, Excluded{"b"}, {"a\0"s, "ab"}},
      {"included-excluded", Included{"a"}, Excluded{"b"}, {"a", "a\0"s, "ab"}},
      {"excluded-included", Excluded{"a"}, Included{"b"}, {"a\0"s, "ab", "b"}},
      {"single key", Included{"ab"}, Included{"ab"}, {"ab"}},
      {"single absent key", Included{"aa"}, Included{"aa"}, {}},
      {"included-excluded same key", Included{"ab"}, Excluded{"ab"}, {}},
      {"excluded-included same key", Excluded{"ab"}, Included{"ab"}, {}},
      {"excluded same key", Excluded{"ab"}, Excluded{"ab"}, {}},
      {"inverted", Included{"c"}, Included{"a"}, {}},
      {"inverted excluded", Excluded{"c"}, Excluded{"a"}, {}},
      {"inverted by byte order", Included{"\x80"}, Included{"\x7f"}, {}},
      {"lower only", Included{"b"}, Unbounded{}, {"b", "b\xff", "c", "\x80", "\xff"}},
      {"lower excluded only", Excluded{"b\xff"}, Unbounded{}, {"c", "\x80", "\xff"}},
      {"upper only", Unbounded{}, Excluded{"a\0"s}, {"", "a"}},
      {"upper included only", Unbounded{}, Included{""}, {""}},
      {"below everything", Unbounded{}, Excluded{""}, {}},
      {"past everything", Excluded{"\xff"}, Unbounded{}, {}},
      {"bounds between keys", Included{"a\x01"}, Included{"b\x01"}, {"ab", "b"}},
      {"high bytes", Included{"\x7f"}, Unbounded{}, {"\x80", "\xff"}},
  };
  auto rtx = this->reader();
  auto wtx = this->writer();  // no pending writes: reads its snapshot
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keys_of(read_range(rtx, "t", c.lower, c.upper)), c.want);
    EXPECT_EQ(keys_of(read_range(wtx, "t", c.lower, c.upper)), c.want);
  }
  // Pairs come back whole.
  EXPECT_EQ(read_range(rtx, "t", Included{"ab"}, Included{"ab"}),
            (std::vector<KeyValue>{{"ab", "vab"}}));
}

// Versions of one key in several places (older commits, which the on-disk engine may have moved
// into sorted tables, newer ones, pending writes): a backward scan gives the newest of each, and a
// deletion anywhere newer hides every older version.
TYPED_TEST(StorageConformance, BackwardScansSeeNewestVersionsOnly) {
  auto key = [](int i) { return fmt::format("k{:04}", i); };
  std::map<std::string, std::string> model;
  for (int round = 0; round < 4; ++round) {
    typename TestFixture::WriteTx tx = this->writer();
    for (int i = 0; i < 300; ++i) {
      if ((i + round) % 7 == 0) {
        tx.del("t", key(i));
        model.erase(key(i));
      } else if (i % (round + 2) == 0) {
        const std::string value = fmt::format("r{}-{}", round, i);
        tx.put("t", key(i), value);
        model[key(i)] = value;
      }
    }
    ok(std::move(tx).commit());
  }
  typename TestFixture::WriteTx tx = this->writer();
  for (int i = 0; i < 300; i += 5) {
    if (i % 2 == 0) {
      tx.del("t", key(i));
      model.erase(key(i));
    } else {
      tx.put("t", key(i), "pending");
      model[key(i)] = "pending";
    }
  }
  std::vector<KeyValue> want;
  for (const auto& [k, v] : model) want.push_back({k, v});
  EXPECT_EQ(read_backwards(tx, "t", Unbounded{}, Unbounded{}), want);
  typename TestFixture::ReadTx before = this->reader();
  ok(std::move(tx).commit());
  auto committed = this->reader();
  EXPECT_EQ(read_backwards(committed, "t", Unbounded{}, Unbounded{}), want);
  // Stopping early reads the last keys first.
  auto cursor = committed.scan_reverse("t", Included{key(100)}, Excluded{key(200)});
  std::vector<KeyValue> window;
  for (auto it = model.lower_bound(key(100)); it != model.lower_bound(key(200)); ++it) {
    window.push_back({it->first, it->second});
  }
  for (size_t i = 0; i < 3; ++i) {
    std::optional<ScanItem> item = cursor.next();
    ASSERT_TRUE(item && item->ok());
    EXPECT_EQ(**item, window[window.size() - 1 - i]);
  }
  // The reader begun before the commit still walks back over its own snapshot.
  EXPECT_EQ(read_backwards(before, "t", Unbounded{}, Unbounded{}),
            ok(before.range("t", Unbounded{}, Unbounded{})));
}

TYPED_TEST(StorageConformance, ChangedKeysNameWhatCommitsWroteBetweenTwoVersions) {
  using Keys = std::vector<std::string>;
  this->seed("t", {{"a", "1"}, {"b", "1"}});
  auto first = this->reader();
  const TreeVersion v1 = *first.tree_version("t");
  EXPECT_EQ(first.changed_keys("t", v1.version), Keys{});
  {
    auto tx = this->writer();
    tx.put("t", "c", "2");
    tx.del("t", "a");
    tx.put("t", "c", "3");
    tx.put("u", "z", "2");  // another tree
    EXPECT_EQ(tx.changed_keys("t", v1.version), std::nullopt);  // its own writes pending
    ok(std::move(tx).commit());
  }
  this->seed("u", {{"y", "3"}});  // leaves t's version
  this->seed("t", {{"b", "4"}});
  auto last = this->reader();
  EXPECT_EQ(last.changed_keys("t", v1.version), (Keys{"a", "b", "c"}));
  EXPECT_EQ(first.changed_keys("t", last.tree_version("t")->version), std::nullopt);
  {
    auto tx = this->writer();  // a write transaction reads the same before it writes the tree
    EXPECT_EQ(tx.changed_keys("t", v1.version), (Keys{"a", "b", "c"}));
  }
  // A commit writing more keys than the engine keeps breaks the chain; later ones start anew.
  std::vector<KeyValue> many;
  for (size_t i = 0; i <= CommitHistory::kMaxKeysPerTree; ++i) {
    many.push_back({fmt::format("m{:05}", i), "5"});
  }
  this->seed("t", many);
  auto after_many = this->reader();
  EXPECT_EQ(after_many.changed_keys("t", v1.version), std::nullopt);
  this->seed("t", {{"d", "6"}});
  EXPECT_EQ(this->reader().changed_keys("t", after_many.tree_version("t")->version), Keys{"d"});
}

TYPED_TEST(StorageConformance, OwnWritesSinceAMarkNameOnlyTheNewKeys) {
  using Keys = std::vector<std::string>;
  if constexpr (StorageOwnWrites<typename TestFixture::WriteTx>) {
    this->seed("t", {{"a", "1"}});
    auto tx = this->writer();
    const OwnWrites none = tx.own_writes_since("t", OwnWritesMark{});
    EXPECT_TRUE(none.whole);
    EXPECT_EQ(none.keys, Keys{});
    EXPECT_NE(none.mark.tx, 0u);
    tx.put("t", "c", "2");
    tx.del("t", "a");
    tx.put("u", "z", "2");  // another tree
    const OwnWrites first = tx.own_writes_since("t", none.mark);
    EXPECT_FALSE(first.whole);
    EXPECT_EQ(first.keys, (Keys{"a", "c"}));
    tx.put("t", "c", "3");
    tx.put("t", "b", "3");
    tx.put("t", "c", "4");
    // A sorted run, as index builds write them.
    const std::vector<KeyValueView> run{{"x", "5"}, {"y", "5"}};
    if constexpr (requires { tx.put_run("t", std::span(run)); }) {
      tx.put_run("t", std::span(run));
    } else {
      tx.apply_run("t", std::span(run));
    }
    const OwnWrites second = tx.own_writes_since("t", first.mark);
    EXPECT_FALSE(second.whole);
    EXPECT_EQ(second.keys, (Keys{"b", "c", "x", "y"}));
    EXPECT_EQ(tx.own_writes_since("t", second.mark).keys, Keys{});
    // A mark this transaction did not give (another's, or none) is answered with every key.
    const OwnWrites whole = tx.own_writes_since("t", OwnWritesMark{second.mark.tx + 1, 0});
    EXPECT_TRUE(whole.whole);
    EXPECT_EQ(whole.keys, (Keys{"a", "b", "c", "x", "y"}));
    // Each transaction has its own number.
    ok(std::move(tx).commit());
    auto next = this->writer();
    EXPECT_NE(next.own_writes_since("t", OwnWritesMark{}).mark.tx, second.mark.tx);
  }
}

TYPED_TEST(StorageConformance, StoreCachesBelongToTheirStoreAndGoWithIt) {
  struct Witness {
    ~Witness() { ++gone(); }
    static int& gone() {
      static int count = 0;
      return count;
    }
    int value = 0;
  };
  if constexpr (StorageKeepsCaches<typename TestFixture::ReadTx>) {
    const int before = Witness::gone();
    {
      auto reader = this->reader();
      reader.store_caches()->template get<Witness>().value = 7;
      this->seed("t", {{"a", "1"}});
      // Later transactions, readers and writers, reach the same caches.
      EXPECT_EQ(this->reader().store_caches()->template get<Witness>().value, 7);
      EXPECT_EQ(this->writer().store_caches()->template get<Witness>().value, 7);
    }
    this->backend_ = this->engine_.open();
    EXPECT_EQ(Witness::gone(), before + 1);
    EXPECT_EQ(this->reader().store_caches()->template get<Witness>().value, 0);
  }
}

TYPED_TEST(StorageConformance, ReadersKeepTheirSnapshot) {
  this->seed("t", {{"k", "v1"}, {"gone", "x"}});
  auto before = this->reader();
  auto cursor = before.scan("t", Unbounded{}, Unbounded{});  // opened before the commit
  {
    auto tx = this->writer();
    tx.put("t", "k", "v2");
    tx.del("t", "gone");
    tx.put("t", "new", "n");
    tx.put("u", "k", "u");
    ok(std::move(tx).commit());
  }
  auto after = this->reader();
  EXPECT_EQ(ok(before.get("t", "k")), "v1");
  EXPECT_EQ(ok(before.get("t", "gone")), "x");
  EXPECT_EQ(ok(before.get("t", "new")), std::nullopt);
  EXPECT_EQ(ok(before.get("u", "k")), std::nullopt);
  EXPECT_EQ(drain(std::move(cursor)), (std::vector<KeyValue>{{"gone", "x"}, {"k", "v1"}}));
  EXPECT_EQ(ok(after.get("t", "k")), "v2");
  EXPECT_EQ(ok(after.get("t", "gone")), std::nullopt);
  EXPECT_EQ(read_range(after, "t", Unbounded{}, Unbounded{}),
            (std::vector<KeyValue>{{"k", "v2"}, {"new", "n"}}));
  EXPECT_EQ(ok(after.get("u", "k")), "u");

  // A long-lived reader still sees its state after many more commits.
  for (int i = 0; i < 50; ++i) this->seed("t", {{"k", fmt::format("v{}", i + 3)}});
  EXPECT_EQ(ok(before.get("t", "k")), "v1");
  EXPECT_EQ(ok(after.get("t", "k")), "v2");
  EXPECT_EQ(ok(this->reader().get("t", "k")), "v52");
}

TYPED_TEST(StorageConformance, WriteTxSeesItsOwnWrites) {
  this->seed("t", {{"a", "1"}, {"c", "3"}, {"e", "5"}, {"g", "7"}});
  this->seed("other", {{"b", "other"}});
  auto tx = this->writer();
  tx.put("t", "k", "new");
  EXPECT_EQ(ok(tx.get("t", "k")), "new");
  tx.put("t", "k", "newer");  // a later put replaces the pending one
  EXPECT_EQ(ok(tx.get("t", "k")), "newer");
  tx.del("t", "c");  // hides the snapshot's key
  EXPECT_EQ(ok(tx.get("t", "c")), std::nullopt);
  tx.put("t", "e", "x");
  tx.del("t", "e");  // put then delete leaves a deletion
  EXPECT_EQ(ok(tx.get("t", "e")), std::nullopt);
  tx.del("t", "g");
  tx.put("t", "g", "back");  // delete then put leaves the value
  EXPECT_EQ(ok(tx.get("t", "g")), "back");
  tx.del("t", "absent");  // deleting a missing key is no error
  tx.put("t", "b", "2");
  tx.put("t", "", "empty key");
  tx.put("t", "z", "");
  tx.put("other", "d", "other");  // other trees' writes stay out of t's reads

  const std::vector<KeyValue> want = {{"", "empty key"}, {"a", "1"},     {"b", "2"},
                                      {"g", "back"},     {"k", "newer"}, {"z", ""}};
  EXPECT_EQ(read_range(tx, "t", Unbounded{}, Unbounded{}), want);
  EXPECT_EQ(keys_of(read_range(tx, "t", Excluded{"a"}, Included{"g"})),
            (std::vector<std::string>{"b", "g"}));
  EXPECT_EQ(keys_of(read_range(tx, "t", Included{"b"}, Excluded{"k"})),
            (std::vector<std::string>{"b", "g"}));
  EXPECT_EQ(keys_of(read_range(tx, "t", Included{"c"}, Included{"e"})), std::vector<std::string>{});
  EXPECT_EQ(keys_of(read_range(tx, "t", Included{"k"}, Included{"k"})),
            std::vector<std::string>{"k"});
  EXPECT_EQ(keys_of(read_range(tx, "t", Excluded{"k"}, Excluded{"k"})), std::vector<std::string>{});
  EXPECT_EQ(keys_of(read_range(tx, "t", Included{"z"}, Included{"a"})), std::vector<std::string>{});
  EXPECT_EQ(keys_of(read_range(tx, "other", Unbounded{}, Unbounded{})),
            (std::vector<std::string>{"b", "d"}));

  // Readers do not see pending writes; after the commit they see exactly the merged state.
  EXPECT_EQ(ok(this->reader().get("t", "k")), std::nullopt);
  ok(std::move(tx).commit());
  auto rtx = this->reader();
  EXPECT_EQ(read_range(rtx, "t", Unbounded{}, Unbounded{}), want);
}

TYPED_TEST(StorageConformance, ScansAreLazyAndCanStopEarly) {
  std::vector<KeyValue> pairs;
  for (int i = 0; i < 500; ++i) pairs.push_back({fmt::format("k{}", 1000 + i), "v"});
  this->seed("t", pairs);
  auto tx = this->writer();
  tx.put("t", "k1000a", "pending");
  auto cursor = tx.scan("t", Included{"k1000"}, Unbounded{});
  std::optional<ScanItem> first = cursor.next();
  std::optional<ScanItem> second = cursor.next();
  ASSERT_TRUE(first && first->ok() && second && second->ok());
  EXPECT_EQ((*first)->key, "k1000");
  EXPECT_EQ((*second)->key, "k1000a");
  // Dropping the cursor part-way is fine; the transaction still works and commits.
  cursor = tx.scan("t", Unbounded{}, Unbounded{});
  ok(std::move(tx).commit());
  EXPECT_EQ(ok(this->reader().get("t", "k1000a")), "pending");
}

TYPED_TEST(StorageConformance, DroppedWriteTxLeavesNoTrace) {
  this->seed("t", {{"k", "v"}});
  {
    auto tx = this->writer();
    tx.put("t", "k", "changed");
    tx.put("t", "new", "n");
    tx.del("t", "k");
    tx.put("fresh", "k", "v");
  }  // dropped without commit
  auto rtx = this->reader();
  EXPECT_EQ(read_range(rtx, "t", Unbounded{}, Unbounded{}), (std::vector<KeyValue>{{"k", "v"}}));
  EXPECT_TRUE(read_range(rtx, "fresh", Unbounded{}, Unbounded{}).empty());
  // The writer slot is free again: the next write transaction begins at once and commits.
  auto tx = this->writer();
  tx.put("t", "after", "a");
  ok(std::move(tx).commit());
  EXPECT_EQ(ok(this->reader().get("t", "after")), "a");
}

TYPED_TEST(StorageConformance, EmptyCommitChangesNothing) {
  this->seed("t", {{"k", "v"}});
  auto before = this->reader();
  ok(this->writer().commit());
  {
    auto tx = this->writer();
    tx.del("t", "absent");  // writes that change nothing
    tx.del("nowhere", "k");
    ok(std::move(tx).commit());
  }
  auto after = this->reader();
  EXPECT_EQ(read_range(after, "t", Unbounded{}, Unbounded{}),
            read_range(before, "t", Unbounded{}, Unbounded{}));
  EXPECT_TRUE(read_range(after, "nowhere", Unbounded{}, Unbounded{}).empty());
  ok(this->writer().commit());  // and the slot is free after each
}

TYPED_TEST(StorageConformance, CommitPublishesEveryTreeAtOnce) {
  auto tx = this->writer();
  for (int i = 0; i < 300; ++i) {
    tx.put("a", fmt::format("k{}", i), "a");
    tx.put("b", fmt::format("k{}", i), "b");
  }
  auto during = this->reader();
  ok(std::move(tx).commit());
  auto after = this->reader();
  EXPECT_TRUE(read_range(during, "a", Unbounded{}, Unbounded{}).empty());
  EXPECT_TRUE(read_range(during, "b", Unbounded{}, Unbounded{}).empty());
  EXPECT_EQ(read_range(after, "a", Unbounded{}, Unbounded{}).size(), 300u);
  EXPECT_EQ(read_range(after, "b", Unbounded{}, Unbounded{}).size(), 300u);
  // Deleting every key of a tree leaves it reading as empty.
  auto clear = this->writer();
  for (int i = 0; i < 300; ++i) clear.del("a", fmt::format("k{}", i));
  ok(std::move(clear).commit());
  EXPECT_TRUE(read_range(this->reader(), "a", Unbounded{}, Unbounded{}).empty());
  EXPECT_EQ(read_range(after, "a", Unbounded{}, Unbounded{}).size(), 300u);
}

TYPED_TEST(StorageConformance, ReadersDoNotWaitForAnOpenWriter) {
  this->seed("t", {{"k", "v"}});
  auto tx = this->writer();
  tx.put("t", "k", "pending");
  // On this same thread: if begin_read waited for the writer this would never return.
  EXPECT_EQ(ok(this->reader().get("t", "k")), "v");
  ok(std::move(tx).commit());
}

// The second writer must wait for the first to end. A wrongly admitted second writer would
// (almost always) be caught here: it would flag `entered` before the first ends and read the
// state from before the first writer's commit.
template <typename Fixture>
void check_second_writer_waits(Fixture& f, bool commit_first) {
  f.seed("t", {{"k", "before"}});
  auto first = f.writer();
  first.put("t", "k", "first");
  std::atomic<bool> started = false;
  std::atomic<bool> entered = false;
  std::optional<std::string> seen;
  std::thread second([&] {
    started = true;
    auto tx = f.writer();
    entered = true;
    seen = ok(tx.get("t", "k"));
    tx.put("t", "k2", "second");
    ok(std::move(tx).commit());
  });
  while (!started) std::this_thread::yield();
  for (int i = 0; i < 1000 && !entered; ++i) {
    std::this_thread::yield();  // give a wrongly admitted writer the chance to show itself
  }
  EXPECT_FALSE(entered) << "a second writer began while the first was open";
  if (commit_first) {
    ok(std::move(first).commit());
  } else {
    auto moved = std::move(first);  // moving the transaction keeps the slot
    { auto dropped = std::move(moved); }
  }
  second.join();
  EXPECT_EQ(seen, commit_first ? "first" : "before");
  auto rtx = f.reader();
  EXPECT_EQ(ok(rtx.get("t", "k")), commit_first ? "first" : "before");
  EXPECT_EQ(ok(rtx.get("t", "k2")), "second");
}

TYPED_TEST(StorageConformance, SecondWriterWaitsForCommit) {
  check_second_writer_waits(*this, true);
}

TYPED_TEST(StorageConformance, SecondWriterWaitsForDrop) {
  check_second_writer_waits(*this, false);
}

// Readers on other threads always see whole commits: every commit writes one version to all
// keys of two trees, so a reader that sees two versions saw a commit in part.
TYPED_TEST(StorageConformance, ConcurrentReadersSeeWholeCommits) {
  constexpr int kKeys = 40;
  constexpr int kCommits = 150;
  constexpr int kReaders = 4;
  // The version is taken inside the write transaction, so versions grow in commit order.
  int last_version = -1;  // guarded by the writer slot
  auto write_version = [&] {
    auto tx = this->writer();
    int version = ++last_version;
    for (int i = 0; i < kKeys; ++i) {
      const std::string key = fmt::format("k{}", i);
      tx.put("x", key, std::to_string(version));
      tx.put("y", key, std::to_string(version));
    }
    ok(std::move(tx).commit());
  };
  write_version();
  std::atomic<bool> done = false;
  std::atomic<int> torn = 0;
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      int last = 0;
      while (!done) {
        auto tx = this->reader();
        auto xs = ok(tx.range("x", Unbounded{}, Unbounded{}));
        auto ys = drain(tx.scan("y", Unbounded{}, Unbounded{}));
        if (xs.size() != kKeys || ys.size() != kKeys) ++torn;
        for (const auto* pairs : {&xs, &ys}) {
          for (const KeyValue& kv : *pairs) {
            if (kv.value != xs.front().value) ++torn;
          }
        }
        int version = std::stoi(xs.front().value);
        if (version < last) ++torn;  // snapshots never go back in time
        last = version;
      }
    });
  }
  // Writers on two threads, serialised by the writer slot.
  std::thread other_writer([&] {
    for (int v = 0; v < kCommits / 2; ++v) write_version();
  });
  for (int v = 0; v < kCommits / 2; ++v) write_version();
  other_writer.join();
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn, 0);
}

// --- Randomised operation sequences against a std::map model ---

// A small deterministic generator (the same sequence on every platform).
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 7) {}
  uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }

 private:
  uint64_t state_;
};

using TreeModel = std::map<std::string, std::string>;
using StoreModel = std::map<std::string, TreeModel>;

constexpr std::string_view kTrees[] = {"t0", "t1", "t2"};

std::string random_key(Rng& rng) {
  static const char kBytes[] = {'\0', '\x01', 'a', 'b', '\x7f', '\x80', '\xff'};
  std::string key;
  size_t len = rng.below(5);
  for (size_t i = 0; i < len; ++i) key.push_back(kBytes[rng.below(sizeof kBytes)]);
  return key;
}

Bound random_bound(Rng& rng) {
  switch (rng.below(3)) {
    case 0:
      return Included{random_key(rng)};
    case 1:
      return Excluded{random_key(rng)};
    default:
      return Unbounded{};
  }
}

// The model's answer to a range read, written without the engine's helpers.
std::vector<KeyValue> model_range(const TreeModel& tree, const Bound& lower, const Bound& upper) {
  auto it = tree.begin();
  if (const auto* in = std::get_if<Included>(&lower)) it = tree.lower_bound(in->key);
  if (const auto* ex = std::get_if<Excluded>(&lower)) it = tree.upper_bound(ex->key);
  std::vector<KeyValue> out;
  for (; it != tree.end(); ++it) {
    if (const auto* in = std::get_if<Included>(&upper); in && it->first > in->key) break;
    if (const auto* ex = std::get_if<Excluded>(&upper); ex && it->first >= ex->key) break;
    out.push_back({it->first, it->second});
  }
  return out;
}

template <typename Tx>
void check_reads(Tx& tx, const StoreModel& model, Rng& rng) {
  static const TreeModel kEmpty;
  std::string_view tree = kTrees[rng.below(3)];
  auto found = model.find(std::string(tree));
  const TreeModel& view = found == model.end() ? kEmpty : found->second;
  std::string key = random_key(rng);
  auto it = view.find(key);
  EXPECT_EQ(visited(tx, tree, key),
            it == view.end() ? std::nullopt : std::optional<std::string>(it->second));
  Bound lower = random_bound(rng);
  Bound upper = random_bound(rng);
  std::vector<KeyValue> want = model_range(view, lower, upper);
  EXPECT_EQ(ok(tx.range(tree, lower, upper)), want);
  // A scan taken part-way must give a prefix of the same answer, a backward scan a prefix of it
  // reversed.
  size_t take = rng.below(want.size() + 2);
  auto cursor = tx.scan(tree, lower, upper);
  for (size_t i = 0; i < take; ++i) {
    std::optional<ScanItem> item = cursor.next();
    if (i < want.size()) {
      ASSERT_TRUE(item && item->ok());
      EXPECT_EQ(**item, want[i]);
    } else {
      EXPECT_FALSE(item.has_value());
    }
  }
  auto back = tx.scan_reverse(tree, lower, upper);
  for (size_t i = 0; i < take; ++i) {
    std::optional<ScanItem> item = back.next();
    if (i < want.size()) {
      ASSERT_TRUE(item && item->ok());
      EXPECT_EQ(**item, want[want.size() - 1 - i]);
    } else {
      EXPECT_FALSE(item.has_value());
    }
  }
}

TYPED_TEST(StorageConformance, RandomSequencesMatchAMapModel) {
  for (uint64_t seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    auto backend = this->engine_.open();
    Rng rng(seed);
    StoreModel committed;
    std::vector<std::pair<ReadTxOf<TypeParam>, StoreModel>> readers;
    for (int round = 0; round < 60; ++round) {
      auto tx = ok(backend->begin_write());
      StoreModel current = committed;  // what the write transaction should see
      // Some transactions are large, so that trees grow past a few levels.
      size_t ops = rng.below(10) == 0 ? 300 : 1 + rng.below(30);
      for (size_t i = 0; i < ops; ++i) {
        size_t what = rng.below(10);
        std::string_view tree = kTrees[rng.below(3)];
        std::string key = random_key(rng);
        if (what < 5) {
          std::string value =
              rng.below(6) == 0 ? std::string(200, 'v') : std::to_string(rng.next() % 1000);
          tx.put(tree, key, value);
          current[std::string(tree)][key] = value;
        } else if (what < 8) {
          tx.del(tree, key);
          current[std::string(tree)].erase(key);
        } else {
          ASSERT_NO_FATAL_FAILURE(check_reads(tx, current, rng));
        }
      }
      if (rng.below(4) != 0) {
        ok(std::move(tx).commit());
        committed = std::move(current);
      }  // else dropped: rolled back
      if (rng.below(5) == 0) {
        readers.emplace_back(ok(backend->begin_read()), committed);
        if (readers.size() > 2) readers.erase(readers.begin());
      }
      for (auto& [reader, model] : readers) {
        ASSERT_NO_FATAL_FAILURE(check_reads(reader, model, rng));
      }
    }
    auto final_read = ok(backend->begin_read());
    for (const std::string_view name : kTrees) {
      TreeModel want;
      if (auto it = committed.find(std::string(name)); it != committed.end()) want = it->second;
      EXPECT_EQ(ok(final_read.range(name, Unbounded{}, Unbounded{})),
                model_range(want, Unbounded{}, Unbounded{}));
    }
  }
}

}  // namespace
}  // namespace vuqra
