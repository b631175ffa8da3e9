/*
 * Remembers sorted runs of Floats by node tree version, label and property, and searches them. A
 * reader asks find for a complete run of its exact version, or find_latest for the newest one not
 * past it, whose `unknown` list comes back with it. Runs are added through keep, which evicts by
 * the use stamps that both lookups renew.
 */
#include "core/graph/float_values.h"

#include <algorithm>

namespace vuqra::graph {

std::vector<NodeId> ids_equal_to(const FloatValues& values, double number) {
  std::vector<NodeId> ids;
  const auto first = std::lower_bound(
      values.begin(), values.end(), number,
      [](const std::pair<double, uint64_t>& p, double wanted) { return p.first < wanted; });
  // Equal values lie side by side in id order, so the scan stops at the first different one and
  // the ids come out ascending.
  for (auto it = first; it != values.end() && it->first == number; ++it) {
    ids.push_back(NodeId{it->second});
  }
  return ids;
}

FloatValuesCache& FloatValuesCache::global() {
  // Built on the first call, which the language makes safe between threads, and shared by the
  // whole process.
  static FloatValuesCache cache;
  return cache;
}

std::shared_ptr<const FloatValues> FloatValuesCache::find(TreeVersion nodes, std::string_view label,
                                                          std::string_view property) {
  std::lock_guard lock(mu_);
  for (Entry& entry : entries_) {
    // An entry with an `unknown` list is passed over even at the right version; only find_latest
    // returns those.
    if (entry.kept.nodes == nodes && entry.label == label && entry.property == property &&
        entry.kept.unknown == nullptr) {
      entry.last_use = ++clock_;
      return entry.kept.values;
    }
  }
  return nullptr;
}

std::optional<FloatValuesCache::Kept> FloatValuesCache::find_latest(TreeVersion nodes,
                                                                    std::string_view label,
                                                                    std::string_view property) {
  std::lock_guard lock(mu_);
  Entry* latest = nullptr;
  for (Entry& entry : entries_) {
    // Versions are compared only within one store. With 3, 5 and 8 kept, a reader at 6 gets 5.
    if (entry.kept.nodes.store == nodes.store && entry.kept.nodes.version <= nodes.version &&
        entry.label == label && entry.property == property &&
        (latest == nullptr || latest->kept.nodes.version < entry.kept.nodes.version)) {
      latest = &entry;
    }
  }
  if (latest == nullptr) return std::nullopt;
  latest->last_use = ++clock_;
  return latest->kept;
}

void FloatValuesCache::keep(TreeVersion nodes, std::string_view label, std::string_view property,
                            std::shared_ptr<const FloatValues> values,
                            std::shared_ptr<const std::vector<uint64_t>> unknown) {
  // An oversized run is silently not kept, so callers cannot count on finding what they passed in.
  if (values->size() > kMaxPairsKept) return;
  const size_t unknown_count = unknown == nullptr ? 0 : unknown->size();
  std::lock_guard lock(mu_);
  for (Entry& entry : entries_) {
    if (entry.kept.nodes == nodes && entry.label == label && entry.property == property) {
      // Another reader of the same version kept its copy first: the one knowing more stays.
      if (entry.kept.unknown != nullptr && entry.kept.unknown->size() > unknown_count) {
        entry.kept = Kept{nodes, std::move(values), std::move(unknown)};
        entry.last_use = ++clock_;
      }
      return;
    }
  }
  // Makes room before adding, so the list does not grow past `kMaxEntries`.
  if (entries_.size() >= kMaxEntries) {
    entries_.erase(
        std::min_element(entries_.begin(), entries_.end(),
                         [](const Entry& a, const Entry& b) { return a.last_use < b.last_use; }));
  }
  entries_.push_back(Entry{Kept{nodes, std::move(values), std::move(unknown)}, std::string(label),
                           std::string(property), ++clock_});
}

}  // namespace vuqra::graph
