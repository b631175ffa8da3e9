#include "core/lang/graph/projector.h"

#include <algorithm>
#include <compare>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "core/lang/graph/limits.h"
#include "core/lang/graph/validate.h"
#include "core/record.h"

namespace vuqra::lang::graph {

namespace {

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

std::vector<AggState> fresh_states(const std::vector<ReturnItem>& items) {
  std::vector<AggState> states;
  for (const ReturnItem& item : items) {
    if (const auto* agg = std::get_if<rexpr::Aggregate>(&item.expr)) {
      states.push_back(AggState::start(agg->func));
    }
  }
  return states;
}

// Adds the variables `expr` reads to `vars`, once each.
void add_vars(const GExpr& expr, std::vector<std::string>& vars) {
  const std::string* name = std::visit(
      [](const auto& e) -> const std::string* {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, gexpr::Var>) {
          return &e.name;
        } else if constexpr (std::is_same_v<E, gexpr::Value>) {
          return nullptr;
        } else {
          return &e.var;
        }
      },
      expr);
  if (name != nullptr && std::find(vars.begin(), vars.end(), *name) == vars.end()) {
    vars.push_back(*name);
  }
}

size_t values_bytes(const std::vector<PropValue>& values) {
  size_t bytes = sizeof(values);
  for (const PropValue& value : values) bytes += approx_value_bytes(value);
  return bytes;
}

}  // namespace

Result<Projector> Projector::make(const MatchQuery& query, uint64_t skip,
                                  std::optional<uint64_t> limit) {
  VUQ_ASSIGN_OR_RETURN(std::vector<ReturnItem> items, items_of(query));
  return Projector(query, std::move(items), skip, limit);
}

Projector::Projector(const MatchQuery& query, std::vector<ReturnItem> items, uint64_t skip,
                     std::optional<uint64_t> limit)
    : query_(&query), items_(std::move(items)), skip_(skip), limit_(limit) {
  aggregate_ = std::any_of(items_.begin(), items_.end(), [](const ReturnItem& item) {
    return std::holds_alternative<rexpr::Aggregate>(item.expr);
  });
  size_t computed = 0;
  for (const auto& [key, order] : query.order_by) {
    const bool desc = order == SortOrder::Desc;
    if (const auto* column = std::get_if<order::Column>(&key)) {
      sort_keys_.push_back(SortKey{true, column->index, desc});
    } else {
      sort_keys_.push_back(SortKey{false, computed++, desc});
    }
  }
  if (limit_) {
    keep_at_most_ = skip_ > UINT64_MAX - *limit_ ? UINT64_MAX : skip_ + *limit_;
  }
  heap_ = !aggregate_ && !query.order_by.empty() && keep_at_most_.has_value();
  deferrable_.assign(items_.size(), 0);
  if (heap_) {
    // id() reads nothing and cannot fail, so leaving it out of a losing row changes nothing.
    for (size_t i = 0; i < items_.size(); ++i) {
      const auto* plain = std::get_if<rexpr::Plain>(&items_[i].expr);
      deferrable_[i] = plain != nullptr && std::holds_alternative<gexpr::Id>(plain->expr);
    }
    for (const SortKey& key : sort_keys_) {
      if (key.column && key.index < deferrable_.size()) deferrable_[key.index] = 0;
    }
  }
  if (aggregate_ || query.distinct) {
    for (const ReturnItem& item : items_) {
      if (const auto* plain = std::get_if<rexpr::Plain>(&item.expr)) add_vars(plain->expr, key_vars_);
    }
  }
}

std::optional<std::string_view> Projector::binding_key(MatchValues& match,
                                                       const std::vector<std::string>& vars) {
  binding_buffer_.clear();
  for (const std::string& var : vars) {
    if (!match.binding(var, binding_buffer_)) return std::nullopt;
  }
  return std::string_view(binding_buffer_);
}

Result<std::string_view> Projector::encode_key(const std::vector<PropValue>& values) {
  key_writer_.clear();
  key_writer_.put_count(values.size());
  for (const PropValue& value : values) key_writer_.put_value(value);
  VUQ_TRY(key_writer_.status());
  return key_writer_.bytes();
}

bool Projector::over_budget() const { return bytes_ > kMaxResultBytes; }

Status Projector::add(MatchValues& match) {
  return aggregate_ ? add_grouped(match) : add_plain(match);
}

