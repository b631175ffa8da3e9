// Properties of the in-memory engine beyond the shared storage contract (which the
// conformance suite in tests/storage_conformance checks).
#include "storage-mem/mem_storage.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vuqra {
namespace {

// The writer slot is not a thread-owned mutex: a write transaction begun on one thread may be
// committed or dropped on another, and the slot is free afterwards.
TEST(MemStorageTest, WriteTxMayEndOnAnotherThread) {
  MemoryStorageBackend backend;
  MemWriteTx tx = std::move(backend.begin_write()).value();
  tx.put("t", "k", "v");
  std::thread([tx = std::move(tx)]() mutable { ASSERT_TRUE(std::move(tx).commit().ok()); }).join();
  MemWriteTx second = std::move(backend.begin_write()).value();
  second.put("t", "k", "dropped");
  std::thread([tx = std::move(second)] {}).join();  // dropped there
  MemWriteTx third = std::move(backend.begin_write()).value();
  EXPECT_EQ(*third.get("t", "k"), "v");
}

// Moving a transaction onto another discards the one overwritten and frees its slot.
TEST(MemStorageTest, MoveAssignmentReleasesTheOverwrittenTransaction) {
  MemoryStorageBackend backend;
  MemoryStorageBackend other;
  MemWriteTx tx = std::move(backend.begin_write()).value();
  tx.put("t", "k", "discarded");
  tx = std::move(other.begin_write()).value();
  MemWriteTx again = std::move(backend.begin_write()).value();  // would wait forever otherwise
  EXPECT_EQ(*again.get("t", "k"), std::nullopt);
}

// A cursor may outlive its write transaction's commit or rollback (which drop the pending
// writes): it keeps walking the state it was opened on. Under the sanitizers a cursor that
// borrowed the pending writes fails here.
TEST(MemStorageTest, CursorOutlivesItsWriteTransaction) {
  MemoryStorageBackend backend;
  {
    MemWriteTx seed = std::move(backend.begin_write()).value();
    for (char c = 'a'; c <= 'f'; c += 2) seed.put("t", std::string(1, c), "old");
    ASSERT_TRUE(std::move(seed).commit().ok());
  }
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    std::optional<MemCursor> cursor;
    {
      MemWriteTx tx = std::move(backend.begin_write()).value();
      for (char c = 'b'; c <= 'g'; c += 2) tx.put("t", std::string(1, c), std::string(300, c));
      tx.del("t", "c");
      cursor = tx.scan("t", Unbounded{}, Unbounded{});
      std::optional<ScanItem> first = cursor->next();
      ASSERT_TRUE(first && first->ok());
      EXPECT_EQ((*first)->key, "a");
      if (commit) {
        ASSERT_TRUE(std::move(tx).commit().ok());
      }
    }
    std::vector<std::string> rest;
    while (std::optional<ScanItem> item = cursor->next()) {
      ASSERT_TRUE(item->ok());
      rest.push_back(std::string((*item)->key) + "=" + std::string((*item)->value).substr(0, 3));
    }
    EXPECT_EQ(rest, (std::vector<std::string>{"b=bbb", "d=ddd", "e=old", "f=fff"}));
    cursor.reset();
  }
}

// The pairs a cursor yields from here on, as "key=value".
std::vector<std::string> drain(MemCursor& cursor) {
  std::vector<std::string> out;
  while (std::optional<ScanItem> item = cursor.next()) {
    EXPECT_TRUE(item->ok());
    if (!item->ok()) break;
    out.push_back(std::string((*item)->key) + "=" + std::string((*item)->value));
  }
  return out;
}

std::vector<std::string> pairs_of(const std::map<std::string, std::string>& model,
                                  size_t skip = 0) {
  std::vector<std::string> out;
  for (const auto& [key, value] : model) {
    if (skip > 0) {
      --skip;
      continue;
    }
    out.push_back(key + "=" + value);
  }
  return out;
}

