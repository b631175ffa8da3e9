/*
 * Decides how a query's rows are walked, and keeps, orders, pages and projects them. choose_walk
 * first asks ordered_access for a path that yields the ORDER BY order, and otherwise records
 * through streams_in_order whether the planned path already does. RowKeeper trims candidates to
 * the columns needed and charges their size when given a HeldBytes. TopRows uses it to hold no
 * more than offset plus limit rows, while sort_and_page sorts a full set; both leave rows with
 * equal keys in arrival order.
 */
#include "core/relational/query/select.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "core/relational/rows/expr.h"
#include "core/value_bytes.h"

namespace vuqra {

// With no ordering asked for, whatever order the path gives will do. Otherwise only a single
// ascending sort on the primary key counts, and only over a range or full scan.
bool streams_in_order(const TableSchema& schema, const Query& query, const Access& access) {
  if (query.order_by.empty()) return true;
  return query.order_by.size() == 1 && query.order_by[0].order == Order::Asc &&
         query.order_by[0].column == schema.def().primary_key &&
         (std::holds_alternative<Access::PkRange>(access.path) ||
          std::holds_alternative<Access::FullScan>(access.path));
}

namespace {

// `values` (of one kind, each with a sortable key, no two with the same key) in the sort's
// order; nullopt when one has no key.
std::optional<std::vector<PropValue>> sorted_values(const std::vector<PropValue>& values,
                                                    bool desc) {
  // Of one kind with a sortable key, the key order is total_cmp's.
  std::vector<std::pair<std::string, size_t>> by_key;
  by_key.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    std::optional<std::string> bytes = sortable_key(values[i]);
    if (!bytes) return std::nullopt;
    // The position travels with the key so the value can be found again after the sort: values 3,
    // 1, 2 give positions 1, 2, 0 and so 1, 2, 3, or 3, 2, 1 when descending.
    by_key.emplace_back(std::move(*bytes), i);
  }
  std::sort(by_key.begin(), by_key.end());
  if (desc) std::reverse(by_key.begin(), by_key.end());
  std::vector<PropValue> sorted;
  sorted.reserve(values.size());
  for (const auto& entry : by_key) sorted.push_back(values[entry.second]);
  return sorted;
}

}  // namespace

std::optional<OrderedAccess> ordered_access(const TableSchema& schema, const Query& query,
                                            const Access& access) {
  // Both conditions are required: a walk follows one column, so it cannot settle a sort on two.
  if (!query.limit || query.order_by.size() != 1) return std::nullopt;
  const OrderBy& key = query.order_by[0];
  const bool desc = key.order == Order::Desc;
  const bool scans_keys = std::holds_alternative<Access::PkRange>(access.path) ||
                          std::holds_alternative<Access::FullScan>(access.path);
  // Primary keys are distinct, so walking them backwards is the descending sort.
  if (key.column == schema.def().primary_key) {
    if (desc && scans_keys) return OrderedAccess{access, PathOrder::kDescending};
    if (const auto* keys = std::get_if<Access::Keys>(&access.path)) {
      std::optional<std::vector<PropValue>> sorted = sorted_values(keys->values, desc);
      if (!sorted) return std::nullopt;
      // The list is already in the wanted direction, so it is walked forwards even for a
      // descending sort: keys 1, 3, 2 become 3, 2, 1 and are looked up in that order.
      return OrderedAccess{Access{Access::Keys{std::move(*sorted)}}, PathOrder::kAscending};
    }
    // An ascending key scan also ends here; choose_walk then recognises it through
    // streams_in_order.
    return std::nullopt;
  }
  if (!schema.is_indexed(key.column)) return std::nullopt;
  const ColumnSchema* column = schema.column(key.column);
  if (column == nullptr || !is_key_kind(column->kind)) return std::nullopt;
  const PathOrder walk = desc ? PathOrder::kDescending : PathOrder::kAscending;
  if (const auto* index_keys = std::get_if<Access::IndexKeys>(&access.path)) {
    // An index on another column yields rows in that column's order, which says nothing about this
    // sort.
    if (index_keys->column != key.column) return std::nullopt;
    // Every candidate holds one of the values, which are of the column's kind; values are
    // distinct.
    std::optional<std::vector<PropValue>> sorted = sorted_values(index_keys->values, desc);
    if (!sorted) return std::nullopt;
    return OrderedAccess{Access{Access::IndexKeys{index_keys->column, std::move(*sorted)}},
                         PathOrder::kAscending};
  }
  // The candidates of an index path on the column all hold a value of it.
  if (const auto* range = std::get_if<Access::IndexRange>(&access.path)) {
    if (range->column != key.column) return std::nullopt;
    return OrderedAccess{access, walk};
  }
  if (const auto* prefix = std::get_if<Access::IndexPrefix>(&access.path)) {
    if (prefix->column != key.column) return std::nullopt;
    return OrderedAccess{access, walk};
  }
  if (!std::holds_alternative<Access::FullScan>(access.path)) return std::nullopt;
  // The full scan is replaced by an unbounded range over the sort column's index, which visits the
  // rows that have a value in value order.
  Access index{Access::IndexRange{key.column, Unbounded{}, Unbounded{}}};
  // Rows without a value have no index entry: the scan finds those the filter may keep.
  if (!column->nullable || rejects_unvalued(schema, query.filter, key.column)) {
    return OrderedAccess{std::move(index), walk};
  }
  // Rows without a value sort below those with one, so they come first when ascending and last
  // when descending.
  return OrderedAccess{std::move(index), walk, desc ? UnindexedRows::kLast : UnindexedRows::kFirst};
}

