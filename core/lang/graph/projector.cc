#include "core/lang/graph/projector.h"

#include <algorithm>
#include <compare>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/lang/graph/limits.h"
#include "core/lang/graph/validate.h"
#include "core/record.h"

namespace vuqra::lang::graph {

namespace {

// RETURN * stands for every pattern variable, in ascending byte order of the names.
Result<std::vector<ReturnItem>> star_items_of(const MatchQuery& query) {
  if (!query.items.empty()) return std::vector<ReturnItem>();
  VUQ_ASSIGN_OR_RETURN(const VarTable vars, var_kinds(query));
  std::vector<ReturnItem> items;
  items.reserve(vars.size());
  for (const auto& [name, kind] : vars) {
    items.push_back(ReturnItem{rexpr::Plain{gexpr::Var{name}}, name});
  }
  return items;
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

// What a vector of `values` is estimated to hold.
size_t values_bytes(std::span<const PropValue> values) {
  size_t bytes = sizeof(std::vector<PropValue>);
  for (const PropValue& value : values) bytes += approx_value_bytes(value);
  return bytes;
}

}  // namespace

Result<Projector> Projector::make(const MatchQuery& query, uint64_t skip,
                                  std::optional<uint64_t> limit) {
  VUQ_ASSIGN_OR_RETURN(std::vector<ReturnItem> star_items, star_items_of(query));
  return Projector(query, std::move(star_items), skip, limit);
}

Projector::Projector(const MatchQuery& query, std::vector<ReturnItem> star_items, uint64_t skip,
                     std::optional<uint64_t> limit)
    : query_(&query), star_items_(std::move(star_items)), skip_(skip), limit_(limit) {
  const std::vector<ReturnItem>& all = items();
  for (const ReturnItem& item : all) {
    if (std::holds_alternative<rexpr::Aggregate>(item.expr)) {
      ++aggregates_;
    } else {
      ++plains_;
    }
  }
  aggregate_ = aggregates_ > 0;
  size_t computed = 0;
  for (const auto& [key, order] : query.order_by) {
    const bool desc = order == SortOrder::Desc;
    if (const auto* column = std::get_if<order::Column>(&key)) {
      sort_keys_.push_back(SortKey{column->index, desc});
    } else {
      sort_keys_.push_back(SortKey{all.size() + computed++, desc});
    }
  }
  width_ = all.size() + computed;
  scratch_.resize(width_);
  if (limit_) {
    keep_at_most_ = skip_ > UINT64_MAX - *limit_ ? UINT64_MAX : skip_ + *limit_;
  }
  heap_ = !aggregate_ && !query.order_by.empty() && keep_at_most_.has_value();
  deferrable_.assign(all.size(), 0);
  if (heap_) {
    // id() reads nothing and cannot fail, so leaving it out of a losing row changes nothing.
    for (size_t i = 0; i < all.size(); ++i) {
      const auto* plain = std::get_if<rexpr::Plain>(&all[i].expr);
      deferrable_[i] = plain != nullptr && std::holds_alternative<gexpr::Id>(plain->expr);
    }
    for (const auto& [key, order] : query.order_by) {
      const auto* column = std::get_if<order::Column>(&key);
      if (column != nullptr && column->index < deferrable_.size()) deferrable_[column->index] = 0;
    }
  }
  if (aggregate_ || query.distinct) {
    for (const ReturnItem& item : all) {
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

Result<std::string_view> Projector::encode_key(std::span<const PropValue> values) {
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

bool Projector::before(const PropValue* a, uint64_t a_seq, const PropValue* b,
                       uint64_t b_seq) const {
  for (const SortKey& key : sort_keys_) {
    if (key.at >= width_) continue;
    const std::strong_ordering o = total_cmp(a[key.at], b[key.at]);
    if (o == 0) continue;
    return key.desc ? o > 0 : o < 0;
  }
  return a_seq < b_seq;
}

bool Projector::drops_sorted(std::span<const PropValue* const> keys) const {
  if (!heap_ || rows_.size() != *keep_at_most_) return false;
  if (rows_.empty()) return true;  // nothing is kept at all
  const PropValue* last = row_at(rows_.front().slot);
  for (size_t k = 0; k < sort_keys_.size() && k < keys.size(); ++k) {
    const SortKey& key = sort_keys_[k];
    if (key.at >= width_) continue;
    const std::strong_ordering o = total_cmp(*keys[k], last[key.at]);
    if (o == 0) continue;
    return key.desc ? o < 0 : o > 0;
  }
  // Equal values: the later row comes after.
  return true;
}

size_t Projector::row_bytes(const PropValue* row) const {
  // As a row held in two vectors (the items and the computed keys) was counted.
  return values_bytes(std::span<const PropValue>(row, width_)) + sizeof(std::vector<PropValue>);
}

Status Projector::add_plain(MatchValues& match) {
  const std::vector<ReturnItem>& all = items();
  std::optional<std::string_view> bound;
  if (query_->distinct) {
    // A binding met before gives the row met before: a duplicate, known without evaluating.
    bound = binding_key(match, key_vars_);
    if (bound && binding_memo_.find(*bound) != nullptr) return ok_status();
  }
  // Evaluated into the reused scratch row: with ORDER BY and LIMIT most rows are dropped at once.
  const uint64_t seq = seq_++;
  // With the kept rows full, most rows lose to the last kept one: items that neither order nor
  // can fail are evaluated only for a row that wins.
  const bool may_lose = heap_ && !query_->distinct && rows_.size() == *keep_at_most_;
  bool deferred = false;
  for (size_t i = 0; i < all.size(); ++i) {
    if (may_lose && deferrable_[i]) {
      scratch_[i] = PropValue();
      deferred = true;
      continue;
    }
    VUQ_ASSIGN_OR_RETURN(scratch_[i], match.value(std::get<rexpr::Plain>(all[i].expr).expr));
  }
  size_t computed = all.size();
  for (const auto& [key, order] : query_->order_by) {
    const auto* sort_expr = std::get_if<order::Computed>(&key);
    if (sort_expr == nullptr) continue;
    VUQ_ASSIGN_OR_RETURN(scratch_[computed++], match.value(sort_expr->expr));
  }
  const bool full = !heap_ && keep_at_most_ && slots_ >= *keep_at_most_;
  if (query_->distinct) {
    // Once the rows in match order are all found, a later row can neither be returned nor
    // knock a kept one out: its key need not be remembered.
    if (full) return ok_status();
    if (bound && memo_has_room()) {
      memo_bytes_ += bound->size() + sizeof(std::string) + 32;
      binding_memo_.insert(*bound, 0);
    }
    VUQ_ASSIGN_OR_RETURN(const std::string_view key,
                         encode_key(std::span<const PropValue>(scratch_).first(all.size())));
    if (!distinct_seen_.insert(key, 0)) return ok_status();
    bytes_ += key.size() + sizeof(std::string) + 16;
  }
  if (full) return ok_status();
  if (heap_ && rows_.size() == *keep_at_most_ &&
      (rows_.empty() || !before(scratch_.data(), seq, row_at(rows_.front().slot),
                                rows_.front().seq))) {
    return ok_status();
  }
  if (deferred) {
    for (size_t i = 0; i < all.size(); ++i) {
      if (!deferrable_[i]) continue;
      VUQ_ASSIGN_OR_RETURN(scratch_[i], match.value(std::get<rexpr::Plain>(all[i].expr).expr));
    }
  }
  keep(seq);
  return ok_status();
}

size_t Projector::new_slot() {
  values_.resize((slots_ + 1) * width_);
  return slots_++;
}

void Projector::store(size_t slot) {
  PropValue* to = values_.data() + slot * width_;
  for (size_t i = 0; i < width_; ++i) to[i] = std::move(scratch_[i]);
}

void Projector::keep(uint64_t seq) {
  const auto comes_before = [this](const RowEntry& a, const RowEntry& b) { return before(a, b); };
  if (heap_) {
    if (*keep_at_most_ == 0) return;
    size_t slot = 0;
    if (rows_.size() == *keep_at_most_) {
      // The front is the kept row that comes last; the new one replaces it only by coming
      // before it, and takes its slot.
      if (!before(scratch_.data(), seq, row_at(rows_.front().slot), rows_.front().seq)) return;
      std::pop_heap(rows_.begin(), rows_.end(), comes_before);
      slot = rows_.back().slot;
      bytes_ -= row_bytes(row_at(slot));
      rows_.pop_back();
    } else {
      slot = new_slot();
    }
    store(slot);
    bytes_ += row_bytes(row_at(slot));
    rows_.push_back(RowEntry{slot, seq});
    std::push_heap(rows_.begin(), rows_.end(), comes_before);
    return;
  }
  // Rows kept in match order need no entries: slot order is their order (see finish_rows).
  if (slots_ == 0 && values_.capacity() == 0) {
    // Room for a typical result at once, not grown through every small size; with a LIMIT
    // no more than it can keep.
    const size_t row_room = std::max<size_t>(1, width_ * sizeof(PropValue));
    const auto first = std::max<size_t>(
        1, std::min<uint64_t>({keep_at_most_.value_or(kFirstRows), kFirstRows,
                               kFirstRoomBytes / row_room}));
    values_.reserve(first * width_);
  }
  const size_t slot = new_slot();
  store(slot);
  bytes_ += row_bytes(row_at(slot));
}

void Projector::expect_rows(size_t rows) {
  if (aggregate_ || heap_ || slots_ != 0) return;
  const auto room = static_cast<size_t>(
      std::min<uint64_t>({rows, keep_at_most_.value_or(rows), kMostExpectedRows}));
  values_.reserve(room * width_);
}

void Projector::add_group() {
  for (const ReturnItem& item : items()) {
    if (const auto* agg = std::get_if<rexpr::Aggregate>(&item.expr)) {
      group_states_.push_back(AggState::start(agg->func));
    }
  }
  ++groups_;
}

Status Projector::add_grouped(MatchValues& match) {
  size_t at = 0;
  std::optional<std::string_view> bound;
  if (!key_vars_.empty()) bound = binding_key(match, key_vars_);
  const size_t* memo = bound ? binding_memo_.find(*bound) : nullptr;
  if (memo != nullptr) {
    // A binding met before names the group its key values found then.
    at = *memo;
  } else {
    VUQ_ASSIGN_OR_RETURN(at, group_of(match));
    if (bound && memo_has_room()) {
      memo_bytes_ += bound->size() + sizeof(std::string) + 32;
      binding_memo_.insert(binding_buffer_, at);
    }
  }
  AggState* states = group_states_.data() + at * aggregates_;
  size_t state = 0;
  for (const ReturnItem& item : items()) {
    const auto* agg = std::get_if<rexpr::Aggregate>(&item.expr);
    if (agg == nullptr) continue;
    std::optional<PropValue> value;
    if (agg->arg) {
      VUQ_ASSIGN_OR_RETURN(value, match.value(*agg->arg));
      // collect keeps every value it is given.
      if (agg->func == AggFunc::Collect) bytes_ += approx_value_bytes(*value);
    }
    VUQ_TRY(states[state++].add(agg->func, std::move(value)));
  }
  return ok_status();
}

Result<size_t> Projector::group_of(MatchValues& match) {
  key_scratch_.clear();
  for (const ReturnItem& item : items()) {
    const auto* plain = std::get_if<rexpr::Plain>(&item.expr);
    if (plain == nullptr) continue;
    VUQ_ASSIGN_OR_RETURN(PropValue value, match.value(plain->expr));
    key_scratch_.push_back(std::move(value));
  }
  if (key_scratch_.empty()) {
    // Aggregates alone: one group, nothing to look up.
    if (groups_ == 0) add_group();
    return size_t{0};
  }
  VUQ_ASSIGN_OR_RETURN(const std::string_view key, encode_key(key_scratch_));
  if (const size_t* found = group_index_.find(key)) return *found;
  const size_t at = groups_;
  bytes_ += key.size() + sizeof(std::string) + 16 + values_bytes(key_scratch_);
  group_index_.insert(key, at);
  for (PropValue& value : key_scratch_) group_keys_.push_back(std::move(value));
  add_group();
  return at;
}

std::vector<Projector::RowEntry> Projector::grouped_entries() {
  const std::vector<ReturnItem>& all = items();
  // Aggregates alone answer one row even over no matches (a count of 0, an empty collect).
  if (groups_ == 0 && plains_ == 0) add_group();

  std::vector<RowEntry> entries;
  entries.reserve(groups_);
  values_.clear();
  values_.resize(groups_ * width_);
  slots_ = groups_;
  for (size_t g = 0; g < groups_; ++g) {
    PropValue* row = values_.data() + g * width_;
    PropValue* keys = group_keys_.data() + g * plains_;
    AggState* states = group_states_.data() + g * aggregates_;
    size_t key = 0;
    size_t state = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      if (std::holds_alternative<rexpr::Plain>(all[i].expr)) {
        row[i] = std::move(keys[key++]);
      } else {
        row[i] = std::move(states[state++]).finish();
      }
    }
    entries.push_back(RowEntry{g, g});
  }
  return entries;
}

// Keeps the first of each set of equal rows, in order. Rows are equal exactly when their record
// encodings are, so Int 1 and Float 1.0 stay apart while Null meets Null.
Status Projector::drop_duplicates(std::vector<RowEntry>& entries) {
  KeyTable seen;
  size_t kept = 0;
  for (const RowEntry& entry : entries) {
    VUQ_ASSIGN_OR_RETURN(const std::string_view encoded,
                         encode_key(std::span<const PropValue>(row_at(entry.slot), items().size())));
    if (seen.insert(encoded, 0)) entries[kept++] = entry;
  }
  entries.resize(kept);
  return ok_status();
}

Result<GraphRows> Projector::finish_rows() && {
  const std::vector<ReturnItem>& all = items();
  GraphRows result;
  result.columns.reserve(all.size());
  for (const ReturnItem& item : all) result.columns.push_back(item.name);

  std::vector<RowEntry> entries;
  if (aggregate_) {
    entries = grouped_entries();
    if (query_->distinct) VUQ_TRY(drop_duplicates(entries));
  } else if (heap_) {
    entries = std::move(rows_);
  } else if (!query_->order_by.empty() || first_kept(slots_) != 0 || end_kept(slots_) != slots_) {
    // Rows kept in match order: a later slot is a later match, so the slot serves as seq.
    entries.reserve(slots_);
    for (size_t slot = 0; slot < slots_; ++slot) entries.push_back(RowEntry{slot, slot});
  } else {
    // Every row kept, in match order, each slot one row: the values are the answer as they are.
    values_.resize(slots_ * width_);
    result.values = std::move(values_);
    return result;
  }
  if (!query_->order_by.empty()) {
    // Every entry has its own seq, so the order is the stable one whatever the sort.
    std::stable_sort(entries.begin(), entries.end(),
                     [this](const RowEntry& a, const RowEntry& b) { return before(a, b); });
  }

  const size_t first = first_kept(entries.size());
  const size_t end = end_kept(entries.size());
  result.values.reserve((end - first) * all.size());
  for (size_t i = first; i < end; ++i) {
    PropValue* row = values_.data() + entries[i].slot * width_;
    for (size_t c = 0; c < all.size(); ++c) result.values.push_back(std::move(row[c]));
  }
  return result;
}

size_t Projector::first_kept(size_t rows) const {
  return static_cast<size_t>(std::min<uint64_t>(skip_, rows));
}

size_t Projector::end_kept(size_t rows) const {
  const size_t first = first_kept(rows);
  return limit_ ? first + static_cast<size_t>(std::min<uint64_t>(*limit_, rows - first)) : rows;
}

Result<QueryResult> Projector::finish() && {
  VUQ_ASSIGN_OR_RETURN(GraphRows rows, std::move(*this).finish_rows());
  return std::move(rows).to_query_result();
}

}  // namespace vuqra::lang::graph
