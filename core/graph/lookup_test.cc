#include "core/graph/lookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/commit_history.h"
#include "core/graph/float_values.h"
#include "core/graph/graph_test_util.h"
#include "core/graph/ops.h"
#include "core/graph/registry.h"

namespace vuqra::graph {
namespace {

using graph_testing::ok;
using Ids = std::vector<NodeId>;

// A transaction that forwards to another, with every capability the float lookups use, and
// counts its point reads and range walks.
template <StorageReadTx Inner>
class CountingReader {
 public:
  explicit CountingReader(Inner& inner) : inner_(&inner) {}

  Result<std::optional<std::string>> get(std::string_view tree, std::string_view key) {
    ++gets;
    return inner_->get(tree, key);
  }
  auto scan(std::string_view tree, const Bound& lower, const Bound& upper) {
    ++scans;
    return inner_->scan(tree, lower, upper);
  }
  Result<std::vector<KeyValue>> range(std::string_view tree, const Bound& lower,
                                      const Bound& upper) {
    ++scans;
    return inner_->range(tree, lower, upper);
  }
  std::optional<TreeVersion> tree_version(std::string_view tree) const requires
      StorageTreeVersions<Inner> {
    return inner_->tree_version(tree);
  }
  std::optional<std::vector<std::string>> changed_keys(
      std::string_view tree, uint64_t since) const requires StorageChangedKeys<Inner> {
    return inner_->changed_keys(tree, since);
  }
  std::optional<TreeVersion> base_tree_version(std::string_view tree) const requires
      StorageOwnWrites<Inner> {
    return inner_->base_tree_version(tree);
  }
  OwnWrites own_writes_since(std::string_view tree,
                             OwnWritesMark since) const requires StorageOwnWrites<Inner> {
    return inner_->own_writes_since(tree, since);
  }
  StoreCaches* store_caches() const requires StorageKeepsCaches<Inner> {
    return inner_->store_caches();
  }
  // Reads of the version a write transaction began from are a reader's, not counted here.
  auto base_reader() const requires StorageBaseReader<Inner> { return inner_->base_reader(); }

  int gets = 0;
  int scans = 0;

 private:
  Inner* inner_;
};

template <typename Engine>
class LookupTest : public graph_testing::GraphTest<Engine> {
 protected:
  using WTx = typename Engine::Backend::WriteTx;
  using RTx = typename Engine::Backend::ReadTx;