// One conjunct that fails for both forms of a missing value is proof enough, since a row must
// satisfy them all. A false result means only that no single conjunct proves it, and the caller
// must then account for the unindexed rows.
bool rejects_unvalued(const TableSchema& schema, std::span<const Expr> filter,
                      std::string_view column) {
  std::vector<const Expr*> conj;
  conjuncts(filter, conj);
  // Two rows that hold nothing but the column, Null or absent: a conjunct naming no other
  // column sees them as it sees every row without a value there.
  Row absent;
  Row null;
  null.values.try_emplace(column);
  std::vector<std::string_view> names;
  for (const Expr* e : conj) {
    names.clear();
    e->columns(names);
    // all_of accepts an empty list, so a conjunct naming no column has to be passed over before
    // that test.
    if (names.empty()) continue;
    // Names are compared whole, so a conjunct on the path meta.x is passed over when the column is
    // meta.
    if (!std::all_of(names.begin(), names.end(),
                     [&](std::string_view name) { return name == column; })) {
      continue;
    }
    if (!e->eval(schema, absent) && !e->eval(schema, null)) return true;
  }
  return false;
}

std::vector<Row> sort_and_page(const TableSchema& schema, const Query& query,
                               std::vector<Row> rows) {
  const size_t n = rows.size();
  const size_t keys = query.order_by.size();
  // Each row's ORDER BY values are resolved once (pointers into `rows`, which stays in place);
  // the sort permutes row positions.
  std::vector<const PropValue*> sort_keys(n * keys);
  for (size_t r = 0; r < n; ++r) {
    for (size_t k = 0; k < keys; ++k) {
      // The table is flat, one run of keys per row: with two keys, the second value of row 3 is at
      // 3 * 2 + 1 = 7.
      sort_keys[r * keys + k] = resolve(schema, rows[r], query.order_by[k].column);
    }
  }
  std::vector<size_t> order(n);
  for (size_t r = 0; r < n; ++r) order[r] = r;
  if (n >= 2 && keys > 0) {
    // The sort is stable, so rows equal on every key keep their incoming order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      for (size_t k = 0; k < keys; ++k) {
        std::strong_ordering o = total_cmp(sort_keys[a * keys + k], sort_keys[b * keys + k]);
        // Comparing 0 with the result swaps less and greater and leaves equal alone, so ties still
        // fall through to the next key.
        if (query.order_by[k].order == Order::Desc) o = 0 <=> o;
        if (o != 0) return o < 0;
      }
      return false;
    });
  }
  // Capping the offset at n keeps skip a valid position and end - skip from going negative: 10
  // rows with offset 8 and limit 5 give skip 8 and end 10, a page of two.
  const uint64_t skip = std::min<uint64_t>(query.offset, n);
  uint64_t end = n;
  if (query.limit) {
    // skip + limit saturates instead of wrapping.
    uint64_t room = std::numeric_limits<uint64_t>::max() - skip;
    end = std::min<uint64_t>(
        n, *query.limit > room ? std::numeric_limits<uint64_t>::max() : skip + *query.limit);
  }
  std::vector<Row> page;
  page.reserve(end - skip);
  // Positions in order are distinct, so no row is moved from twice. The pointers in sort_keys must
  // not be read from here on.
  for (uint64_t i = skip; i < end; ++i) page.push_back(std::move(rows[order[i]]));
  return page;
}

