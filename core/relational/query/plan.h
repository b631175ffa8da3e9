// The access-path planner: chooses how the rows a filter may match are found (key lookups, index
// lookups, key or index ranges, or a full scan), reads the candidates and keeps those that match.
// The path only narrows the read: every candidate is tested against the whole filter.
// Thread-safety: plan is pure; the streams run on the thread that holds their transaction.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/relational/db/read.h"
#include "core/relational/query/bound_filter.h"
#include "core/relational/query/query.h"
#include "core/relational/rows/expr.h"
#include "core/relational/rows/row.h"
#include "core/relational/rows/row_codec.h"
#include "core/relational/rows/row_reader.h"
#include "core/relational/schema/key_bounds.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/sortable_key.h"
#include "core/storage.h"

namespace vuqra {

// How a query reads its table. Values and bounds are of the column's declared kind and have a
// sortable key; the value lists hold no two values with the same key.
struct Access {
  struct Keys {
    std::vector<PropValue> values;  // primary keys, read in this order
    friend bool operator==(const Keys&, const Keys&) = default;
  };
  struct IndexKeys {
    std::string column;
    std::vector<PropValue> values;
    friend bool operator==(const IndexKeys&, const IndexKeys&) = default;
  };
  struct PkRange {
    ValueBound lower;
    ValueBound upper;
    friend bool operator==(const PkRange&, const PkRange&) = default;
  };
  struct IndexPrefix {
    std::string column;  // an indexed Str column
    std::string prefix;
    friend bool operator==(const IndexPrefix&, const IndexPrefix&) = default;
  };
  struct IndexRange {
    std::string column;
    ValueBound lower;
    ValueBound upper;
    friend bool operator==(const IndexRange&, const IndexRange&) = default;
  };
  struct FullScan {
    friend bool operator==(const FullScan&, const FullScan&) = default;
  };
  // The variants in their fixed order of preference.
  using Path = std::variant<Keys, IndexKeys, PkRange, IndexPrefix, IndexRange, FullScan>;

  Path path;

  // A one-line description for diagnostics and test output, such as "Keys [Int(3), Int(1)]".
  std::string debug() const;

  friend bool operator==(const Access&, const Access&) = default;
};

// Appends the conjuncts of `filter` to `out`: And children at any depth, every other expression
// as one conjunct, in left-to-right order. The pointers borrow from `filter`.
void conjuncts(std::span<const Expr> filter, std::vector<const Expr*>& out);

// The bounds that the Lt/Le/Gt/Ge comparisons among `conjuncts` put on `column`, counting only
// values of `kind` with a sortable key; nullopt when none does.
std::optional<std::pair<ValueBound, ValueBound>> range_bounds(
    std::span<const Expr* const> conjuncts, std::string_view column, ColumnKind kind);

// The tighter of two bounds on one side: the greater lower or the lesser upper limit, Excluded
// winning over Included at an equal value.
ValueBound tighter(ValueBound current, ValueBound next, bool is_lower);

// The values in first-occurrence order, without repeated sortable keys; values without a key are
// dropped.
std::vector<PropValue> dedup_values(std::span<const PropValue> values);

// The first applicable path, in this order: primary-key lookups, index lookups, primary-key
// range, index prefix, index range, full scan. Reads nothing, never fails.
Access plan(const TableSchema& schema, std::span<const Expr> filter);

// The candidate rows of an access path, in the path's order. Key and index paths read every row
// up front and never yield an error; PkRange and FullScan read and decode one row per pull, in
// ascending primary-key order, and yield scan or decoding errors as items. The stream borrows
// its transaction and must be released before it.
template <StorageReadTx Tx>
class CandidateStream {
 public:
  // The next candidate, or nullopt at the end.
  std::optional<Result<Row>> next();

 private:
  using Cursor = decltype(std::declval<Tx&>().scan(std::string_view(), std::declval<const Bound&>(),
                                                   std::declval<const Bound&>()));

  explicit CandidateStream(std::vector<Row> rows) : rows_(std::move(rows)) {}
  CandidateStream(Cursor cursor, ColumnKind pk_kind)
      : cursor_(std::move(cursor)), pk_kind_(pk_kind) {}

  template <StorageReadTx T>
  friend Result<CandidateStream<T>> candidates(T& tx, const TableSchema& schema, Access access);

