#include "core/relational/query/aggregate.h"

#include <algorithm>

#include "core/record.h"
#include "core/value_bytes.h"

namespace vuqra::aggregate_detail {

namespace {

// What a node of the group index takes beside its key: the next link, the cached hash, the
// position and the bucket's slot.
constexpr size_t kIndexNodeBytes = 4 * sizeof(void*);

}  // namespace

Status check(const TableSchema& schema, const Query& query,
             const std::vector<std::string>& group_by, const std::vector<Agg>& aggs) {
  std::vector<std::string_view> agg_columns;
  for (const Agg& a : aggs) {
    if (std::optional<std::string_view> c = a.column()) agg_columns.push_back(*c);
  }
  VUQ_TRY(query.check_columns(schema, agg_columns));
  for (const std::string& g : group_by) {
    if (!root_column(schema, g)) return unknown_column(schema, g);
  }
  for (const Agg& a : aggs) VUQ_TRY(a.check(schema));
  return ok_status();
}

Groups::Groups(const TableSchema& schema, const std::vector<std::string>& group_by,
               const std::vector<Agg>& aggs, HeldBytes* held)
    : schema_(&schema), group_by_(&group_by), aggs_(&aggs), held_(held) {
  keeps_extremes_ = std::any_of(aggs.begin(), aggs.end(), [](const Agg& a) {
    return a.kind == Agg::Kind::Min || a.kind == Agg::Kind::Max;
  });
  // Without group-by entries every row goes to the one group, which exists even over no rows.
  if (group_by.empty()) groups_.push_back({{}, fresh_accs()});
}

std::vector<Acc> Groups::fresh_accs() const {
  std::vector<Acc> accs;
  accs.reserve(aggs_->size());
  for (const Agg& a : *aggs_) accs.emplace_back(a);
  return accs;
}

Status Groups::add(const Row& row) {
  size_t position = 0;
  if (!group_by_->empty()) {
    std::vector<PropValue> values;
    values.reserve(group_by_->size());
    for (const std::string& g : *group_by_) {
      const PropValue* v = resolve(*schema_, row, g);
      values.push_back(v != nullptr ? *v : PropValue());
    }
    // The key is the record of the values as a sequence, so Int 1 and Float 1.0 (and 0.0 and
    // -0.0) fall into different groups, while absent and Null share one.
    RecordWriter writer;
    writer.put_count(values.size());
    for (const PropValue& v : values) writer.put_value(v);
    Result<std::string> key = std::move(writer).finish();
    if (!key.ok()) return VuqError::encoding(key.error().message());
    auto found = index_.find(key.value());
    if (found == index_.end()) {
      if (held_ != nullptr) {
        // The group's values, its key in the index with the index's node, its accumulators.
        size_t bytes = sizeof(Group) + sizeof(std::string) + key.value().capacity() +
                       kIndexNodeBytes + aggs_->size() * sizeof(Acc);
        for (const PropValue& v : values) bytes += approx_value_bytes(v);
        VUQ_TRY(held_->charge(bytes));
      }
      found = index_.emplace(std::move(key).value(), groups_.size()).first;
      groups_.push_back({std::move(values), fresh_accs()});
    }
    position = found->second;
  }
  Group& group = groups_[position];
  const size_t extremes_before =
      held_ != nullptr && keeps_extremes_ ? extreme_bytes(group) : size_t{0};
  for (size_t i = 0; i < aggs_->size(); ++i) group.accs[i].add((*aggs_)[i], *schema_, row);
  if (held_ != nullptr && keeps_extremes_) {
    const size_t extremes_after = extreme_bytes(group);
    if (extremes_after > extremes_before) {
      VUQ_TRY(held_->charge(extremes_after - extremes_before));
    } else {
      held_->release(extremes_before - extremes_after);
    }
  }
  return ok_status();
}

size_t Groups::extreme_bytes(const Group& group) {
  size_t bytes = 0;
  for (const Acc& acc : group.accs) {
    const std::optional<PropValue>* held = nullptr;
    if (const auto* least = std::get_if<Acc::Min>(&acc.state())) held = &least->least;
    if (const auto* greatest = std::get_if<Acc::Max>(&acc.state())) held = &greatest->greatest;
    // The inline bytes are the accumulator's own, charged with the group.
    if (held != nullptr && held->has_value()) {
      bytes += approx_value_bytes(**held) - sizeof(PropValue);
    }
  }
  return bytes;
}

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 at -O2 and above reports the PropValue variant moved into a Result here as maybe
// uninitialized: a false positive of its analysis of nested std::variant moves (every path sets
// the value). Silenced for this function only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
Result<std::vector<AggregateRow>> Groups::finish() && {
  std::stable_sort(groups_.begin(), groups_.end(), [](const Group& a, const Group& b) {
    for (size_t i = 0; i < a.values.size(); ++i) {
      std::strong_ordering o = total_cmp(a.values[i], b.values[i]);
      if (o != 0) return o < 0;
    }
    return false;
  });
  std::vector<AggregateRow> out;
  out.reserve(groups_.size());
  for (Group& g : groups_) {
    AggregateRow row{std::move(g.values), {}};
    row.values.reserve(g.accs.size());
    for (Acc& acc : g.accs) {
      VUQ_ASSIGN_OR_RETURN(PropValue v, std::move(acc).finish(schema_->name()));
      row.values.push_back(std::move(v));
    }
    out.push_back(std::move(row));
  }
  return out;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace vuqra::aggregate_detail
