#include "core/graph/float_values.h"

#include <algorithm>

namespace vuqra::graph {

std::vector<NodeId> ids_equal_to(const FloatValues& values, double number) {
  std::vector<NodeId> ids;
  const auto first = std::lower_bound(
      values.begin(), values.end(), number,
      [](const std::pair<double, uint64_t>& p, double wanted) { return p.first < wanted; });
  for (auto it = first; it != values.end() && it->first == number; ++it) {
    ids.push_back(NodeId{it->second});
  }
  return ids;
}

FloatValuesCache& FloatValuesCache::global() {
  static FloatValuesCache cache;
  return cache;
}

std::shared_ptr<const FloatValues> FloatValuesCache::find(TreeVersion nodes,
                                                          std::string_view label,
                                                          std::string_view property) {
  std::lock_guard lock(mu_);
  for (Entry& entry : entries_) {
    if (entry.nodes == nodes && entry.label == label && entry.property == property) {
      entry.last_use = ++clock_;
      return entry.values;
    }
  }
  return nullptr;
}

void FloatValuesCache::keep(TreeVersion nodes, std::string_view label, std::string_view property,
                            std::shared_ptr<const FloatValues> values) {
  if (values->size() > kMaxPairsKept) return;
  std::lock_guard lock(mu_);
  for (const Entry& entry : entries_) {
    // Another reader of the same version kept its copy first.
    if (entry.nodes == nodes && entry.label == label && entry.property == property) return;
  }
  if (entries_.size() >= kMaxEntries) {
    entries_.erase(std::min_element(
        entries_.begin(), entries_.end(),
        [](const Entry& a, const Entry& b) { return a.last_use < b.last_use; }));
  }
  entries_.push_back(
      Entry{nodes, std::string(label), std::string(property), std::move(values), ++clock_});
}

}  // namespace vuqra::graph