  std::vector<Row> rows_;  // eager paths
  size_t next_row_ = 0;
  std::optional<Cursor> cursor_;  // lazy paths
  ColumnKind pk_kind_ = ColumnKind::Null;
};

// An upper bound on the rows `access` yields where one follows from the path alone (key
// lookups, an Int primary-key range bounded on both sides), else nullopt. For sizing results.
std::optional<uint64_t> max_rows(const Access& access);

// Runs `access` against the table. Read errors of the eager paths, and errors of converting the
// bounds or starting the scan, are returned here.
template <StorageReadTx Tx>
Result<CandidateStream<Tx>> candidates(Tx& tx, const TableSchema& schema, Access access);

// Whether `access` reads every candidate before the first is used: key and index lookups.
bool reads_up_front(const Access& access);

// The candidates of a path that reads_up_front, in the path's order, with the errors candidates()
// gives for it.
template <StorageReadTx Tx>
Result<std::vector<Row>> read_up_front(Tx& tx, const TableSchema& schema, const Access& access);

// The candidates of the planned path that satisfy the whole filter, errors passed on as items.
// Borrows the transaction, the schema and the query.
template <StorageReadTx Tx>
class MatchingRows {
 public:
  MatchingRows(CandidateStream<Tx> stream, const TableSchema& schema, const Query& query)
      : stream_(std::move(stream)), schema_(&schema), query_(&query) {}

  std::optional<Result<Row>> next() {
    while (std::optional<Result<Row>> item = stream_.next()) {
      if (!item->ok() || query_->matches(*schema_, **item)) return item;
    }
    return std::nullopt;
  }

 private:
  CandidateStream<Tx> stream_;
  const TableSchema* schema_;
  const Query* query_;
};

// plan, then candidates, then the filter.
template <StorageReadTx Tx>
Result<MatchingRows<Tx>> matching_rows(Tx& tx, const TableSchema& schema, const Query& query);

// One candidate as for_each_candidate hands it to its visitor, valid for that call only.
class Candidate {
 public:
  Candidate(Row& full) : row_(&full), full_(&full) {}  // NOLINT: a row read whole
  // `checked`: whether the record passed the reader's checks; a record that did not is checked
  // by take(), or by the caller after the visit.
  Candidate(const RowReader& reader, std::string_view record, bool checked = true)
      : row_(&reader.row()), reader_(&reader), record_(record), checked_(checked) {}

  // The key and at least the columns the reader was asked for (every column on the eager paths).
  const Row& row() const { return *row_; }
  // Whether it satisfies the query's filter: through `bound` for a row read in place, by name
  // for a row read whole.
  bool matches(const TableSchema& schema, const Query& query, const BoundFilter& bound) const {
    return full_ != nullptr ? query.matches(schema, *full_) : bound.matches_loaded();
  }
  // The whole row, for a row that is returned.
  Result<Row> take() {
    if (full_ != nullptr) return std::move(*full_);
    // The whole decode makes every check of the record and fails with the same error.
    checked_ = true;
    return reader_->materialize(record_);
  }
  // take(), appending the row to `rows` in place rather than moving it there.
  Status take_into(std::vector<Row>& rows) {
    if (full_ != nullptr) {
      rows.push_back(std::move(*full_));
      return ok_status();
    }
    checked_ = true;
    VUQ_ASSIGN_OR_RETURN(ColumnMap values, decode_row(record_));
    rows.push_back(Row{row_->pk, std::move(values)});
    return ok_status();
  }
  // The key and the columns `projector` was asked for, the record read by `projector` with its
  // checks and errors (every column, for a row read whole); valid until the next load.
  Result<const Row*> read_with(RowReader& projector) {
    if (full_ != nullptr) return full_;
    checked_ = true;
    VUQ_TRY(projector.load_record(row_->pk, record_));
    return &projector.row();
  }
  bool checked() const { return checked_; }
  // The stored record of a row read in place (nullptr for a row read whole), for a caller that
  // reads it itself; valid for the visit only. A caller that found it intact with every check a
  // whole decode makes says so with mark_checked().
  const std::string_view* record() const { return full_ != nullptr ? nullptr : &record_; }
  void mark_checked() { checked_ = true; }