  NodeId node(std::string label, PropertyMap properties = {}) {
    return ok(
        this->write([&](WTx& tx) { return create_node_in(tx, label, std::move(properties)); }));
  }
  Result<Ids> by_label(std::string_view label) {
    return this->read([&](RTx& tx) { return nodes_by_label_in(tx, label); });
  }
  Result<Ids> find(std::string_view label, std::string_view property, const PropValue& value) {
    return this->read([&](RTx& tx) { return find_nodes_in(tx, label, property, value); });
  }
  void register_index(std::string_view label, std::string_view property) {
    EXPECT_TRUE(
        ok(this->write([&](WTx& tx) { return create_property_index_in(tx, label, property); })));
  }
  // Turns the store into one written before the label index existed.
  void drop_label_index() {
    ok(this->write([](WTx& tx) -> Status {
      tx.del(kMetaTree, std::string(kLabelIndexMarkerKey));
      return clear_prefix(tx, kNodeLabelsTree, "");
    }));
  }
};
TYPED_TEST_SUITE(LookupTest, graph_testing::GraphEngines);

TYPED_TEST(LookupTest, ByLabelOnBothRoads) {
  this->node("Person");
  this->node("City");
  this->node("Person");
  for (const bool indexed : {true, false}) {
    SCOPED_TRACE(indexed ? "indexed" : "scanning");
    if (!indexed) this->drop_label_index();
    EXPECT_EQ(ok(this->by_label("Person")), (Ids{NodeId{1}, NodeId{3}}));
    EXPECT_EQ(ok(this->by_label("City")), (Ids{NodeId{2}}));
    EXPECT_EQ(ok(this->by_label("person")), Ids{});
    EXPECT_EQ(ok(this->by_label("")), Ids{});
  }
}

TYPED_TEST(LookupTest, ScanningRoadFailsOnAnyUndecodableRecord) {
  this->node("Person");
  this->node("City");
  this->drop_label_index();
  this->put_raw(kNodesTree, be64(2), "\x05");
  EXPECT_EQ(this->by_label("Person").error().kind(), VuqError::Kind::Encoding);
  EXPECT_EQ(this->find("Person", "age", PropValue(1)).error().kind(), VuqError::Kind::Encoding);
}

TYPED_TEST(LookupTest, IndexedRoadReadsNoRecord) {
  this->node("Person");
  this->put_raw(kNodesTree, be64(1), "\x05");  // would fail if it were read
  EXPECT_EQ(ok(this->by_label("Person")), (Ids{NodeId{1}}));
  this->put_raw(kNodeLabelsTree, std::string("\0\1P\0\0", 5), "");
  EXPECT_EQ(this->by_label("P").error(), VuqError::encoding("corrupt graph index key"));
}

TYPED_TEST(LookupTest, ByPropertyOnBothRoads) {
  this->node("Person", {{"age", PropValue(30)}});
  this->node("City", {{"age", PropValue(30)}});
  this->node("Person", {{"age", PropValue(30.0)}});
  this->node("Person");
  this->node("Person", {{"age", PropValue("30")}});
  this->node("Person", {{"age", PropValue()}});
  this->node("Person", {{"age", PropValue(std::nan(""))}});
  for (const bool registered : {false, true}) {
    SCOPED_TRACE(registered ? "registered" : "not registered");
    if (registered) this->register_index("Person", "age");
    EXPECT_EQ(ok(this->find("Person", "age", PropValue(30))), (Ids{NodeId{1}}));
    EXPECT_EQ(ok(this->find("Person", "age", PropValue(30.0))), (Ids{NodeId{3}}));
    EXPECT_EQ(ok(this->find("Person", "age", PropValue("30"))), (Ids{NodeId{5}}));
    EXPECT_EQ(ok(this->find("Person", "age", PropValue())), (Ids{NodeId{6}}));
    EXPECT_EQ(ok(this->find("Person", "age", PropValue(std::nan("")))), Ids{});
    EXPECT_EQ(ok(this->find("Person", "age", PropValue(31))), Ids{});
    EXPECT_EQ(ok(this->find("Person", "height", PropValue(30))), Ids{});
    EXPECT_EQ(ok(this->find("Nobody", "age", PropValue(30))), Ids{});
  }
}

TYPED_TEST(LookupTest, FloatsEqualToANumberOnBothRoads) {
  this->node("Person", {{"age", PropValue(30)}});
  this->node("Person", {{"age", PropValue(30.0)}});
  this->node("City", {{"age", PropValue(30.0)}});
  this->node("Person", {{"age", PropValue(-0.0)}});
  this->node("Person", {{"age", PropValue(0.0)}});
  this->node("Person", {{"age", PropValue(std::nan(""))}});
  this->node("Person", {{"height", PropValue(30.0)}});
  this->node("Person", {{"age", PropValue("30")}});
  const auto floats = [&](double number) {
    return ok(
        this->read([&](auto& tx) { return nodes_with_float_in(tx, "Person", "age", number); }));
  };
  for (const bool registered : {false, true}) {
    SCOPED_TRACE(registered ? "registered" : "not registered");
    if (registered) this->register_index("Person", "age");
    EXPECT_EQ(floats(30.0), (Ids{NodeId{2}}));
    EXPECT_EQ(floats(0.0), (Ids{NodeId{4}, NodeId{5}}));
    EXPECT_EQ(floats(-0.0), (Ids{NodeId{4}, NodeId{5}}));
    EXPECT_EQ(floats(std::nan("")), Ids{});
    EXPECT_EQ(floats(31.0), Ids{});
  }
  // The nodes the index lists hold an Int or a Str: their records are not read.
  this->put_raw(kNodesTree, be64(1), "\x05");
  this->put_raw(kNodesTree, be64(8), "\x05");
  EXPECT_EQ(floats(30.0), (Ids{NodeId{2}}));
}

TYPED_TEST(LookupTest, FloatValuesAreKeptPerVersionOfTheNodes) {
  using WriteTx = typename TestFixture::WTx;
  this->node("Person", {{"age", PropValue(30.0)}});
  // Plants a pair for a node that does not exist, to tell what was carried forward from what was
  // read again.
  const auto floats = [&](bool plant) {
    return ok(this->read([&](auto& tx) -> Result<Ids> {
      if constexpr (StorageTreeVersions<std::remove_reference_t<decltype(tx)>>) {
        const std::optional<TreeVersion> version = tx.tree_version(kNodesTree);
        FloatValuesCache* cache = float_values_cache_of(tx);
        if (plant && version && cache != nullptr) {
          cache->keep(*version, "Person", "age", FloatValues{{30.0, 1}, {30.0, 99}});
        }
      }
      return nodes_with_float_in(tx, "Person", "age", 30.0);
    }));
  };
  constexpr bool kCached = StorageChangedKeys<typename TestFixture::RTx>;
  const Ids planted = kCached ? Ids{NodeId{1}, NodeId{99}} : Ids{NodeId{1}};
  // What is kept for the version read answers.
  EXPECT_EQ(floats(true), planted);
  // A later version is brought up to date from the nodes its commits wrote: a new Float, a Float
  // turned Int, a node of another label, a deleted node; the pair no commit touched stays.
  const NodeId second = this->node("Person", {{"age", PropValue(30.0)}});
  this->node("City", {{"age", PropValue(30.0)}});
  EXPECT_EQ(floats(false),
            kCached ? (Ids{NodeId{1}, second, NodeId{99}}) : (Ids{NodeId{1}, second}));
  ok(this->write([](WriteTx& tx) {
    return update_node_properties_in(tx, NodeId{1},
                                     [](PropertyMap& map) { map["age"] = PropValue(30); });
  }));
  EXPECT_EQ(floats(false), kCached ? (Ids{second, NodeId{99}}) : (Ids{second}));
  ok(this->write([&](WriteTx& tx) { return delete_node_in(tx, second); }));
  EXPECT_EQ(floats(false), kCached ? Ids{NodeId{99}} : Ids{});
  // A commit of more nodes than the engine names keys for is read afresh.
  ok(this->write([](WriteTx& tx) -> Status {
    std::vector<NodeInput> many(CommitHistory::kMaxKeysPerTree + 1, NodeInput{"Person", {}});
    many.back().properties["age"] = PropValue(30.0);
    VUQ_TRY(create_nodes_bulk_in(tx, std::move(many)));
    return ok_status();
  }));
  const Ids fresh = floats(false);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_NE(fresh[0], NodeId{99});
}

TYPED_TEST(LookupTest, FloatValuesInAWriteTransactionFollowItsOwnWrites) {
  using WriteTx = typename TestFixture::WTx;
  this->node("Person", {{"age", PropValue(30.0)}});
  this->node("Person", {{"age", PropValue(30)}});
  const auto floats = [](auto& tx) { return nodes_with_float_in(tx, "Person", "age", 30.0); };
  // Each lookup equals what the label's records give, whether or not the version the
  // transaction began from was read before it wrote.
  for (const bool read_before : {false, true}) {
    SCOPED_TRACE(read_before ? "read before" : "not read before");
    if (read_before) ok(this->read(floats));
    ok(this->write([&](WriteTx& tx) -> Status {
      const auto check = [&]() -> Status {
        VUQ_ASSIGN_OR_RETURN(const Ids found, floats(tx));
        VUQ_ASSIGN_OR_RETURN(const FloatValues whole, read_float_values(tx, "Person", "age"));
        EXPECT_EQ(found, ids_equal_to(whole, 30.0));
        return ok_status();
      };
      VUQ_TRY(check());
      VUQ_ASSIGN_OR_RETURN(const NodeId added,
                           create_node_in(tx, "Person", {{"age", PropValue(30.0)}}));
      VUQ_TRY(check());
      VUQ_TRY(update_node_properties_in(tx, NodeId{1},
                                        [](PropertyMap& map) { map["age"] = PropValue(30); }));
      VUQ_TRY(check());
      VUQ_TRY(update_node_properties_in(tx, NodeId{2},
                                        [](PropertyMap& map) { map["age"] = PropValue(30.0); }));
      VUQ_TRY(check());
      VUQ_TRY(delete_node_in(tx, added));
      return check();
    }));
    // What the transaction kept of its base serves the reads after its commit.
    EXPECT_EQ(ok(this->read(floats)), ok(this->read([](auto& tx) -> Result<Ids> {
                VUQ_ASSIGN_OR_RETURN(const FloatValues whole,
                                     read_float_values(tx, "Person", "age"));
                return ids_equal_to(whole, 30.0);
              })));
  }
  // A pair planted for a node that does not exist shows the transaction answering from what is
  // kept of its base, with only its own nodes read again. The plant goes to a version no read
  // has kept anything for yet.
  this->node("City");
  ok(this->read([&](auto& tx) -> Status {
    if constexpr (StorageTreeVersions<std::remove_reference_t<decltype(tx)>>) {
      float_values_cache_of(tx)->keep(*tx.tree_version(kNodesTree), "Person", "age",
                                      FloatValues{{30.0, 2}, {30.0, 99}});
    }
    return ok_status();
  }));
  NodeId added;
  const Ids in_transaction = ok(this->write([&](WriteTx& tx) -> Result<Ids> {
    VUQ_ASSIGN_OR_RETURN(added, create_node_in(tx, "Person", {{"age", PropValue(30.0)}}));
    return floats(tx);
  }));
  if constexpr (StorageOwnWrites<WriteTx>) {
    EXPECT_EQ(in_transaction, (Ids{NodeId{2}, added, NodeId{99}}));
  } else {
    EXPECT_EQ(in_transaction, (Ids{NodeId{2}, added}));
  }
}

// Floats of many labels, each used in turn after commits, are all kept: a commit costs the next
// lookup of each the nodes it wrote, not a read of the label, and what is kept stays within the
// database's budget.
TYPED_TEST(LookupTest, FloatValuesOfManyLabelsStayKeptAcrossCommits) {
  constexpr int kLabelCount = 20;
  constexpr uint64_t kPhantom = 1'000'000;
  const auto label = [](int i) { return "L" + std::to_string(i); };
  std::vector<NodeId> floats;
  for (int i = 0; i < kLabelCount; ++i) {
    for (int j = 0; j < 20; ++j) this->node(label(i), {{"x", PropValue(j)}});
    floats.push_back(this->node(label(i), {{"x", PropValue(7.0)}}));
  }
  constexpr bool kCached = StorageKeepsCaches<typename TestFixture::RTx> &&
                           StorageChangedKeys<typename TestFixture::RTx>;
  // A pair planted for a node that does not exist shows what was kept rather than read again.
  ok(this->read([&](auto& tx) -> Status {
    if constexpr (kCached) {
      for (int i = 0; i < kLabelCount; ++i) {
        float_values_cache_of(tx)->keep(*tx.tree_version(kNodesTree), label(i), "x",
                                        FloatValues{{7.0, floats[i].value}, {7.0, kPhantom + i}});
      }
    }
    return ok_status();
  }));
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kLabelCount; ++i) {
      const NodeId added = this->node(label((i + 1) % kLabelCount), {{"x", PropValue(round)}});
      const auto [ids, gets, scans] =
          ok(this->read([&](auto& tx) -> Result<std::tuple<Ids, int, int>> {
            CountingReader counting(tx);
            VUQ_ASSIGN_OR_RETURN(Ids found, nodes_with_float_in(counting, label(i), "x", 7.0));
            return std::make_tuple(found, counting.gets, counting.scans);
          }));
      SCOPED_TRACE(label(i));
      if constexpr (kCached) {
        EXPECT_EQ(ids, (Ids{floats[i], NodeId{kPhantom + i}}));
        EXPECT_LE(gets, 2 * kLabelCount);  // the nodes written since this label's last lookup
        EXPECT_EQ(scans, 0);
      } else {
        EXPECT_EQ(ids, Ids{floats[i]});
      }
      (void)added;
    }
  }
  if constexpr (kCached) {
    // A budget for about two labels: each lookup still answers, and the rest are let go.
    ok(this->read([&](auto& tx) -> Status {
      FloatValuesCache& cache = *float_values_cache_of(tx);
      const size_t two = cache.kept_bytes() * 2 / kLabelCount;
      cache.set_budget(two);
      for (int i = 0; i < kLabelCount; ++i) {
        VUQ_ASSIGN_OR_RETURN(const Ids found, nodes_with_float_in(tx, label(i), "x", 7.0));
        // A label still kept keeps its planted pair; one let go is read again, without it.
        EXPECT_EQ(found.front(), floats[i]);
        EXPECT_LE(cache.kept_bytes(), two);
      }
      // A column that alone passes the budget is not kept.
      cache.set_budget(1);
      VUQ_ASSIGN_OR_RETURN(const Ids found, nodes_with_float_in(tx, label(0), "x", 7.0));
      EXPECT_EQ(found, Ids{floats[0]});
      EXPECT_EQ(cache.kept_bytes(), 0u);
      return ok_status();
    }));
  }
}