bool Projector::before(const RowEntry& a, const RowEntry& b) const {
  for (const SortKey& key : sort_keys_) {
    const std::vector<PropValue>& av = key.column ? a.row : a.sort;
    const std::vector<PropValue>& bv = key.column ? b.row : b.sort;
    const std::strong_ordering o = total_cmp(av.at(key.index), bv.at(key.index));
    if (o == 0) continue;
    return key.desc ? o > 0 : o < 0;
  }
  return a.seq < b.seq;
}

Status Projector::add_plain(MatchValues& match) {
  std::optional<std::string_view> bound;
  if (query_->distinct) {
    // A binding met before gives the row met before: a duplicate, known without evaluating.
    bound = binding_key(match, key_vars_);
    if (bound && binding_memo_.find(*bound) != binding_memo_.end()) return ok_status();
  }
  // Evaluated into a reused entry: with ORDER BY and LIMIT most rows are dropped at once.
  RowEntry& entry = scratch_;
  entry.row.clear();
  entry.sort.clear();
  entry.seq = seq_++;
  entry.row.reserve(items_.size());
  // With the kept rows full, most rows lose to the last kept one: items that neither order nor
  // can fail are evaluated only for a row that wins.
  const bool may_lose = heap_ && !query_->distinct && rows_.size() == *keep_at_most_;
  bool deferred = false;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (may_lose && deferrable_[i]) {
      entry.row.emplace_back();
      deferred = true;
      continue;
    }
    VUQ_ASSIGN_OR_RETURN(PropValue value,
                         match.value(std::get<rexpr::Plain>(items_[i].expr).expr));
    entry.row.push_back(std::move(value));
  }
  for (const auto& [key, order] : query_->order_by) {
    const auto* computed = std::get_if<order::Computed>(&key);
    if (computed == nullptr) continue;
    VUQ_ASSIGN_OR_RETURN(PropValue value, match.value(computed->expr));
    entry.sort.push_back(std::move(value));
  }
  const bool full = !heap_ && keep_at_most_ && rows_.size() >= *keep_at_most_;
  if (query_->distinct) {
    // Once the rows in match order are all found, a later row can neither be returned nor
    // knock a kept one out: its key need not be remembered.
    if (full) return ok_status();
    if (bound && memo_has_room()) {
      memo_bytes_ += bound->size() + sizeof(std::string) + 32;
      binding_memo_.emplace(*bound, 0);
    }
    VUQ_ASSIGN_OR_RETURN(const std::string_view key, encode_key(entry.row));
    if (distinct_seen_.find(key) != distinct_seen_.end()) return ok_status();
    distinct_seen_.emplace(key);
    bytes_ += key.size() + sizeof(std::string) + 16;
  }
  if (full) return ok_status();
  if (heap_ && rows_.size() == *keep_at_most_ && (rows_.empty() || !before(entry, rows_.front()))) {
    return ok_status();
  }
  if (deferred) {
    for (size_t i = 0; i < items_.size(); ++i) {
      if (!deferrable_[i]) continue;
      VUQ_ASSIGN_OR_RETURN(entry.row[i], match.value(std::get<rexpr::Plain>(items_[i].expr).expr));
    }
  }
  keep(std::move(entry));
  entry = RowEntry{};
  return ok_status();
}

void Projector::keep(RowEntry entry) {
  const auto comes_before = [this](const RowEntry& a, const RowEntry& b) { return before(a, b); };
  if (heap_) {
    if (*keep_at_most_ == 0) return;
    if (rows_.size() == *keep_at_most_) {
      // The front is the kept row that comes last; the new one replaces it only by coming
      // before it.
      if (!before(entry, rows_.front())) return;
      std::pop_heap(rows_.begin(), rows_.end(), comes_before);
      bytes_ -= values_bytes(rows_.back().row) + values_bytes(rows_.back().sort);
      rows_.pop_back();
    }
    bytes_ += values_bytes(entry.row) + values_bytes(entry.sort);
    rows_.push_back(std::move(entry));
    std::push_heap(rows_.begin(), rows_.end(), comes_before);
    return;
  }
  if (rows_.empty()) {
    // Room for a typical result at once, not grown through every small size; with a LIMIT
    // no more than it can keep.
    rows_.reserve(static_cast<size_t>(std::min<uint64_t>(keep_at_most_.value_or(kFirstRows),
                                                         kFirstRows)));
  }
  bytes_ += values_bytes(entry.row) + values_bytes(entry.sort);
  rows_.push_back(std::move(entry));
}