 private:
  const Row* row_;
  Row* full_ = nullptr;
  const RowReader* reader_ = nullptr;
  std::string_view record_;
  bool checked_ = true;
};

// The direction for_each_candidate walks a scanning path: PkRange and FullScan by primary key,
// IndexRange and IndexPrefix by value (the entries of one value always in ascending primary-key
// order).
enum class PathOrder { kAscending, kDescending };

// What a walk's `more()` gives when it takes every candidate.
inline constexpr uint64_t kEveryCandidate = std::numeric_limits<uint64_t>::max();

// The candidates of `access` in the path's order, as candidates() gives them and with the same
// errors, but the scanning paths (PkRange, FullScan) read each row in place through `reader`
// and decode only what it was asked for, and the index paths (IndexKeys, IndexPrefix,
// IndexRange) read their rows a few at a time as they are taken. Before each candidate `more()`
// gives how many more candidates the walk may still take, at least (0 stops it; read-ahead is
// sized by it); `visit(Candidate&)` gives false to stop, or an error that ends the walk. A walk
// that stops reports no error of what it did not reach (Keys reads each key as it is reached).
// With kDescending, PkRange and FullScan yield descending primary keys, and IndexRange and
// IndexPrefix descending values, each value's entries still in ascending primary-key order
// (other paths ignore it).
template <StorageReadTx Tx, typename More, typename Visit>
Status for_each_candidate(Tx& tx, const TableSchema& schema, Access access, RowReader& reader,
                          More&& more, Visit&& visit, PathOrder order = PathOrder::kAscending);

// The names the filter and ORDER BY mention, then `extra`: what a RowReader for the query needs
// (views into `query` and `extra`).
std::vector<std::string_view> query_columns(const Query& query,
                                            std::span<const std::string_view> extra = {});

// ---- Implementation ------------------------------------------------------------------------

template <StorageReadTx Tx>
std::optional<Result<Row>> CandidateStream<Tx>::next() {
  if (!cursor_) {
    if (next_row_ == rows_.size()) return std::nullopt;
    return Result<Row>(std::move(rows_[next_row_++]));
  }
  // decode_base_rows: one stored pair decoded per pull, the key first.
  std::optional<ScanItem> item = cursor_->next();
  if (!item) return std::nullopt;
  if (!item->ok()) return Result<Row>(std::move(*item).error());
  Result<PropValue> pk = decode_sortable(pk_kind_, (*item)->key);
  if (!pk.ok()) return Result<Row>(std::move(pk).error());
  Result<ColumnMap> values = decode_row((*item)->value);
  if (!values.ok()) return Result<Row>(std::move(values).error());
  return Result<Row>(Row{std::move(pk).value(), std::move(values).value()});
}

template <StorageReadTx Tx>
Result<std::vector<Row>> read_up_front(Tx& tx, const TableSchema& schema, const Access& access) {
  if (const auto* keys = std::get_if<Access::Keys>(&access.path)) {
    std::vector<Row> rows;
    rows.reserve(keys->values.size());
    for (const PropValue& pk : keys->values) {
      VUQ_ASSIGN_OR_RETURN(std::optional<Row> row, get_in(tx, schema, pk));
      if (row) rows.push_back(std::move(*row));
    }
    return rows;
  }
  if (const auto* index_keys = std::get_if<Access::IndexKeys>(&access.path)) {
    std::vector<Row> rows;
    for (const PropValue& value : index_keys->values) {
      VUQ_ASSIGN_OR_RETURN(std::vector<Row> found,
                           index_lookup_eq_in(tx, schema, index_keys->column, value));
      if (rows.empty()) {
        rows = std::move(found);
      } else {
        rows.insert(rows.end(), std::make_move_iterator(found.begin()),
                    std::make_move_iterator(found.end()));
      }
    }
    return rows;
  }
  if (const auto* prefix = std::get_if<Access::IndexPrefix>(&access.path)) {
    return index_lookup_prefix_in(tx, schema, prefix->column, prefix->prefix);
  }
  const auto& index_range = std::get<Access::IndexRange>(access.path);
  return index_lookup_range_in(tx, schema, index_range.column, index_range.lower,
                               index_range.upper);
}

template <StorageReadTx Tx>
Result<CandidateStream<Tx>> candidates(Tx& tx, const TableSchema& schema, Access access) {
  if (reads_up_front(access)) {
    VUQ_ASSIGN_OR_RETURN(std::vector<Row> rows, read_up_front(tx, schema, access));
    return CandidateStream<Tx>(std::move(rows));
  }
  const ValueBound kUnbounded = Unbounded{};
  const auto* range = std::get_if<Access::PkRange>(&access.path);
  VUQ_ASSIGN_OR_RETURN(Bound lower_key, lower_bound_bytes(range ? range->lower : kUnbounded));
  VUQ_ASSIGN_OR_RETURN(Bound upper_key, upper_bound_bytes(range ? range->upper : kUnbounded));
  return CandidateStream<Tx>(tx.scan(schema.tree_name(), lower_key, upper_key),
                             schema.primary_key_column().kind);
}

namespace plan_detail {

// Whether `key` is the sortable key of `value` (sortable_encode succeeds and gives it), without
// building the key for Int, Timestamp and Str values; `scratch` holds it for the other kinds.
inline bool has_sortable_key(const PropValue& value, std::string_view key, std::string& scratch) {
  if (const int64_t* i = value.as_int()) {
    return key.size() == kSortableIntBytes && sortable_int(key) == *i;
  }
  if (const Timestamp* t = value.as_timestamp()) {
    return key.size() == kSortableIntBytes && sortable_int(key) == t->micros;
  }
  if (const std::string* s = value.as_str()) {
    // A text holding the terminator has no key.
    return key.size() == s->size() + 1 && key.back() == kSortableStrTerminator &&
           key.compare(0, s->size(), *s) == 0 &&
           s->find(kSortableStrTerminator) == std::string::npos;
  }
  Result<std::string> encoded = sortable_encode(value);
  if (!encoded.ok()) return false;
  scratch = std::move(encoded).value();
  return scratch == key;
}

// for_each_index_row with the rows read in place: each live entry's record is loaded by
// `reader` (which reads the index column at `slot`) and handed to visit(Candidate&) while the
// engine lends it, so no row is decoded whole unless the visitor takes it. An entry is live when
// the loaded value of the column still gives it. Visits, stops and errors come in the order
// for_each_index_row gives them: the rows before a damaged record or entry, then its error.
template <StorageReadTx Tx, StorageCursor Cursor, typename Want, typename Visit>
Status for_each_index_record(Tx& tx, const TableSchema& schema, const ColumnSchema& column,
                             Cursor entries, RowReader& reader, size_t slot, Want&& want,
                             Visit&& visit) {
  const ColumnKind pk_kind = schema.primary_key_column().kind;
  read_detail::EntryBatch batch;
  std::array<std::string_view, read_detail::EntryBatch::kCapacity> row_keys;
  std::array<PropValue, read_detail::EntryBatch::kCapacity> pks;
  std::string value_key;
  // Reads the batch's records and visits the live ones; false once the visitor has stopped.
  auto flush = [&]() -> Result<bool> {
    const std::span<const std::string_view> keys = batch.keys();
    std::optional<VuqError> failed;
    size_t n = 0;
    for (; n < keys.size(); ++n) {
      Result<size_t> value_bytes = index_key_value_bytes(column.kind, keys[n]);
      Result<PropValue> pk = value_bytes.ok()
                                 ? decode_sortable(pk_kind, keys[n].substr(*value_bytes))
                                 : Result<PropValue>(value_bytes.error());
      if (!pk.ok()) {
        failed = std::move(pk).error();
        break;
      }
      row_keys[n] = keys[n].substr(*value_bytes);
      pks[n] = std::move(pk).value();
    }
    std::optional<VuqError> damaged;
    std::optional<VuqError> visit_failed;
    bool stopped = false;
    const Status read = visit_points(
        tx, schema.tree_name(), std::span(row_keys).first(n),
        [&](size_t i, std::string_view record) {
          if (stopped || damaged || visit_failed) return;
          if (Status loaded = reader.load_record(pks[i], record); !loaded.ok()) {
            damaged = std::move(loaded).error();
            return;
          }
          const PropValue* current = reader.value(slot);
          if (current == nullptr || current->is_null()) return;
          if (!has_sortable_key(*current, keys[i].substr(0, keys[i].size() - row_keys[i].size()),
                                value_key)) {
            return;
          }
          Candidate candidate(reader, record);
          Result<bool> go_on = visit(candidate);
          if (!go_on.ok()) {
            visit_failed = std::move(go_on).error();
          } else if (!*go_on) {
            stopped = true;
          }
        });
    batch.clear();
    if (visit_failed) return std::move(*visit_failed);
    if (stopped) return false;
    VUQ_TRY(read);
    if (damaged) return std::move(*damaged);
    if (failed) return std::move(*failed);
    return true;
  };
  return read_detail::feed_entry_batches(entries, batch, want, flush);
}

// The entries of an index range by descending value, each value's entries in ascending primary
// key order as the stable sort keeps its ties: a backward step finds the greatest value left,
// whose entries are then read forwards from its first; the next backward step starts below it.
// `walk(cursor)` walks the entries a scan of the index lends, as for_each_index_row does;
// `stopped` tells when its visitor has stopped.
template <StorageReadTx Tx, typename Want, typename WalkEntries>
Status for_each_index_row_descending(Tx& tx, const TableSchema& schema, std::string_view column,
                                     const Bound& lower, Bound upper, Want& want,
                                     WalkEntries& walk, const bool& stopped) {
  VUQ_ASSIGN_OR_RETURN(const ColumnSchema* col, read_detail::require_column(schema, column));
  const std::string_view tree = index_table(schema, column);
  std::string value;
  while (!stopped && want() > 0) {
    {
      auto back = scan_descending(tx, tree, lower, upper);
      std::optional<ScanItem> entry = back.next();
      if (!entry) return ok_status();
      if (!entry->ok()) return std::move(*entry).error();
      VUQ_ASSIGN_OR_RETURN(size_t value_bytes, index_key_value_bytes(col->kind, (*entry)->key));
      value.assign((*entry)->key.substr(0, value_bytes));
    }
    // Every entry of the value starts with its bytes; the lower bound may cut into them.
    const Bound first = admits_as_lower(lower, value) ? Bound(Included{value}) : lower;
    VUQ_TRY(walk(tx.scan(tree, first, upper)));
    // Entries of lesser values sort below the value's bytes, which no entry equals.
    upper = Excluded{value};
  }
  return ok_status();
}

// The path's index column.
inline const std::string& index_column(const Access& access) {
  if (const auto* index_keys = std::get_if<Access::IndexKeys>(&access.path)) {
    return index_keys->column;
  }
  if (const auto* prefix = std::get_if<Access::IndexPrefix>(&access.path)) return prefix->column;
  return std::get<Access::IndexRange>(access.path).column;
}

// for_each_candidate over an index path: the entries of each value (IndexKeys, in list order),
// of the prefix or of the range, their rows read as the walk takes them. Where `reader` reads the
// index column (a declared column other than the key), the rows are read in place through it;
// otherwise each is decoded whole.
template <StorageReadTx Tx, typename More, typename Visit>
Status for_each_index_candidate(Tx& tx, const TableSchema& schema, const Access& access,
                                RowReader& reader, More& more, Visit& visit, PathOrder order) {
  const std::string& column = index_column(access);
  bool stopped = false;
  auto visit_one = [&](Candidate& candidate) -> Result<bool> {
    VUQ_ASSIGN_OR_RETURN(bool go_on, visit(candidate));
    stopped = !go_on || more() == 0;
    return !stopped;
  };
  auto take = [&](Row& row) -> Result<bool> {
    Candidate candidate(row);
    return visit_one(candidate);
  };
  auto want = [&]() -> uint64_t { return more(); };
  const ColumnSchema* declared = schema.column(column);
  const std::optional<size_t> slot =
      declared != nullptr && column != schema.def().primary_key ? reader.slot(column)
                                                                : std::nullopt;
  auto walk = [&]<StorageCursor Cursor>(Cursor cursor) -> Status {
    if (slot) {
      return for_each_index_record(tx, schema, *declared, std::move(cursor), reader, *slot, want,
                                   visit_one);
    }
    return for_each_index_row(tx, schema, column, std::move(cursor), want, take);
  };
  if (const auto* index_keys = std::get_if<Access::IndexKeys>(&access.path)) {
    if (more() == 0) return ok_status();
    const std::string_view tree = index_table(schema, index_keys->column);
    for (const PropValue& value : index_keys->values) {
      VUQ_ASSIGN_OR_RETURN(auto bounds, value_entry_bounds(value));
      VUQ_TRY(walk(tx.scan(tree, bounds.first, bounds.second)));
      if (stopped) break;
    }
    return ok_status();
  }
  if (const auto* prefix = std::get_if<Access::IndexPrefix>(&access.path)) {
    auto [lower_key, upper_key] = sortable_str_prefix_bounds(prefix->prefix);
    if (more() == 0) return ok_status();
    if (order == PathOrder::kDescending) {
      return for_each_index_row_descending(tx, schema, prefix->column, lower_key,
                                           std::move(upper_key), want, walk, stopped);
    }
    return walk(tx.scan(index_table(schema, prefix->column), lower_key, upper_key));
  }
  const auto& range = std::get<Access::IndexRange>(access.path);
  VUQ_ASSIGN_OR_RETURN(Bound lower_key, lower_bound_bytes(range.lower));
  VUQ_ASSIGN_OR_RETURN(Bound upper_key, upper_bound_bytes(range.upper));
  if (more() == 0) return ok_status();
  if (order == PathOrder::kDescending) {
    return for_each_index_row_descending(tx, schema, range.column, lower_key, std::move(upper_key),
                                         want, walk, stopped);
  }
  return walk(tx.scan(index_table(schema, range.column), lower_key, upper_key));
}

// for_each_candidate over a table scan between two key bounds, `cursor` lending its pairs (in
// runs where it can, no more at a time than the walk may still take).
template <StorageCursor Cursor, typename More, typename Visit>
Status for_each_scanned_row(Cursor cursor, RowReader& reader, More& more, Visit& visit) {
  constexpr size_t kRun = 64;
  std::array<KeyValueView, kRun> pairs;
  const bool key_only = reader.key_only();
  while (true) {
    const uint64_t wanted = more();
    if (wanted == 0) break;
    VUQ_ASSIGN_OR_RETURN(
        const size_t n,
        take_pairs(cursor, std::span(pairs).first(std::min<uint64_t>(kRun, wanted))));
    if (n == 0) break;
    for (size_t i = 0; i < n; ++i) {
      if (i > 0 && more() == 0) return ok_status();
      const KeyValueView& pair = pairs[i];
      // A key-only reader defers the record's check: a returned row's whole decode makes it.
      bool checked = true;
      if (key_only && reader.try_load_key(pair.key)) {
        checked = false;
      } else if (!reader.try_load(pair.key, pair.value)) {
        VUQ_TRY(reader.load(pair.key, pair.value));
      }
      Candidate candidate(reader, pair.value, checked);
      Result<bool> go_on = visit(candidate);
      // The record's error comes first, as when it was checked before the visit.
      if (!candidate.checked()) VUQ_TRY(reader.check(pair.value));
      if (!go_on.ok()) return std::move(go_on).error();
      if (!*go_on) return ok_status();
    }
  }
  return ok_status();
}

}  // namespace plan_detail

template <StorageReadTx Tx, typename More, typename Visit>
Status for_each_candidate(Tx& tx, const TableSchema& schema, Access access, RowReader& reader,
                          More&& more, Visit&& visit, PathOrder order) {
  const ValueBound* lower = nullptr;
  const ValueBound* upper = nullptr;
  static const ValueBound kUnbounded = Unbounded{};
  if (auto* range = std::get_if<Access::PkRange>(&access.path)) {
    lower = &range->lower;
    upper = &range->upper;
  } else if (std::holds_alternative<Access::FullScan>(access.path)) {
    lower = &kUnbounded;
    upper = &kUnbounded;
  }
  if (lower == nullptr) {
    if (const auto* keys = std::get_if<Access::Keys>(&access.path)) {
      // Each key is read as the walk reaches it, so a walk that stops reads no further.
      for (const PropValue& pk : keys->values) {
        if (more() == 0) break;
        VUQ_ASSIGN_OR_RETURN(std::optional<Row> row, get_in(tx, schema, pk));
        if (!row) continue;
        Candidate candidate(*row);
        VUQ_ASSIGN_OR_RETURN(bool go_on, visit(candidate));
        if (!go_on) break;
      }
      return ok_status();
    }
    return plan_detail::for_each_index_candidate(tx, schema, access, reader, more, visit, order);
  }
  VUQ_ASSIGN_OR_RETURN(Bound lower_key, lower_bound_bytes(*lower));
  VUQ_ASSIGN_OR_RETURN(Bound upper_key, upper_bound_bytes(*upper));
  if (order == PathOrder::kDescending) {
    return plan_detail::for_each_scanned_row(
        scan_descending(tx, schema.tree_name(), lower_key, upper_key), reader, more, visit);
  }
  return plan_detail::for_each_scanned_row(tx.scan(schema.tree_name(), lower_key, upper_key),
                                           reader, more, visit);
}

template <StorageReadTx Tx>
Result<MatchingRows<Tx>> matching_rows(Tx& tx, const TableSchema& schema, const Query& query) {
  VUQ_ASSIGN_OR_RETURN(CandidateStream<Tx> stream,
                       candidates(tx, schema, plan(schema, query.filter)));
  return MatchingRows<Tx>(std::move(stream), schema, query);
}

}  // namespace vuqra