// Roots are listed once, in order of first appearance, and paths without a root are dropped:
// meta.x, n, meta.y give meta, n.
std::vector<std::string> root_columns(const TableSchema& schema,
                                      std::span<const std::string> paths) {
  std::vector<std::string> roots;
  for (const std::string& path : paths) {
    std::optional<std::string_view> root = root_column(schema, path);
    if (!root) continue;
    if (std::find(roots.begin(), roots.end(), *root) == roots.end()) roots.emplace_back(*root);
  }
  return roots;
}

void project(const Query& query, std::vector<Row>& rows) {
  if (!query.columns) return;
  for (Row& row : rows) project_row(query, row);
}

// Only entries of row.values are removed; the row's other members stay whatever the projection
// says. Must run after any sort that reads an unprojected column.
void project_row(const Query& query, Row& row) {
  if (!query.columns) return;
  const std::vector<std::string>& keep = *query.columns;
  erase_if(row.values, [&](const auto& entry) {
    return std::find(keep.begin(), keep.end(), entry.first) == keep.end();
  });
}

namespace select_detail {

Walk choose_walk(const TableSchema& schema, const Query& query, Access planned) {
  Walk walk;
  if (std::optional<OrderedAccess> ordered = ordered_access(schema, query, planned)) {
    walk.access = std::move(ordered->access);
    walk.order = ordered->order;
    walk.unindexed = ordered->unindexed;
    walk.in_order = true;
    return walk;
  }
  // Key lookups otherwise read their rows whole: select_in keeps them.
  walk.in_order = !std::holds_alternative<Access::Keys>(planned.path) &&
                  streams_in_order(schema, query, planned);
  // Moved last, because both order tests above still read the planned path.
  walk.access = std::move(planned);
  return walk;
}

// A reservation hint, not a bound to rely on: 0 also stands for an unknown maximum. At most 100
// rows with offset 30 and limit 50 gives min(70, 50) = 50, then the cap applies.
size_t expected_rows(const Query& query, const Access& access) {
  std::optional<uint64_t> most = max_rows(access);
  if (!most) return 0;
  uint64_t expect = *most > query.offset ? *most - query.offset : 0;
  if (query.limit) expect = std::min(expect, *query.limit);
  return static_cast<size_t>(std::min(expect, kMaxReservedRows));
}

// Pages rows that are already in order, in place. The limit is applied after the skipped rows are
// gone, and resize is reached only when it shrinks the vector.
void page(std::vector<Row>& rows, uint64_t offset, std::optional<uint64_t> limit) {
  const size_t skip = static_cast<size_t>(std::min<uint64_t>(offset, rows.size()));
  rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(skip));
  if (limit && *limit < rows.size()) rows.resize(static_cast<size_t>(*limit));
}

RowKeeper::RowKeeper(const TableSchema& schema, const Query& query, HeldBytes* held)
    : trims_(query.columns.has_value()), held_(held) {
  if (!trims_) return;
  kept_.assign(query.columns->begin(), query.columns->end());
  // Sort columns are kept even when not projected, since sorting reads them from the kept rows:
  // projecting n with ORDER BY meta.x keeps n and meta. Repeats do no harm, as the list only
  // serves membership tests.
  for (const OrderBy& o : query.order_by) {
    if (std::optional<std::string_view> root = root_column(schema, o.column)) {
      kept_.push_back(*root);
    }
  }
}

// The views point into the query's own strings, so the query must outlive the result.
std::vector<std::string_view> RowKeeper::projected(const Query& query) {
  if (!query.columns) return {};
  return {query.columns->begin(), query.columns->end()};
}

Result<Row> RowKeeper::keep(Candidate& candidate, size_t extra, size_t& charged) {
  Row row;
  if (trims_ && candidate.record() != nullptr) {
    // The reader read the columns kept; the walk checks the rest of the record after the visit.
    row = candidate.row();
  } else {
    VUQ_ASSIGN_OR_RETURN(row, candidate.take());
  }
  if (trims_) {
    erase_if(row.values, [&](const auto& entry) {
      return std::find(kept_.begin(), kept_.end(), entry.first) == kept_.end();
    });
  }
  // Stays 0 when nothing is accounted for or the charge is refused, so charged holds just what
  // let_go has to give back. The size is measured after trimming and so covers only the columns
  // kept.
  charged = 0;
  if (held_ != nullptr) {
    const size_t bytes = approx_row_bytes(row) + extra;
    VUQ_TRY(held_->charge(bytes));
    charged = bytes;
  }
  return row;
}

