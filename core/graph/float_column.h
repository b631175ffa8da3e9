// What one database keeps of the Floats one property holds on the nodes of one label, so that a
// lookup by an Int (which also finds the equal Floats, which a property index does not hold)
// costs a search instead of a read of the label's records. A FloatColumn holds a sorted run of
// pairs read once and the changes the commits since made to it, brought up to date in place from
// the node keys each commit wrote; a write transaction's own writes lie over it as a second set
// of changes, brought up to date from the keys it wrote since it last asked. FloatValuesCache
// holds a database's columns within a budget of bytes.
// Thread-safety: FloatValuesCache is safe from any thread; a FloatColumn's state is guarded by
// its `mu`, which is never held while storage is read. Lock order: a column's mu, then the
// cache's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/graph/model.h"
#include "core/storage.h"

namespace vuqra::graph {

// Pairs of a Float value and a node id, sorted by value (-0.0 and 0.0 one value; NaN, which
// equals nothing, left out), then by id.
using FloatValues = std::vector<std::pair<double, uint64_t>>;

// The ids of `values` whose value equals `number` as numbers compare, ascending.
std::vector<NodeId> ids_equal_to(const FloatValues& values, double number);

// What rewritten nodes hold now, over pairs read before: a node named here holds the Float given
// (or none), whatever an earlier run of pairs says of it.
class FloatChanges {
 public:
  // `id` now holds `value` (nullopt: no Float, or no node of the label).
  void set(uint64_t id, std::optional<double> value);
  bool names(uint64_t id) const { return now_.contains(id); }
  // Appends the ids it gives `number` to `ids`, skipping those `hidden` names.
  void add_equal(double number, const FloatChanges* hidden, std::vector<uint64_t>& ids) const;
  // `base` with the changes made, sorted as FloatValues are.
  FloatValues applied_to(const FloatValues& base) const;
  size_t size() const { return now_.size(); }
  size_t bytes() const;
  void clear();

 private:
  std::unordered_map<uint64_t, std::optional<double>> now_;
  std::set<std::pair<double, uint64_t>> floats_;  // the Floats of now_, by value
};

// What a reader found a node's record to hold: the node and its Float (nullopt: none).
using FloatUpdate = std::pair<uint64_t, std::optional<double>>;

struct FloatColumn {
  FloatColumn(std::string_view label_name, std::string_view property_name)
      : label(label_name), property(property_name) {}

  const std::string label;
  const std::string property;
  std::mutex mu;
  // The committed layer: the Floats of version `version` of the nodes, `base` with `changes`
  // made.
  bool loaded = false;  // Guarded by mu, as is every field below.
  uint64_t version = 0;
  FloatValues base;
  FloatChanges changes;
  // No node above it has a pair in `base` or a Float in `changes`: a node above it that holds
  // no Float changes nothing, and is not noted (a large import adds no entry per node).
  uint64_t max_id = 0;
  // The one write transaction's own layer: the nodes it rewrote, up to `own_mark` (own_mark.tx
  // 0: none), over the committed layer, or over `own_base`, its own read of the label where the
  // engine no longer named every key it wrote or what was kept moved under it.
  OwnWritesMark own_mark;
  std::optional<FloatValues> own_base;
  FloatChanges own;

  // Forgets everything, its memory included.
  void drop();
  // Replaces the committed layer with `values` read at version `at`; the own layer goes.
  void reset(uint64_t at, FloatValues values);
  // Brings the committed layer to `at` with what the commits since wrote (every node they
  // wrote); the own layer, of a transaction that has ended, goes.
  void bring_up(uint64_t at, const std::vector<FloatUpdate>& updates);
  // Starts the own layer of the transaction `mark` names: over its own read of the label, or
  // (nullopt) the committed layer, with `updates` over it.
  void start_own(OwnWritesMark mark, std::optional<FloatValues> own_read,
                 const std::vector<FloatUpdate>& updates);
  // Adds what the transaction rewrote since the own layer's mark, up to `mark`.
  void add_own(OwnWritesMark mark, const std::vector<FloatUpdate>& updates);
  // The ids holding `number` as the committed layer (with the own layer over it) gives them,
  // ascending.
  std::vector<NodeId> ids_equal(double number, bool with_own) const;
  size_t bytes() const;
};

class FloatValuesCache {
 public:
  // Bytes a database keeps in its columns; past it the least recently used columns go, and a
  // column that alone passes it is not kept (its lookups read the label's records).
  static constexpr size_t kDefaultBudgetBytes = size_t{64} << 20;

  FloatValuesCache() = default;
  FloatValuesCache(const FloatValuesCache&) = delete;
  FloatValuesCache& operator=(const FloatValuesCache&) = delete;

  // The column of (`label`, `property`), made empty on first use.
  std::shared_ptr<FloatColumn> column(std::string_view label, std::string_view property);
  // Records the size of `column` (its mu held) and lets the least recently used other columns
  // go while the total passes the budget; false when `column` alone passes it, which then
  // empties itself.
  bool charge(const FloatColumn& column, size_t bytes);
  // Keeps `values` as what (`label`, `property`) holds at version `nodes`.
  void keep(TreeVersion nodes, std::string_view label, std::string_view property,
            FloatValues values);
  // A new budget, which the columns kept are fitted into at once.
  void set_budget(size_t bytes);
  size_t kept_bytes();

 private:
  struct Entry {
    std::shared_ptr<FloatColumn> column;
    size_t bytes = 0;
    uint64_t last_use = 0;
  };
  // Lets the least recently used columns but `keep` go while the total passes the budget.
  void fit_budget(const Entry* keep);

  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, Entry, std::less<>> columns_;  // Guarded by mu_.
  size_t budget_ = kDefaultBudgetBytes;                                        // Guarded by mu_.
  size_t total_ = 0;                                                           // Guarded by mu_.
  uint64_t clock_ = 0;                                                         // Guarded by mu_.
};

// The database's cache of `tx`, or null when its engine keeps none.
template <StorageReadTx Tx>
FloatValuesCache* float_values_cache_of(const Tx& tx) {
  if constexpr (StorageKeepsCaches<Tx>) {
    if (StoreCaches* caches = tx.store_caches()) return &caches->get<FloatValuesCache>();
  }
  return nullptr;
}

}  // namespace vuqra::graph
