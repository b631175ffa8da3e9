// Seeded random graphs: the indexed and scanning roads of the lookups, and a rebuilt index, give
// the answers of a plain model of the node records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph_test_util.h"
#include "core/graph/lookup.h"
#include "core/graph/ops.h"
#include "core/graph/registry.h"

namespace vuqra::graph {
namespace {

using graph_testing::ok;
using Ids = std::vector<NodeId>;

// Sortable Int keys have the sign bit flipped, so that negative numbers order before positive ones
// as plain bytes: 0 becomes 0x8000000000000000 and -1 becomes 0x7FFFFFFFFFFFFFFF.
constexpr uint64_t kSignBit = uint64_t{1} << 63;

// An Int whose sortable key is the given 8 bytes.
PropValue int_with_key(uint64_t key_bits) { return PropValue(int64_t(key_bits ^ kSignBit)); }

// Values that collide in the index: equal sortable bytes across kinds ("AAAAAAA" and an Int),
// and keys of one kind that start with the other's ("AAAAAAAAB" and an Int of eight 'A' bytes;
// "A" and an Int whose bytes start with 'A', 0x00).
std::vector<PropValue> value_pool() {
  // "AAAAAAA" is seven 0x41 bytes plus the 0x00 terminator, the same 8 bytes as the first
  // int_with_key value. NaN equals nothing, so searching for it must find no node even where one
  // holds it.
  return {PropValue(0),
          PropValue(1),
          PropValue(-1),
          PropValue(30),
          PropValue("30"),
          PropValue(""),
          PropValue("A"),
          PropValue("AAAAAAA"),
          PropValue("AAAAAAAAB"),
          int_with_key(0x4141'4141'4141'4100ULL),
          int_with_key(0x4141'4141'4141'4141ULL),
          int_with_key(0x4100'0000'0000'0005ULL),
          PropValue(30.0),
          PropValue(std::nan("")),
          PropValue(),
          PropValue(true),
          PropValue(std::string("a\0b", 3))};
}

// The empty label is a real label here and must not act as a prefix of the others.
const std::vector<std::string> kLabels = {"A", "B", "C", ""};
const std::vector<std::string> kProperties = {"p", "q"};
// Registered before any node exists, so these entries come from the write path alone. Label C gets
// no index at all, so its property lookups scan even in the indexed round.
const std::vector<std::pair<std::string, std::string>> kIndexedEarly = {{"A", "p"}, {"B", "q"}};
const std::vector<std::pair<std::string, std::string>> kIndexedLate = {{"A", "q"}, {"", "p"}};

template <typename Engine>
class LookupDifferentialTest : public graph_testing::GraphTest<Engine> {
 protected:
  using WTx = typename Engine::Backend::WriteTx;

  PropertyMap random_properties() {
    PropertyMap properties;
    for (const std::string& name : kProperties) {
      // About one property in four is left out, which is different from holding Null.
      if (rng_() % 4 == 0) continue;  // absent
      properties.insert_or_assign(name, pool_[rng_() % pool_.size()]);
    }
    return properties;
  }

  // Random creations (single and bulk), changes and deletions, mirrored in model_.
  void mutate(WTx& tx, int steps) {
    for (int i = 0; i < steps; ++i) {
      const uint32_t op = rng_() % 10;
      // Draws 0 to 2 create one node, 3 and 4 a batch, 5 to 7 change a property, 8 adds an edge
      // and 9 deletes. An empty model forces a creation, because pick() would otherwise take a
      // remainder by zero.
      if (op < 3 || model_.empty()) {
        const std::string& label = kLabels[rng_() % kLabels.size()];
        PropertyMap properties = random_properties();
        const NodeId id = ok(create_node_in(tx, label, properties));
        model_[id.value] = NodeRecord{label, std::move(properties)};
      } else if (op < 5) {
        // Zero to three items, so empty batches occur too.
        std::vector<NodeInput> items(rng_() % 4);
        for (NodeInput& item : items) {
          // Braced initialisation evaluates left to right, so the label is drawn before the
          // properties and a seed replays the same graph.
          item = NodeInput{kLabels[rng_() % kLabels.size()], random_properties()};
        }
        const std::vector<NodeId> ids = ok(create_nodes_bulk_in(tx, items));
        // Pairs ids with items by position, so the batch must return them in input order.
        for (size_t k = 0; k < ids.size(); ++k) {
          model_[ids[k].value] = NodeRecord{items[k].label, items[k].properties};
        }
      } else if (op < 8) {
        const NodeId id = pick();
        const std::string& name = kProperties[rng_() % kProperties.size()];
        const bool unset = rng_() % 4 == 0;
        const PropValue value = pool_[rng_() % pool_.size()];
        // The same change runs on the store and on the model. Its random choices are drawn
        // beforehand, so both get the same one.
        const auto change = [&](PropertyMap& p) {
          if (unset) {
            p.erase(name);
          } else {
            p.insert_or_assign(name, value);
          }
        };
        ok(update_node_properties_in(tx, id, change));
        change(model_[id.value].properties);
      } else if (op < 9) {
        const NodeId from = pick();
        const NodeId to = pick();
        // Edges are not mirrored: they must leave the node lookups unchanged, and they let later
        // deletions hit connected nodes. Both ends may be the same node.
        ok(create_edge_in(tx, from, "E", to, {}));
      } else {
        const NodeId id = pick();
        ok(delete_node_in(tx, id));
        model_.erase(id.value);
      }
    }
  }

  // Needs a non-empty model. Walking the ordered map makes the choice depend only on the seed and
  // the earlier steps.
  NodeId pick() {
    auto it = model_.begin();
    std::advance(it, rng_() % model_.size());
    return NodeId{it->first};
  }

  // Every lookup on `tx` equals the model.
  template <typename Tx>
  void expect_model_answers(Tx& tx) {
    // "Z" is never created, so it checks a label without nodes. The model is ordered by id, so the
    // expected lists are ascending, as the lookups promise.
    for (const std::string_view label : {"A", "B", "C", "", "Z"}) {
      Ids expected;
      for (const auto& [id, record] : model_) {
        if (record.label == label) expected.push_back(NodeId{id});
      }
      EXPECT_EQ(ok(nodes_by_label_in(tx, label)), expected) << "label '" << label << "'";
      for (const std::string& property : kProperties) {
        for (const PropValue& value : pool_) {
          Ids matching;
          for (const auto& [id, record] : model_) {
            const auto it = record.properties.find(property);
            // Uses PropValue equality, which keeps 30, 30.0 and "30" apart.
            if (record.label == label && it != record.properties.end() && it->second == value) {
              matching.push_back(NodeId{id});
            }
          }
          EXPECT_EQ(ok(find_nodes_in(tx, label, property, value)), matching)
              << "label '" << label << "' property " << property << " value " << value.debug();
        }
      }
    }
  }

  std::mt19937 rng_;
  std::vector<PropValue> pool_ = value_pool();
  std::map<uint64_t, NodeRecord> model_;
};
TYPED_TEST_SUITE(LookupDifferentialTest, graph_testing::GraphEngines);

TYPED_TEST(LookupDifferentialTest, IndexedScanningAndRebuiltRoadsAgree) {
  using WriteTx = typename TestFixture::WTx;
  constexpr uint32_t kSeeds = 12;
  for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    // Store, model and generator are all reset together, so each seed starts from nothing and can
    // be replayed alone.
    this->db_ = Db<typename TypeParam::Backend>(this->engine_.open());
    this->model_.clear();
    this->rng_.seed(seed);
    ok(this->write([&](WriteTx& tx) -> Status {
      for (const auto& [label, property] : kIndexedEarly) {
        VUQ_TRY(create_property_index_in(tx, label, property));
      }
      this->mutate(tx, 60);
      return ok_status();
    }));
    // Registered with a backfill over existing nodes, then kept current by the hooks.
    ok(this->write([&](WriteTx& tx) -> Status {
      for (const auto& [label, property] : kIndexedLate) {
        VUQ_TRY(create_property_index_in(tx, label, property));
      }
      this->mutate(tx, 60);
      return ok_status();
    }));
    // Taken before the blocks below, as the reference for the rebuilt trees.
    const std::vector<std::string> label_entries = this->tree_keys(kNodeLabelsTree);
    const std::vector<std::string> prop_entries = this->tree_keys(kNodePropsTree);
    {
      SCOPED_TRACE("indexed");
      WriteTx tx = this->begin_write();
      this->expect_model_answers(tx);
    }
    {
      SCOPED_TRACE("scanning: no marker, no registry");
      // Never committed, so the removals vanish with the block and the next one starts from the
      // indexed store again.
      WriteTx tx = this->begin_write();
      tx.del(kMetaTree, std::string(kLabelIndexMarkerKey));
      // Without registry entries find_nodes_in takes its candidates from nodes_by_label_in, which
      // scans because the marker is gone. The index entries themselves are still there and must be
      // ignored.
      ok(clear_prefix(tx, kMetaTree, kPropIndexRegistryPrefix));
      this->expect_model_answers(tx);
    }
    {
      SCOPED_TRACE("rebuilt from the records");
      WriteTx tx = this->begin_write();
      // The registry is kept this time, since the rebuilt property tree has to cover the same four
      // indexes.
      tx.del(kMetaTree, std::string(kLabelIndexMarkerKey));
      ok(clear_prefix(tx, kNodeLabelsTree, ""));
      ok(clear_prefix(tx, kNodePropsTree, ""));
      ok(rebuild_indexes_in(tx));
      this->expect_model_answers(tx);
      // Committed so that the comparison below sees the rebuilt trees.
      ok(std::move(tx).commit());
    }
    // Comparing raw keys also catches stale entries that a lookup would hide, such as an ambiguous
    // hit dropped when it is confirmed against the record.
    EXPECT_EQ(this->tree_keys(kNodeLabelsTree), label_entries);
    EXPECT_EQ(this->tree_keys(kNodePropsTree), prop_entries);
  }
}

}  // namespace
}  // namespace vuqra::graph