// A write transaction of any size answers from what is kept of the version it began from and the
// nodes it wrote, reading each node it wrote once rather than the label on every lookup.
TYPED_TEST(LookupTest, FloatValuesInALargeWriteTransactionReadOnlyItsNewWrites) {
  using WriteTx = typename TestFixture::WTx;
  for (int i = 0; i < 500; ++i) {
    PropertyMap properties;
    if (i % 2 == 0) {
      properties.emplace("age", PropValue(30.0));
    } else {
      properties.emplace("age", PropValue(i));
    }
    this->node("Person", std::move(properties));
  }
  this->register_index("Person", "age");
  const auto floats = [](auto& tx) { return nodes_with_float_in(tx, "Person", "age", 30.0); };
  ok(this->read(floats));  // keeps the committed Floats
  ok(this->write([&](WriteTx& tx) -> Status {
    CountingReader counting(tx);
    const auto check = [&](int most_gets) -> Status {
      counting.gets = 0;
      counting.scans = 0;
      VUQ_ASSIGN_OR_RETURN(const Ids found, nodes_with_float_in(counting, "Person", "age", 30.0));
      if constexpr (StorageOwnWrites<WriteTx> && StorageKeepsCaches<WriteTx>) {
        EXPECT_LE(counting.gets, most_gets);
      }
      VUQ_ASSIGN_OR_RETURN(const FloatValues whole, read_float_values(tx, "Person", "age"));
      EXPECT_EQ(found, ids_equal_to(whole, 30.0));
      return ok_status();
    };
    NodeInput person{"Person", {}};
    person.properties.emplace("age", PropValue(30.0));
    std::vector<NodeInput> many(CommitHistory::kMaxKeysPerTree + 100, person);
    VUQ_ASSIGN_OR_RETURN(const std::vector<NodeId> created,
                         create_nodes_bulk_in(tx, std::move(many)));
    // The first lookup reads what the transaction wrote (or, where the engine no longer names
    // it, the label once); the next ones only what it wrote since.
    VUQ_TRY(check(2000));
    VUQ_TRY(check(0));
    for (int step = 0; step < 20; ++step) {
      VUQ_ASSIGN_OR_RETURN(const NodeId added,
                           create_node_in(tx, "Person", {{"age", PropValue(30.0)}}));
      VUQ_TRY(update_node_properties_in(tx, created[static_cast<size_t>(step)],
                                        [](PropertyMap& map) { map["age"] = PropValue(30); }));
      VUQ_TRY(update_node_properties_in(tx, NodeId{static_cast<uint64_t>(2 * step + 2)},
                                        [](PropertyMap& map) { map["age"] = PropValue(30.0); }));
      if (step % 5 == 0) VUQ_TRY(delete_node_in(tx, added));
      VUQ_TRY(check(8));
    }
    return ok_status();
  }));
  // After the commit, a reader's lookup equals the label's records.
  EXPECT_EQ(ok(this->read(floats)), ok(this->read([](auto& tx) -> Result<Ids> {
              VUQ_ASSIGN_OR_RETURN(const FloatValues whole, read_float_values(tx, "Person", "age"));
              return ids_equal_to(whole, 30.0);
            })));
}

