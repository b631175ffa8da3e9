#include "core/lang/graph/project.h"

#include <algorithm>
#include <compare>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "core/lang/graph/agg.h"
#include "core/lang/graph/validate.h"
#include "core/record.h"

namespace vuqra::lang::graph {

namespace {

// One result row before paging: the item values, and the values of the computed ORDER BY keys.
struct RowEntry {
  std::vector<PropValue> row;
  std::vector<PropValue> sort;
};

struct Group {
  std::vector<PropValue> keys;   // one per plain item
  std::vector<AggState> states;  // one per aggregate item
};

// Rows and group keys are equal exactly when their record encodings are, so Int 1 and Float 1.0
// stay apart while Null meets Null.
Result<std::string> encode_values(std::span<const PropValue> values) {
  RecordWriter writer;
  writer.put_count(values.size());
  for (const PropValue& value : values) writer.put_value(value);
  return std::move(writer).finish();
}

// RETURN * stands for every pattern variable, in ascending byte order of the names.
Result<std::vector<ReturnItem>> items_of(const MatchQuery& query) {
  if (!query.items.empty()) return query.items;
  VUQ_ASSIGN_OR_RETURN(const VarTable vars, var_kinds(query));
  std::vector<ReturnItem> items;
  items.reserve(vars.size());
  for (const auto& [name, kind] : vars) {
    items.push_back(ReturnItem{rexpr::Plain{gexpr::Var{name}}, name});
  }
  return items;
}

bool is_aggregate(const std::vector<ReturnItem>& items) {
  return std::any_of(items.begin(), items.end(), [](const ReturnItem& item) {
    return std::holds_alternative<rexpr::Aggregate>(item.expr);
  });
}

Result<std::vector<RowEntry>> plain_rows(const MatchQuery& query,
                                         const std::vector<ReturnItem>& items, size_t match_count,
                                         const MatchEval& eval) {
  std::vector<RowEntry> entries;
  entries.reserve(match_count);
  for (size_t match = 0; match < match_count; ++match) {
    RowEntry entry;
    entry.row.reserve(items.size());
    for (const ReturnItem& item : items) {
      VUQ_ASSIGN_OR_RETURN(PropValue value, eval(match, std::get<rexpr::Plain>(item.expr).expr));
      entry.row.push_back(std::move(value));
    }
    for (const auto& [key, order] : query.order_by) {
      const auto* computed = std::get_if<order::Computed>(&key);
      if (computed == nullptr) continue;
      VUQ_ASSIGN_OR_RETURN(PropValue value, eval(match, computed->expr));
      entry.sort.push_back(std::move(value));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<AggState> fresh_states(const std::vector<ReturnItem>& items) {
  std::vector<AggState> states;
  for (const ReturnItem& item : items) {
    if (const auto* agg = std::get_if<rexpr::Aggregate>(&item.expr)) {
      states.push_back(AggState::start(agg->func));
    }
  }
  return states;
}

Result<std::vector<RowEntry>> grouped_rows(const std::vector<ReturnItem>& items, size_t match_count,
                                           const MatchEval& eval) {
  std::vector<Group> groups;
  std::unordered_map<std::string, size_t> index;
  for (size_t match = 0; match < match_count; ++match) {
    std::vector<PropValue> keys;
    for (const ReturnItem& item : items) {
      const auto* plain = std::get_if<rexpr::Plain>(&item.expr);
      if (plain == nullptr) continue;
      VUQ_ASSIGN_OR_RETURN(PropValue value, eval(match, plain->expr));
      keys.push_back(std::move(value));
    }
    VUQ_ASSIGN_OR_RETURN(std::string encoded, encode_values(keys));
    const auto [it, inserted] = index.try_emplace(std::move(encoded), groups.size());
    if (inserted) groups.push_back(Group{std::move(keys), fresh_states(items)});
    Group& group = groups[it->second];
    size_t state = 0;
    for (const ReturnItem& item : items) {
      const auto* agg = std::get_if<rexpr::Aggregate>(&item.expr);
      if (agg == nullptr) continue;
      std::optional<PropValue> value;
      if (agg->arg) {
        VUQ_ASSIGN_OR_RETURN(value, eval(match, *agg->arg));
      }
      VUQ_TRY(group.states[state++].add(agg->func, std::move(value)));
    }
  }
  const bool all_aggregates = std::none_of(items.begin(), items.end(), [](const ReturnItem& i) {
    return std::holds_alternative<rexpr::Plain>(i.expr);
  });
  // Aggregates alone answer one row even over no matches (a count of 0, an empty collect).
  if (groups.empty() && all_aggregates) groups.push_back(Group{{}, fresh_states(items)});

  std::vector<RowEntry> entries;
  entries.reserve(groups.size());
  for (Group& group : groups) {
    RowEntry entry;
    entry.row.reserve(items.size());
    size_t key = 0;
    size_t state = 0;
    for (const ReturnItem& item : items) {
      if (std::holds_alternative<rexpr::Plain>(item.expr)) {
        entry.row.push_back(std::move(group.keys[key++]));
      } else {
        entry.row.push_back(std::move(group.states[state++]).finish());
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Keeps the first of each set of equal rows, in order.
Status drop_duplicates(std::vector<RowEntry>& entries) {
  std::unordered_set<std::string> seen;
  std::vector<RowEntry> kept;
  kept.reserve(entries.size());
  for (RowEntry& entry : entries) {
    VUQ_ASSIGN_OR_RETURN(std::string encoded, encode_values(entry.row));
    if (seen.insert(std::move(encoded)).second) kept.push_back(std::move(entry));
  }
  entries = std::move(kept);
  return ok_status();
}

// A stable sort under total_cmp, key by key; a Desc key reverses its comparison.
void order_rows(const MatchQuery& query, std::vector<RowEntry>& entries) {
  struct SortKey {
    bool column = false;
    size_t index = 0;  // into the row for a column, else into the computed sort values
    bool desc = false;
  };
  std::vector<SortKey> keys;
  size_t computed = 0;
  for (const auto& [key, order] : query.order_by) {
    const bool desc = order == SortOrder::Desc;
    if (const auto* column = std::get_if<order::Column>(&key)) {
      keys.push_back(SortKey{true, column->index, desc});
    } else {
      keys.push_back(SortKey{false, computed++, desc});
    }
  }
  std::stable_sort(entries.begin(), entries.end(), [&keys](const RowEntry& a, const RowEntry& b) {
    for (const SortKey& key : keys) {
      const std::vector<PropValue>& av = key.column ? a.row : a.sort;
      const std::vector<PropValue>& bv = key.column ? b.row : b.sort;
      std::strong_ordering o = total_cmp(av.at(key.index), bv.at(key.index));
      if (o == 0) continue;
      return key.desc ? o > 0 : o < 0;
    }
    return false;
  });
}

}  // namespace

Result<QueryResult> project_rows(const MatchQuery& query, size_t match_count, const MatchEval& eval,
                                 uint64_t skip, std::optional<uint64_t> limit) {
  VUQ_ASSIGN_OR_RETURN(const std::vector<ReturnItem> items, items_of(query));
  QueryResult result;
  result.columns.reserve(items.size());
  for (const ReturnItem& item : items) result.columns.push_back(item.name);

  std::vector<RowEntry> entries;
  if (is_aggregate(items)) {
    VUQ_ASSIGN_OR_RETURN(entries, grouped_rows(items, match_count, eval));
  } else {
    VUQ_ASSIGN_OR_RETURN(entries, plain_rows(query, items, match_count, eval));
  }
  if (query.distinct) VUQ_TRY(drop_duplicates(entries));
  if (!query.order_by.empty()) order_rows(query, entries);

  const size_t first = static_cast<size_t>(std::min<uint64_t>(skip, entries.size()));
  size_t end = entries.size();
  if (limit) end = first + static_cast<size_t>(std::min<uint64_t>(*limit, end - first));
  result.rows.reserve(end - first);
  for (size_t i = first; i < end; ++i) result.rows.push_back(std::move(entries[i].row));
  return result;
}

}  // namespace vuqra::lang::graph
