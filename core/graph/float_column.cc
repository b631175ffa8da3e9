/*
 * Answers which nodes hold a given number by searching a sorted run and correcting it with the
 * layers of changes above it. Commits reach the lower layer through bring_up, which now and then
 * folds it into the run; a transaction's writes reach the upper one through start_own and add_own,
 * and any bring_up or reset discards that upper layer. After a column changes size, its holder
 * calls charge, which may evict other columns, and drops the column if charge refuses it. Evicted
 * columns live on for whoever still shares them.
 */
#include "core/graph/float_column.h"

#include <algorithm>
#include <iterator>

namespace vuqra::graph {
namespace {

// Past this many changes, and past a quarter of the pairs, the changes are merged into the run:
// a commit costs a bounded share of one copy of the run rather than a copy each.
constexpr size_t kMinChangesMerged = 4096;

// Rough heap bytes of one entry of each FloatChanges map (node, value, links, allocator).
constexpr size_t kChangeBytes = 56;
constexpr size_t kChangedFloatBytes = 64;

// Compares values only, so it lands on the lowest id among equal values, and -0.0 finds 0.0 as
// well.
auto first_at_or_above(const FloatValues& values, double number) {
  return std::lower_bound(
      values.begin(), values.end(), number,
      [](const std::pair<double, uint64_t>& p, double wanted) { return p.first < wanted; });
}

}  // namespace

std::vector<NodeId> ids_equal_to(const FloatValues& values, double number) {
  std::vector<NodeId> ids;
  for (auto it = first_at_or_above(values, number); it != values.end() && it->first == number;
       ++it) {
    ids.push_back(NodeId{it->second});
  }
  return ids;
}

// A nullopt is stored too, because naming the node is what hides its older pair in the layers
// below.
void FloatChanges::set(uint64_t id, std::optional<double> value) {
  auto [it, added] = now_.try_emplace(id, value);
  if (!added) {
    // The old value is part of the set's key, so its pair must go before the value is overwritten.
    // Setting node 7 to 1.5 and then 2.0 erases (1.5, 7) and leaves only (2.0, 7).
    if (it->second) floats_.erase({*it->second, id});
    it->second = value;
  }
  if (value) floats_.emplace(*value, id);
}

void FloatChanges::add_equal(double number, const FloatChanges* hidden,
                             std::vector<uint64_t>& ids) const {
  for (auto it = floats_.lower_bound({number, 0}); it != floats_.end() && it->first == number;
       ++it) {
    if (hidden == nullptr || !hidden->names(it->second)) ids.push_back(it->second);
  }
}

// Drops the pairs of every node named here, then merges two sorted runs in one pass. Over (1.0,
// 4), (2.0, 7), with 7 now holding none and 9 holding 1.5, the result is (1.0, 4), (1.5, 9).
FloatValues FloatChanges::applied_to(const FloatValues& base) const {
  FloatValues kept;
  kept.reserve(base.size() + floats_.size());
  for (const auto& pair : base) {
    if (!names(pair.second)) kept.push_back(pair);
  }
  FloatValues out;
  out.reserve(kept.size() + floats_.size());
  std::merge(kept.begin(), kept.end(), floats_.begin(), floats_.end(), std::back_inserter(out));
  return out;
}

size_t FloatChanges::bytes() const {
  return now_.size() * kChangeBytes + floats_.size() * kChangedFloatBytes +
         now_.bucket_count() * sizeof(void*);
}

void FloatChanges::clear() {
  now_ = {};
  floats_.clear();
}

void FloatColumn::drop() {
  // reset() marks the column loaded, so the flag has to be cleared after it.
  reset(0, {});
  loaded = false;
  base.shrink_to_fit();
}

void FloatColumn::reset(uint64_t at, FloatValues values) {
  loaded = true;
  version = at;
  base = std::move(values);
  changes.clear();
  max_id = 0;
  // The run is sorted by value, not by id, so the highest id takes a full scan.
  for (const auto& pair : base) max_id = std::max(max_id, pair.second);
  own_mark = {};
  own_base.reset();
  own.clear();
}

void FloatColumn::bring_up(uint64_t at, const std::vector<FloatUpdate>& updates) {
  for (const auto& [id, value] : updates) {
    if (!value && id > max_id) continue;
    changes.set(id, value);
    // Only ever raised here: losing a Float leaves it too high, which costs an extra entry but
    // never misses a change.
    if (value) max_id = std::max(max_id, id);
  }
  // A base of 100,000 pairs merges past 25,000 changes; one of up to 16,384 pairs merges past
  // 4,096.
  if (changes.size() > std::max(kMinChangesMerged, base.size() / 4)) {
    base = changes.applied_to(base);
    changes.clear();
  }
  version = at;
  own_mark = {};
  own_base.reset();
  own.clear();
}

void FloatColumn::start_own(OwnWritesMark mark, std::optional<FloatValues> own_read,
                            const std::vector<FloatUpdate>& updates) {
  // Set before add_own runs, which decides by `own_base` which removals it may skip.
  own_base = std::move(own_read);
  own.clear();
  add_own(mark, updates);
}

// Does not raise `max_id`, which describes the committed layer alone. If the transaction gives
// node 50 a Float above a `max_id` of 40 and then removes it, `own` already names 50, so the
// removal is still recorded.
void FloatColumn::add_own(OwnWritesMark mark, const std::vector<FloatUpdate>& updates) {
  own_mark = mark;
  for (const auto& [id, value] : updates) {
    // Over the committed layer, a node above max_id that holds no Float and that the own layer
    // does not name hides nothing; over the transaction's own read every node counts.
    if (!value && !own_base && id > max_id && !own.names(id)) continue;
    own.set(id, value);
  }
}

std::vector<NodeId> FloatColumn::ids_equal(double number, bool with_own) const {
  std::vector<uint64_t> ids;
  if (with_own && own_base) {
    for (auto it = first_at_or_above(*own_base, number);
         it != own_base->end() && it->first == number; ++it) {
      if (!own.names(it->second)) ids.push_back(it->second);
    }
    // `own_base` is a whole read of the label, so `base` and `changes` play no part here.
    own.add_equal(number, nullptr, ids);
  } else {
    const FloatChanges* hidden = with_own ? &own : nullptr;
    for (auto it = first_at_or_above(base, number); it != base.end() && it->first == number; ++it) {
      // A node is answered for by the topmost layer that names it, so no id is added twice.
      if (!changes.names(it->second) && (hidden == nullptr || !hidden->names(it->second))) {
        ids.push_back(it->second);
      }
    }
    changes.add_equal(number, hidden, ids);
    if (with_own) own.add_equal(number, nullptr, ids);
  }
  // Each layer adds its ids in ascending order, but the layers follow one another: 3, 9 from the
  // run and 5 from the changes become 3, 5, 9.
  std::sort(ids.begin(), ids.end());
  std::vector<NodeId> out;
  out.reserve(ids.size());
  for (const uint64_t id : ids) out.push_back(NodeId{id});
  return out;
}

size_t FloatColumn::bytes() const {
  const size_t pair = sizeof(FloatValues::value_type);
  // Counts capacity rather than size, since unused room in the vectors is memory held too.
  return base.capacity() * pair + changes.bytes() + (own_base ? own_base->capacity() * pair : 0) +
         own.bytes();
}

std::shared_ptr<FloatColumn> FloatValuesCache::column(std::string_view label,
                                                      std::string_view property) {
  std::lock_guard lock(mu_);
  auto key = std::make_pair(std::string(label), std::string(property));
  auto it = columns_.find(key);
  if (it == columns_.end()) {
    it = columns_.emplace(std::move(key), Entry{std::make_shared<FloatColumn>(label, property)})
             .first;
  }
  it->second.last_use = ++clock_;
  return it->second.column;
}

bool FloatValuesCache::charge(const FloatColumn& column, size_t bytes) {
  std::lock_guard lock(mu_);
  const auto it = columns_.find(std::make_pair(column.label, column.property));
  // The pointer is compared because the entry may have been evicted and made anew for the same
  // key; a column no longer in the map must not be counted.
  if (it == columns_.end() || it->second.column.get() != &column) return false;
  // The earlier charge comes off first, so charging a column again replaces its size instead of
  // adding to it.
  total_ -= it->second.bytes;
  if (bytes > budget_) {
    columns_.erase(it);
    return false;
  }
  it->second.bytes = bytes;
  it->second.last_use = ++clock_;
  total_ += bytes;
  fit_budget(&it->second);
  return true;
}

void FloatValuesCache::fit_budget(const Entry* keep) {
  while (total_ > budget_) {
    auto oldest = columns_.end();
    for (auto c = columns_.begin(); c != columns_.end(); ++c) {
      if (&c->second != keep &&
          (oldest == columns_.end() || c->second.last_use < oldest->second.last_use)) {
        oldest = c;
      }
    }
    // Only `keep` is left, or nothing, so there is no more to let go.
    if (oldest == columns_.end()) break;
    total_ -= oldest->second.bytes;
    columns_.erase(oldest);
  }
}

void FloatValuesCache::keep(TreeVersion nodes, std::string_view label, std::string_view property,
                            FloatValues values) {
  const std::shared_ptr<FloatColumn> kept = column(label, property);
  // Locked only after column() has released the cache's mutex; charge() then takes that mutex
  // under this one, which keeps the lock order.
  std::lock_guard lock(kept->mu);
  kept->reset(nodes.version, std::move(values));
  if (!charge(*kept, kept->bytes())) kept->drop();
}

void FloatValuesCache::set_budget(size_t bytes) {
  std::lock_guard lock(mu_);
  budget_ = bytes;
  fit_budget(nullptr);
}

size_t FloatValuesCache::kept_bytes() {
  std::lock_guard lock(mu_);
  return total_;
}

}  // namespace vuqra::graph