// Readers of many versions and the writer look Floats up at once while commits change them:
// every answer equals the label's records in the reader's own snapshot.
TYPED_TEST(LookupTest, FloatLookupsOfConcurrentReadersFollowTheirSnapshots) {
  using WriteTx = typename TestFixture::WTx;
  const auto age = [](uint64_t i) { return i % 3 == 0 ? PropValue(30) : PropValue(30.0); };
  std::vector<NodeId> ids;
  for (uint64_t i = 0; i < 100; ++i) ids.push_back(this->node("Person", {{"age", age(i)}}));
  this->register_index("Person", "age");
  const auto agrees = [](auto& tx) -> Status {
    VUQ_ASSIGN_OR_RETURN(const Ids found, nodes_with_float_in(tx, "Person", "age", 30.0));
    VUQ_ASSIGN_OR_RETURN(const FloatValues whole, read_float_values(tx, "Person", "age"));
    EXPECT_EQ(found, ids_equal_to(whole, 30.0));
    return ok_status();
  };
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) ok(this->read(agrees));
    });
  }
  for (uint64_t step = 1; step <= 150; ++step) {
    ok(this->write([&](WriteTx& tx) -> Status {
      const NodeId id = ids[(step * 37) % ids.size()];
      VUQ_TRY(update_node_properties_in(
          tx, id, [&](PropertyMap& map) { map["age"] = age(step + id.value); }));
      if (step % 10 == 0) {
        VUQ_ASSIGN_OR_RETURN(const NodeId added,
                             create_node_in(tx, "Person", {{"age", PropValue(30.0)}}));
        ids.push_back(added);
      }
      return agrees(tx);
    }));
  }
  done.store(true);
  for (std::thread& reader : readers) reader.join();
}

