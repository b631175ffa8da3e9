#include "core/relational/query/live_ranges.h"

#include <algorithm>
#include <variant>

namespace vuqra {
namespace {

// Whether `outer`, as a lower bound, admits every key `inner` admits. An Excluded inner key is
// not admitted itself, so an outer bound at that key, of either kind, is enough (a few keys just
// past an Excluded outer key make it a little stricter than it need be).
bool lower_within(const Bound& outer, const Bound& inner) {
  const std::string* key = bound_key(inner);
  if (key == nullptr) return std::holds_alternative<Unbounded>(outer);
  const std::string* limit = bound_key(outer);
  if (limit == nullptr) return true;
  return std::holds_alternative<Excluded>(inner) ? *limit <= *key : admits_as_lower(outer, *key);
}

bool upper_within(const Bound& outer, const Bound& inner) {
  const std::string* key = bound_key(inner);
  if (key == nullptr) return std::holds_alternative<Unbounded>(outer);
  const std::string* limit = bound_key(outer);
  if (limit == nullptr) return true;
  return std::holds_alternative<Excluded>(inner) ? *key <= *limit : admits_as_upper(outer, *key);
}

bool within(const LiveRanges::Range& outer, const LiveRanges::Range& inner) {
  return lower_within(outer.first, inner.first) && upper_within(outer.second, inner.second);
}

}  // namespace

LiveRanges& LiveRanges::global() {
  // A record is a few keys; a few hundred cover the ranges a workload keeps counting.
  static LiveRanges ranges(256);
  return ranges;
}

bool LiveRanges::covers(const Versions& versions, std::span<const Range> ranges) const {
  std::lock_guard lock(mu_);
  return std::all_of(ranges.begin(), ranges.end(), [&](const Range& range) {
    return std::any_of(records_.begin(), records_.end(), [&](const Record& record) {
      return record.versions == versions &&
             std::any_of(record.ranges.begin(), record.ranges.end(),
                         [&](const Range& live) { return within(live, range); });
    });
  });
}

std::optional<LiveRanges::Earlier> LiveRanges::covering_before(
    const Versions& versions, std::span<const Range> ranges) const {
  auto before = [](const TreeVersion& then, const TreeVersion& now) {
    return then.store == now.store && then.version <= now.version;
  };
  std::lock_guard lock(mu_);
  for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
    const Versions& then = it->versions;
    if (then.index_tree != versions.index_tree || !before(then.index, versions.index) ||
        !before(then.table, versions.table) || !(then.definition == versions.definition)) {
      continue;
    }
    const bool holds = std::all_of(ranges.begin(), ranges.end(), [&](const Range& range) {
      return std::any_of(it->ranges.begin(), it->ranges.end(),
                         [&](const Range& live) { return within(live, range); });
    });
    if (holds) return Earlier{then, it->entries};
  }
  return std::nullopt;
}

void LiveRanges::add(const Versions& versions, std::span<const Range> ranges, uint64_t entries) {
  std::lock_guard lock(mu_);
  if (records_.size() >= capacity_) records_.pop_front();
  records_.push_back({versions, std::vector<Range>(ranges.begin(), ranges.end()), entries});
}

}  // namespace vuqra