// Scans and writes interleave in one transaction: each scan sees every write made before it,
// the last write of a key winning (an overwrite then a deletion leaves nothing, a deletion then
// a put leaves the put), and every cursor opened earlier keeps yielding the state it was opened
// on while later scans apply more writes to the same tree. A small shape makes those applies
// split and merge nodes over several levels.
TEST(MemStorageTest, ScansInterleavedWithWritesInOneTransaction) {
  MemoryStorageBackend backend(BTreeShape{4, 3});
  auto key = [](int i) { return fmt::format("k{:03}", i); };
  std::map<std::string, std::string> model;
  {
    MemWriteTx seed = std::move(backend.begin_write()).value();
    for (int i = 0; i < 200; i += 2) {
      seed.put("t", key(i), "seed");
      model[key(i)] = "seed";
    }
    ASSERT_TRUE(std::move(seed).commit().ok());
  }
  MemWriteTx tx = std::move(backend.begin_write()).value();
  struct Open {
    MemCursor cursor;
    std::vector<std::string> rest;  // what it still owes
  };
  std::vector<Open> open;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    for (int j = 0; j < 40; ++j) {
      const std::string k = key((round * 37 + j * 11) % 230);
      const std::string v = fmt::format("r{}j{}", round, j);
      switch ((round + j) % 4) {
        case 0:
          tx.put("t", k, v);
          model[k] = v;
          break;
        case 1:
          tx.del("t", k);
          model.erase(k);
          break;
        case 2:
          tx.del("t", k);
          tx.put("t", k, v);
          model[k] = v;
          break;
        default:
          tx.put("t", k, v);
          tx.put("t", k, v + "again");
          tx.del("t", k);
          model.erase(k);
          break;
      }
    }
    for (int i = 0; i < 230; i += 7) {
      auto it = model.find(key(i));
      EXPECT_EQ(*tx.get("t", key(i)),
                it == model.end() ? std::nullopt : std::optional<std::string>(it->second));
    }
    Open o{tx.scan("t", Unbounded{}, Unbounded{}), {}};
    if (round % 2 == 1) {
      std::optional<ScanItem> first = o.cursor.next();  // one taken now, the rest later
      ASSERT_TRUE(first && first->ok());
      EXPECT_EQ((*first)->key, model.begin()->first);
      o.rest = pairs_of(model, 1);
    } else {
      o.rest = pairs_of(model);
    }
    open.push_back(std::move(o));
  }
  for (size_t i = 0; i < open.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(drain(open[i].cursor), open[i].rest);
  }
  ASSERT_TRUE(std::move(tx).commit().ok());
  MemCursor after = std::move(backend.begin_read()).value().scan("t", Unbounded{}, Unbounded{});
  EXPECT_EQ(drain(after), pairs_of(model));
}