// A write transaction that brings what is kept up to the version it began from reads its own
// records where it rewrote them: those must not reach readers of that version.
TYPED_TEST(LookupTest, AWriteTransactionKeepsItsOwnRecordsFromReaders) {
  using WriteTx = typename TestFixture::WTx;
  const NodeId first = this->node("Person", {{"age", PropValue(30.0)}});
  const NodeId second = this->node("Person", {{"age", PropValue(30.0)}});
  const auto floats = [](auto& tx) { return nodes_with_float_in(tx, "Person", "age", 30.0); };
  const auto whole = [](auto& tx) -> Result<Ids> {
    VUQ_ASSIGN_OR_RETURN(const FloatValues read, read_float_values(tx, "Person", "age"));
    return ids_equal_to(read, 30.0);
  };
  ok(this->read(floats));  // keeps this version
  // A commit no lookup follows: what is kept falls behind.
  ok(this->write([&](WriteTx& tx) {
    return update_node_properties_in(tx, second,
                                     [](PropertyMap& map) { map["age"] = PropValue(31.0); });
  }));
  auto tx = this->begin_write();
  ok(update_node_properties_in(tx, first, [](PropertyMap& map) { map["age"] = PropValue(30); }));
  ok(update_node_properties_in(tx, second, [](PropertyMap& map) { map["age"] = PropValue(30.0); }));
  EXPECT_EQ(ok(floats(tx)), Ids{second});
  EXPECT_EQ(ok(this->read(floats)), Ids{first});
  EXPECT_EQ(ok(this->read(floats)), ok(this->read(whole)));
  ok(std::move(tx).commit());
  EXPECT_EQ(ok(this->read(floats)), Ids{second});
}