Status RowKeeper::keep_into(Candidate& candidate, std::vector<Row>& rows) {
  // With nothing to trim or charge, the candidate puts its row straight into the vector.
  if (!trims_ && held_ == nullptr) return candidate.take_into(rows);
  size_t charged = 0;
  VUQ_ASSIGN_OR_RETURN(Row row, keep(candidate, sizeof(Row), charged));
  rows.push_back(std::move(row));
  return ok_status();
}

// The query must have a limit, which is read unchecked, and the schema, query and keeper must
// outlive this object. Offset 20 with limit 10 holds 30 rows, as the skipped ones are known only
// at the end; the sum saturates.
TopRows::TopRows(const TableSchema& schema, const Query& query, RowKeeper& keeper)
    : schema_(&schema), query_(&query), keeper_(&keeper) {
  const uint64_t room = std::numeric_limits<uint64_t>::max() - query.offset;
  keep_ = *query.limit > room ? std::numeric_limits<uint64_t>::max() : query.offset + *query.limit;
}

bool TopRows::before(const Entry& a, const Entry& b) const {
  for (size_t k = 0; k < a.keys.size(); ++k) {
    const PropValue* ka = a.keys[k] ? &*a.keys[k] : nullptr;
    const PropValue* kb = b.keys[k] ? &*b.keys[k] : nullptr;
    std::strong_ordering o = total_cmp(ka, kb);
    if (query_->order_by[k].order == Order::Desc) o = 0 <=> o;
    if (o != 0) return o < 0;
  }
  // Arrival numbers are distinct, so no two entries tie and the result matches a stable sort.
  return a.arrival < b.arrival;
}

// The heap is ordered by before, so its front is the held row that sorts last. Holding two rows in
// ascending order, values 5, 3, 4 first hold 5 and 3; then 4 sorts before 5 and replaces it.
Status TopRows::offer(Candidate& candidate) {
  const uint64_t arrival = arrivals_++;
  // Without this return, a keep of zero would equal the empty heap's size and front() would be
  // read on an empty heap.
  if (keep_ == 0) return ok_status();
  Entry entry;
  entry.arrival = arrival;
  entry.keys.reserve(query_->order_by.size());
  size_t key_bytes = sizeof(Entry);
  for (const OrderBy& o : query_->order_by) {
    const PropValue* v = resolve(*schema_, candidate.row(), o.column);
    // Keys are copied into the entry, so later comparisons need neither the candidate nor the
    // columns trimmed from its row.
    entry.keys.push_back(v != nullptr ? std::optional<PropValue>(*v) : std::nullopt);
    key_bytes += sizeof(std::optional<PropValue>) - sizeof(PropValue) +
                 (v != nullptr ? approx_value_bytes(*v) : sizeof(PropValue));
  }
  auto cmp = [this](const Entry& a, const Entry& b) { return before(a, b); };
  if (heap_.size() == keep_) {
    // A later arrival with equal keys sorts after every held row, so it only enters when it
    // sorts strictly before the greatest one held.
    if (!before(entry, heap_.front())) return ok_status();
    std::pop_heap(heap_.begin(), heap_.end(), cmp);
    // The evicted row's charge is returned before the new row is charged, so the budget need not
    // cover both at once.
    keeper_->let_go(heap_.back().charged);
    heap_.pop_back();
  }
  // Reached only by candidates that enter the heap; those turned away are neither taken nor
  // charged.
  VUQ_ASSIGN_OR_RETURN(entry.row, keeper_->keep(candidate, key_bytes, entry.charged));
  heap_.push_back(std::move(entry));
  std::push_heap(heap_.begin(), heap_.end(), cmp);
  return ok_status();
}

// Consumes the heap: sort_heap leaves it in query order, and the rows after the offset are moved
// out. The limit needs no test here, as no more than offset plus limit rows were ever held.
std::vector<Row> TopRows::page() && {
  std::sort_heap(heap_.begin(), heap_.end(),
                 [this](const Entry& a, const Entry& b) { return before(a, b); });
  std::vector<Row> out;
  for (size_t i = static_cast<size_t>(std::min<uint64_t>(query_->offset, heap_.size()));
       i < heap_.size(); ++i) {
    out.push_back(std::move(heap_[i].row));
  }
  return out;
}

}  // namespace select_detail

}  // namespace vuqra