// A transaction larger than its write buffers: buffers applied on the way keep point reads,
// scans and a cursor opened early right.
TEST(MemStorageTest, TransactionLongerThanItsWriteBuffers) {
  MemoryStorageBackend backend;
  MemWriteTx tx = std::move(backend.begin_write()).value();
  constexpr int kKeys = 40'000;
  auto key = [](int i) { return fmt::format("{:06}", (i * 7'919) % kKeys); };
  for (int i = 0; i < 10; ++i) tx.put("t", key(i), "early");
  MemCursor early = tx.scan("t", Unbounded{}, Unbounded{});
  for (int i = 0; i < kKeys; ++i) tx.put("t", key(i), std::to_string(i));
  for (int i = 0; i < kKeys; i += 3) tx.del("t", key(i));
  EXPECT_EQ(drain(early).size(), 10u);
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(*tx.get("t", key(i)),
              i % 3 == 0 ? std::nullopt : std::optional<std::string>(std::to_string(i)));
  }
  EXPECT_EQ(tx.range("t", Unbounded{}, Unbounded{})->size(), static_cast<size_t>(kKeys * 2 / 3));
  ASSERT_TRUE(std::move(tx).commit().ok());
  EXPECT_EQ(std::move(backend.begin_read()).value().range("t", Unbounded{}, Unbounded{})->size(),
            static_cast<size_t>(kKeys * 2 / 3));
}

// A tree's version changes exactly when a commit writes the tree; snapshots keep the version
// they were taken at; a write transaction names none for a tree it has pending writes to, and
// dropping it changes nothing; engines never share a version.
TEST(MemStorageTest, TreeVersionsFollowTheCommitsThatWriteATree) {
  MemoryStorageBackend backend;
  auto commit_to = [&](std::string_view tree) {
    MemWriteTx tx = std::move(backend.begin_write()).value();
    tx.put(tree, "k", "v");
    ASSERT_TRUE(std::move(tx).commit().ok());
  };
  auto read = [&] { return std::move(backend.begin_read()).value(); };
  const MemReadTx empty = read();
  EXPECT_EQ(empty.tree_version("a"), std::nullopt);

  commit_to("a");
  const MemReadTx first = read();
  const std::optional<TreeVersion> a1 = first.tree_version("a");
  ASSERT_TRUE(a1.has_value());
  EXPECT_EQ(empty.tree_version("a"), std::nullopt);

  commit_to("b");
  const MemReadTx second = read();
  EXPECT_EQ(second.tree_version("a"), a1);
  ASSERT_TRUE(second.tree_version("b").has_value());
  EXPECT_NE(second.tree_version("b"), a1);

  commit_to("a");  // the same pair again is still a write
  const std::optional<TreeVersion> a2 = read().tree_version("a");
  ASSERT_TRUE(a2.has_value());
  EXPECT_NE(a2, a1);
  EXPECT_EQ(first.tree_version("a"), a1);
  EXPECT_EQ(second.tree_version("a"), a1);

  {
    MemWriteTx tx = std::move(backend.begin_write()).value();
    EXPECT_EQ(tx.tree_version("a"), a2);
    tx.del("a", "absent");
    EXPECT_EQ(tx.tree_version("a"), std::nullopt);
    EXPECT_EQ(tx.tree_version("b"), second.tree_version("b"));
    tx.put("a", "k", "dropped");
  }
  EXPECT_EQ(read().tree_version("a"), a2);

  MemoryStorageBackend other;
  MemWriteTx tx = std::move(other.begin_write()).value();
  tx.put("a", "k", "v");
  ASSERT_TRUE(std::move(tx).commit().ok());
  const std::optional<TreeVersion> elsewhere =
      std::move(other.begin_read()).value().tree_version("a");
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_NE(elsewhere->store, a1->store);
}

// Small commits change the published trees in place where nothing else holds their nodes. A
// reader begun earlier, a cursor left open across commits and a reader dropped halfway keep
// or release their states without seeing later writes; trees emptied or created by a small
// commit leave or join the state. A small shape makes the commits split and merge nodes.
TEST(MemStorageTest, SmallCommitsLeaveEarlierStatesIntact) {
  MemoryStorageBackend backend(BTreeShape{4, 3});
  auto key = [](int i) { return fmt::format("k{:03}", i); };
  std::map<std::string, std::string> model;
  struct Kept {
    MemReadTx tx;
    std::map<std::string, std::string> model;
  };
  std::vector<Kept> kept;
  std::optional<MemCursor> cursor;
  std::vector<std::string> cursor_rest;
  for (int round = 0; round < 240; ++round) {
    MemWriteTx tx = std::move(backend.begin_write()).value();
    const int k = (round * 37) % 101;
    if (round >= 160 && round % 2 == 0) {
      tx.del("t", key(k));
      model.erase(key(k));
    } else {
      tx.put("t", key(k), fmt::format("v{}", round));
      model[key(k)] = fmt::format("v{}", round);
    }
    tx.put("side", "only", fmt::format("{}", round));
    if (round == 120) tx.del("side", "only");
    ASSERT_TRUE(std::move(tx).commit().ok());
    if (round % 15 == 0) kept.push_back(Kept{std::move(backend.begin_read()).value(), model});
    if (round % 40 == 5 && kept.size() > 1) kept.erase(kept.begin());
    if (round == 30) {
      cursor = std::move(backend.begin_read()).value().scan("t", Unbounded{}, Unbounded{});
      cursor_rest = pairs_of(model);
    }
    if (cursor && !cursor_rest.empty() && round % 3 == 0) {  // a step now and then
      std::optional<ScanItem> item = cursor->next();
      ASSERT_TRUE(item && item->ok());
      EXPECT_EQ(std::string((*item)->key) + "=" + std::string((*item)->value), cursor_rest.front());
      cursor_rest.erase(cursor_rest.begin());
    }
  }
  EXPECT_EQ(drain(*cursor), cursor_rest);
  for (const Kept& k : kept) {
    MemCursor c = k.tx.scan("t", Unbounded{}, Unbounded{});
    EXPECT_EQ(drain(c), pairs_of(k.model));
  }
  MemReadTx now = std::move(backend.begin_read()).value();
  MemCursor c = now.scan("t", Unbounded{}, Unbounded{});
  EXPECT_EQ(drain(c), pairs_of(model));
  EXPECT_EQ(*now.get("side", "only"), std::optional<std::string>("239"));
}

// A sorted run placed at once reads as its puts made in turn: after writes to the same tree still
// in the buffer, before later ones, over keys stored earlier, while older readers keep their
// states; small and large runs, each commit checked against a model.
TEST(MemStorageTest, RunsApplyAsPutsInTurn) {
  MemoryStorageBackend backend(BTreeShape{4, 3});
  auto key = [](int i) { return fmt::format("k{:04}", i); };
  std::map<std::string, std::string> model;
  std::vector<std::pair<MemReadTx, std::map<std::string, std::string>>> kept;
  for (const int run_size : {1, 5, 40, 700, 3}) {
    SCOPED_TRACE(run_size);
    MemWriteTx tx = std::move(backend.begin_write()).value();
    for (int i = 0; i < 6; ++i) {  // buffered first, some under keys the run writes again
      tx.put("t", key(i * 3), fmt::format("before{}", run_size));
      model[key(i * 3)] = fmt::format("before{}", run_size);
    }
    tx.del("t", key(1));
    model.erase(key(1));
    std::vector<std::string> keys;
    std::vector<std::string> values;
    for (int i = 0; i < run_size; ++i) {
      keys.push_back(key(i * 2));
      values.push_back(fmt::format("run{}-{}", run_size, i));
    }
    std::vector<KeyValueView> run;
    for (int i = 0; i < run_size; ++i) {
      run.push_back(KeyValueView{keys[i], values[i]});
      model[keys[i]] = values[i];
    }
    tx.apply_run("t", run);
    tx.put("t", key(0), "after");  // over the run's first key
    model[key(0)] = "after";
    tx.del("t", key(2));
    model.erase(key(2));
    ASSERT_TRUE(std::move(tx).commit().ok());
    kept.emplace_back(std::move(backend.begin_read()).value(), model);
  }
  for (const auto& [reader, expected] : kept) {
    MemCursor c = reader.scan("t", Unbounded{}, Unbounded{});
    EXPECT_EQ(drain(c), pairs_of(expected));
  }
}

// A transaction of many writes in scattered key order (as an index receives from a bulk insert),
// applied to its tree in several batches, reads as its writes made in turn:
// point reads while the writes come in (overwrites and removals among them), a scan, the state
// after commit; a rollback leaves the published state, and a reader begun earlier keeps its own.
TEST(MemStorageTest, LongScatteredTransactionsReadAsTheirWrites) {
  MemoryStorageBackend backend(BTreeShape{8, 4});
  constexpr int kKeys = 50'000;  // above the ascending apply size, so the order decides
  constexpr int kStride = 7'919;
  auto key = [](int i) { return fmt::format("k{:06}", i); };
  std::map<std::string, std::string> model;
  {
    MemWriteTx seed = std::move(backend.begin_write()).value();
    for (int i = 0; i < kKeys; i += 50) {
      seed.put("t", key(i), "seed");
      model[key(i)] = "seed";
    }
    ASSERT_TRUE(std::move(seed).commit().ok());
  }
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    const MemReadTx before_reader = std::move(backend.begin_read()).value();
    const std::map<std::string, std::string> before = model;
    std::map<std::string, std::string> expected = model;
    MemWriteTx tx = std::move(backend.begin_write()).value();
    for (int n = 0; n < kKeys; ++n) {
      const int i = static_cast<int>((int64_t{n} * kStride) % kKeys);
      if (i % 7 == 3) {
        tx.del("t", key(i - 3));  // a stored key, or one written earlier in this transaction
        expected.erase(key(i - 3));
      } else {
        const std::string value = fmt::format("{}-{}", commit, n);
        tx.put("t", key(i), value);
        expected[key(i)] = value;
      }
      if (n % 997 == 0) {  // reads while the writes come in
        for (const int probe : {i, i - 3, (i * 13) % kKeys}) {
          if (probe < 0) continue;
          const auto found = expected.find(key(probe));
          EXPECT_EQ(*tx.get("t", key(probe)),
                    found == expected.end() ? std::nullopt
                                            : std::optional<std::string>(found->second))
              << key(probe);
        }
      }
    }
    if (commit) {  // the buffer meets the tree at commit
      ASSERT_TRUE(std::move(tx).commit().ok());
      model = expected;
    } else {  // a scan of its own writes meets them first
      MemCursor own = tx.scan("t", Unbounded{}, Unbounded{});
      EXPECT_EQ(drain(own), pairs_of(expected));
      const MemWriteTx dropped = std::move(tx);
    }
    MemCursor old = before_reader.scan("t", Unbounded{}, Unbounded{});
    EXPECT_EQ(drain(old), pairs_of(before));
    const MemReadTx now = std::move(backend.begin_read()).value();
    MemCursor current = now.scan("t", Unbounded{}, Unbounded{});
    EXPECT_EQ(drain(current), pairs_of(model));
  }
}

// A load in key order asks, before each write, whether the key is stored: every answer near
// the top of the tree (the last stored key, the key just written, one above it, a removed last
// key) is checked against a model, before and after the writes are applied to the tree, over a
// committed state and an empty one.
TEST(MemStorageTest, AscendingLoadReadsItsOwnWrites) {
  constexpr int kKeys = 40'000;  // above the ascending apply size: applies happen along the way
  auto key = [](int i) { return fmt::format("k{:06}", i); };
  for (const bool seeded : {false, true}) {
    SCOPED_TRACE(seeded ? "over a committed state" : "into an empty tree");
    MemoryStorageBackend backend(BTreeShape{8, 4});
    std::map<std::string, std::string> model;
    if (seeded) {
      MemWriteTx seed = std::move(backend.begin_write()).value();
      for (int i = 0; i < kKeys; i += 10) {
        seed.put("t", key(i), "seed");
        model[key(i)] = "seed";
      }
      ASSERT_TRUE(std::move(seed).commit().ok());
    }
    const MemReadTx before = std::move(backend.begin_read()).value();
    const std::map<std::string, std::string> committed = model;
    MemWriteTx tx = std::move(backend.begin_write()).value();
    auto expect_reads = [&](int i) {
      for (const int probe : {i - 1, i, i + 1, i + 5, kKeys - 10, kKeys + 1}) {
        if (probe < 0) continue;
        const auto found = model.find(key(probe));
        ASSERT_EQ(*tx.get("t", key(probe)),
                  found == model.end() ? std::nullopt : std::optional<std::string>(found->second))
            << key(probe) << " after writing " << key(i);
      }
    };
    for (int i = kKeys / 2 + 1; i < kKeys + kKeys; i += 2) {
      if (i % 10 == 3) continue;  // keys between the stored ones stay absent
      tx.put("t", key(i), std::to_string(i));
      model[key(i)] = std::to_string(i);
      if (i == kKeys + 1) {
        // The last stored key goes: a key below every buffered write, above the rest.
        tx.del("t", key(kKeys - 10));
        model.erase(key(kKeys - 10));
      }
      if (i % 257 == 1 || i == kKeys + 1) expect_reads(i);
    }
    ASSERT_TRUE(std::move(tx).commit().ok());
    const MemReadTx after = std::move(backend.begin_read()).value();
    MemCursor now = after.scan("t", Unbounded{}, Unbounded{});
    EXPECT_EQ(drain(now), pairs_of(model));
    MemCursor old = before.scan("t", Unbounded{}, Unbounded{});
    EXPECT_EQ(drain(old), pairs_of(committed));
  }
}

// Readers on other threads take, walk and drop states while the writer commits one write per
// tree at a time: each reader sees both trees in step (a commit writes the same key to both)
// and never fewer keys than before. Run under ThreadSanitizer, it checks that a node is changed
// in place only after every other holder has let it go.
TEST(MemStorageTest, ReadersBesideSmallCommits) {
  MemoryStorageBackend backend(BTreeShape{4, 3});
  constexpr int kCommits = 3000;
  constexpr int kKeys = 500;
  std::atomic<bool> done{false};
  auto reader = [&] {
    size_t least = 0;
    while (!done.load()) {
      MemReadTx tx = std::move(backend.begin_read()).value();
      MemCursor a = tx.scan("a", Unbounded{}, Unbounded{});
      MemCursor b = tx.scan("b", Unbounded{}, Unbounded{});
      std::vector<std::string> in_a = drain(a);
      EXPECT_EQ(in_a, drain(b));
      EXPECT_GE(in_a.size(), least);
      least = in_a.size();
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) readers.emplace_back(reader);
  for (int i = 0; i < kCommits; ++i) {
    MemWriteTx tx = std::move(backend.begin_write()).value();
    const std::string k = fmt::format("k{:03}", (i * 7) % kKeys);
    const std::string v = fmt::format("{}", i % 3);
    tx.put("a", k, v);
    tx.put("b", k, v);
    ASSERT_TRUE(std::move(tx).commit().ok());
  }
  done = true;
  for (std::thread& t : readers) t.join();
}

// A shape whose splits would make an inner node with one child is refused.
TEST(MemStorageTest, RefusesShapesTooSmallToSplit) {
  EXPECT_THROW(MemoryStorageBackend(BTreeShape{2, 2}), std::invalid_argument);
  EXPECT_THROW(MemoryStorageBackend(BTreeShape{1, 8}), std::invalid_argument);
  EXPECT_NO_THROW(MemoryStorageBackend(BTreeShape{2, 3}));
}

}  // namespace
}  // namespace vuqra