// A write transaction's own nodes that hold no Float of the label, new ones above all (an
// import), are not kept one by one: what is kept grows with the Floats, not with the writes.
TYPED_TEST(LookupTest, AnImportWithoutFloatsKeepsNothingPerNode) {
  using WriteTx = typename TestFixture::WTx;
  for (int i = 0; i < 50; ++i) this->node("Person", {{"age", PropValue(30.0)}});
  ok(this->write([&](WriteTx& tx) -> Status {
    FloatValuesCache* cache = float_values_cache_of(tx);
    const auto lookup = [&]() -> Result<size_t> {
      VUQ_ASSIGN_OR_RETURN(const Ids found, nodes_with_float_in(tx, "Person", "age", 30.0));
      VUQ_ASSIGN_OR_RETURN(const FloatValues whole, read_float_values(tx, "Person", "age"));
      EXPECT_EQ(found, ids_equal_to(whole, 30.0));
      return cache == nullptr ? 0 : cache->kept_bytes();
    };
    VUQ_ASSIGN_OR_RETURN(const size_t before, lookup());
    for (int round = 0; round < 5; ++round) {
      std::vector<NodeInput> nodes;
      for (int i = 0; i < 1000; ++i) {
        NodeInput node{i % 2 == 0 ? "City" : "Person", {}};
        node.properties.emplace("age", PropValue(i));
        nodes.push_back(std::move(node));
      }
      VUQ_TRY(create_nodes_bulk_in(tx, std::move(nodes)));
      VUQ_ASSIGN_OR_RETURN(const size_t kept, lookup());
      EXPECT_LE(kept, before + 1024) << "round " << round;
    }
    // A Float among them is kept, and found.
    VUQ_TRY(create_node_in(tx, "Person", {{"age", PropValue(30.0)}}));
    VUQ_TRY(lookup());
    return ok_status();
  }));
}