Status Projector::add_grouped(MatchValues& match) {
  size_t at = 0;
  std::optional<std::string_view> bound;
  if (!key_vars_.empty()) bound = binding_key(match, key_vars_);
  const auto memo = bound ? binding_memo_.find(*bound) : binding_memo_.end();
  if (memo != binding_memo_.end()) {
    // A binding met before names the group its key values found then.
    at = memo->second;
  } else {
    VUQ_ASSIGN_OR_RETURN(at, group_of(match));
    if (bound && memo_has_room()) {
      memo_bytes_ += bound->size() + sizeof(std::string) + 32;
      binding_memo_.emplace(binding_buffer_, at);
    }
  }
  Group& group = groups_[at];
  size_t state = 0;
  for (const ReturnItem& item : items_) {
    const auto* agg = std::get_if<rexpr::Aggregate>(&item.expr);
    if (agg == nullptr) continue;
    std::optional<PropValue> value;
    if (agg->arg) {
      VUQ_ASSIGN_OR_RETURN(value, match.value(*agg->arg));
      // collect keeps every value it is given.
      if (agg->func == AggFunc::Collect) bytes_ += approx_value_bytes(*value);
    }
    VUQ_TRY(group.states[state++].add(agg->func, std::move(value)));
  }
  return ok_status();
}

Result<size_t> Projector::group_of(MatchValues& match) {
  std::vector<PropValue> keys;
  for (const ReturnItem& item : items_) {
    const auto* plain = std::get_if<rexpr::Plain>(&item.expr);
    if (plain == nullptr) continue;
    VUQ_ASSIGN_OR_RETURN(PropValue value, match.value(plain->expr));
    keys.push_back(std::move(value));
  }
  size_t at = 0;
  if (keys.empty()) {
    // Aggregates alone: one group, nothing to look up.
    if (groups_.empty()) groups_.push_back(Group{{}, fresh_states(items_)});
  } else {
    VUQ_ASSIGN_OR_RETURN(const std::string_view key, encode_key(keys));
    if (const auto it = group_index_.find(key); it != group_index_.end()) {
      at = it->second;
    } else {
      at = groups_.size();
      bytes_ += key.size() + sizeof(std::string) + 16 + values_bytes(keys);
      group_index_.emplace(key, at);
      groups_.push_back(Group{std::move(keys), fresh_states(items_)});
    }
  }
  return at;
}

std::vector<Projector::RowEntry> Projector::grouped_entries() {
  const bool all_aggregates = std::none_of(items_.begin(), items_.end(), [](const ReturnItem& i) {
    return std::holds_alternative<rexpr::Plain>(i.expr);
  });
  // Aggregates alone answer one row even over no matches (a count of 0, an empty collect).
  if (groups_.empty() && all_aggregates) groups_.push_back(Group{{}, fresh_states(items_)});

  std::vector<RowEntry> entries;
  entries.reserve(groups_.size());
  for (Group& group : groups_) {
    RowEntry entry;
    entry.seq = entries.size();
    entry.row.reserve(items_.size());
    size_t key = 0;
    size_t state = 0;
    for (const ReturnItem& item : items_) {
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
Status Projector::drop_duplicates(std::vector<RowEntry>& entries) {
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

Result<QueryResult> Projector::finish() && {
  QueryResult result;
  result.columns.reserve(items_.size());
  for (const ReturnItem& item : items_) result.columns.push_back(item.name);

  std::vector<RowEntry> entries;
  if (aggregate_) {
    entries = grouped_entries();
    if (query_->distinct) VUQ_TRY(drop_duplicates(entries));
  } else {
    entries = std::move(rows_);
  }
  if (!query_->order_by.empty()) {
    // Every entry has its own seq, so the order is the stable one whatever the sort.
    std::stable_sort(entries.begin(), entries.end(),
                     [this](const RowEntry& a, const RowEntry& b) { return before(a, b); });
  }

  const size_t first = static_cast<size_t>(std::min<uint64_t>(skip_, entries.size()));
  size_t end = entries.size();
  if (limit_) end = first + static_cast<size_t>(std::min<uint64_t>(*limit_, end - first));
  result.rows.reserve(end - first);
  for (size_t i = first; i < end; ++i) result.rows.push_back(std::move(entries[i].row));
  return result;
}

}  // namespace vuqra::lang::graph