TYPED_TEST(LookupTest, IndexedRoadNeverCrossesKinds) {
  // "AAAAAAA" and this Int have the same sortable bytes.
  const PropValue colliding_int(int64_t{-4521260802379792128});
  this->node("Person", {{"age", PropValue("AAAAAAA")}});
  this->node("Person", {{"age", colliding_int}});
  this->node("Person", {{"age", PropValue("AAAAAAA")}});
  this->node("Person", {{"age", PropValue("AAAAAAAAB")}});
  // An Int whose 8 bytes begin with a short Str's bytes and terminator.
  const PropValue int_starting_with_a(
      int64_t(static_cast<uint64_t>(0x4100'0000'0000'0005ULL) ^ (uint64_t{1} << 63)));
  this->node("Person", {{"age", int_starting_with_a}});
  this->node("Person", {{"age", PropValue("A")}});
  // An Int whose 8 bytes are the start of a longer Str's bytes ("AAAAAAAAB").
  const PropValue int_all_a(
      int64_t(static_cast<uint64_t>(0x4141'4141'4141'4141ULL) ^ (uint64_t{1} << 63)));
  this->node("Person", {{"age", int_all_a}});
  this->register_index("Person", "age");
  EXPECT_EQ(ok(this->find("Person", "age", PropValue("AAAAAAA"))), (Ids{NodeId{1}, NodeId{3}}));
  EXPECT_EQ(ok(this->find("Person", "age", colliding_int)), (Ids{NodeId{2}}));
  EXPECT_EQ(ok(this->find("Person", "age", PropValue("A"))), (Ids{NodeId{6}}));
  EXPECT_EQ(ok(this->find("Person", "age", int_starting_with_a)), (Ids{NodeId{5}}));
  EXPECT_EQ(ok(this->find("Person", "age", int_all_a)), (Ids{NodeId{7}}));
  EXPECT_EQ(ok(this->find("Person", "age", PropValue("AAAAAAAAB"))), (Ids{NodeId{4}}));
}

TYPED_TEST(LookupTest, NameLengthLimitFollowsTheRoad) {
  const std::string too_long(65536, 'L');
  const VuqError name_error = VuqError::encoding("name too long for an index key (65536 bytes)");
  this->node("Person", {{"p", PropValue(1.5)}});
  EXPECT_EQ(this->by_label(too_long).error(), name_error);
  EXPECT_EQ(this->find(too_long, "p", PropValue(1)).error(), name_error);
  EXPECT_EQ(this->find("Person", too_long, PropValue("x")).error(), name_error);
  // An unindexable value never puts the property into a key.
  EXPECT_EQ(ok(this->find("Person", too_long, PropValue(1.5))), Ids{});
  this->drop_label_index();
  EXPECT_EQ(ok(this->by_label(too_long)), Ids{});
  EXPECT_EQ(ok(this->find(too_long, too_long, PropValue(1.5))), Ids{});
}

TYPED_TEST(LookupTest, WriteTransactionSeesItsOwnChanges) {
  using WriteTx = typename TestFixture::WTx;
  this->node("Person", {{"age", PropValue(7)}});
  this->register_index("Person", "age");
  for (const bool registered : {true, false}) {
    SCOPED_TRACE(registered);
    WriteTx tx = this->begin_write();
    if (!registered) ok(drop_property_index_in(tx, "Person", "age"));
    const NodeId added = ok(create_node_in(tx, "Person", {{"age", PropValue(7)}}));
    ok(delete_node_in(tx, NodeId{1}));
    EXPECT_EQ(ok(nodes_by_label_in(tx, "Person")), (Ids{added}));
    EXPECT_EQ(ok(find_nodes_in(tx, "Person", "age", PropValue(7))), (Ids{added}));
  }
}

}  // namespace
}  // namespace vuqra::graph
