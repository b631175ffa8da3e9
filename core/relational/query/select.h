// Select and count: run a Query against one table inside one storage transaction of either kind
// (a write transaction sees its own pending writes). Rows stream in access-path order when that
// order is the one asked for; otherwise every match is collected and stably sorted.
// Thread-safety: none of their own; they run on the thread that holds the transaction.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/relational/query/count.h"
#include "core/relational/query/held_bytes.h"
#include "core/relational/query/plan.h"
#include "core/relational/query/query.h"
#include "core/relational/query/unvalued_rows_memo.h"
#include "core/relational/rows/row.h"
#include "core/relational/rows/row_reader.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/sortable_key.h"
#include "core/storage.h"

namespace vuqra {

// The matching rows, filtered, ordered, paged (offset first, then limit) and projected. The
// primary key is always kept. Nothing partial is returned: the first error ends the call. Each
// row kept on the way (to be sorted, for a page, or for the result) is charged to `held` (when
// set) as it is kept, and a page's row let go is given back, so that a select past the bound
// stops before it builds the rest; with a projection only its columns and the ORDER BY keys'
// are kept.
template <StorageReadTx Tx>
Result<std::vector<Row>> select_in(Tx& tx, const TableSchema& schema, const Query& query,
                                   HeldBytes* held = nullptr);

// Looks at a result row's values (nullptr: absent) before the row is built; a failure ends the
// select with it (a caller's bound on the result's size, say).
using AdmitRow = std::function<Status(std::span<const PropValue* const>)>;

// select_in with each result row given as the values of `paths` (column names or dotted paths,
// resolved as `resolve` does, absent as Null), with the same errors, each row shown to `admit`
// (when set) before it is built. Rows that stream in the access path's order go straight from
// the in-place reader into their values, so that only the columns the filter, the ordering and
// `paths` name are decoded. The rows a sort keeps are charged to `held` as select_in charges
// them, and each is let go once its values are built.
template <StorageReadTx Tx>
Result<std::vector<std::vector<PropValue>>> select_values_in(Tx& tx, const TableSchema& schema,
                                                             const Query& query,
                                                             std::span<const std::string> paths,
                                                             const AdmitRow& admit = {},
                                                             HeldBytes* held = nullptr);

// select_in handing the result to the caller as it is found, for a caller that writes each row
// elsewhere: rows that stream in the access path's order go to take(Candidate&) -> Status one
// by one, unprojected, in result order (the row read in place where the path allows, so the
// caller may read its record itself); otherwise take_rows(std::vector<Row>) -> Status gets all
// of select_in's rows at once (those select_in charged to `held`). Results and errors are
// select_in's.
template <StorageReadTx Tx, typename Take, typename TakeRows>
Status select_each_in(Tx& tx, const TableSchema& schema, const Query& query, Take&& take,
                      TakeRows&& take_rows, HeldBytes* held = nullptr);

// The declared columns the column names or dotted paths `paths` start from: the projection a
// query needs to resolve them.
std::vector<std::string> root_columns(const TableSchema& schema,
                                      std::span<const std::string> paths);

// The number of matching rows; offset, limit, ordering and projection do not change it (their
// names are still checked).
template <StorageReadTx Tx>
Result<uint64_t> count_in(Tx& tx, const TableSchema& schema, const Query& query);

// The most result rows select_in reserves room for before reading any.
inline constexpr uint64_t kMaxReservedRows = 4096;

// Whether select_in can take the access path's order as it is: no ordering, or only the primary
// key ascending over a path that yields ascending primary keys (PkRange, FullScan).
bool streams_in_order(const TableSchema& schema, const Query& query, const Access& access);

// The rows an index walk misses: those whose ORDER BY column is Null or absent have no index
// entry. The stable sort puts them first ascending and last descending.
enum class UnindexedRows {
  kNone,   // none can be a result: the column is NOT NULL, or the filter keeps none of them
  kFirst,  // read before the index walk
  kLast,   // read once the index walk runs out
};

// An access path, the direction to walk it, and where the rows it misses go.
struct OrderedAccess {
  Access access;
  PathOrder order = PathOrder::kAscending;
  UnindexedRows unindexed = UnindexedRows::kNone;
};

// An access path (and its direction) whose candidates come in the order of the stable ORDER BY
// sort of what `access` yields, where one is known and cheap, for a query with one ORDER BY key
// and a LIMIT (so select_in streams it and stops at offset + limit); else nullopt. The primary
// key descending is a PkRange or FullScan walked backwards (ascending needs nothing:
// streams_in_order); either way, Keys reads its keys in the sort's order. An indexed key: an
// IndexRange or IndexPrefix on that column is walked in the sort's direction (entries in (value,
// primary key) order, as the stable sort of the path gives its ties; descending, by falling
// value with each value's entries still in primary-key order), and IndexKeys on that column
// reads its values in the sort's order (the rows of one value in primary-key order, as the
// lookup gives them). A FullScan is walked through the column's index the same way; its rows
// without an entry (Null or absent there: a FullScan's ties are in key order too) are read by a
// scan of the table before or after it, unless the column is NOT NULL or a conjunct of the filter
// that names only that column holds for no Null or absent value.
std::optional<OrderedAccess> ordered_access(const TableSchema& schema, const Query& query,
                                            const Access& access);

// Whether some conjunct of `filter` names only `column` (a declared column other than the
// primary key) and is false on every row whose `column` is Null or absent.
bool rejects_unvalued(const TableSchema& schema, std::span<const Expr> filter,
                      std::string_view column);

// The rows at positions [offset, offset + limit) of the stable ORDER BY sort of `rows` (by
// total_cmp of each key's resolved value, absent ranking with Null), moved out of `rows`.
std::vector<Row> sort_and_page(const TableSchema& schema, const Query& query,
                               std::vector<Row> rows);

// Removes from each row every column the query's projection does not list.
void project(const Query& query, std::vector<Row>& rows);
void project_row(const Query& query, Row& row);

namespace select_detail {

// Takes the rows a select keeps: whole, or, for a query with a projection, only the columns it
// lists and those its ORDER BY keys start from (what the reader read in place, or what is left
// of a row read whole), so that a sort holds no more than its result needs. Each kept row is
// charged to the budget (when there is one) before the next is read.
class RowKeeper {
 public:
  RowKeeper(const TableSchema& schema, const Query& query, HeldBytes* held);
  // The names a select's reader reads besides the query's: the projection's.
  static std::vector<std::string_view> projected(const Query& query);

  // The candidate's row as kept, with `extra` bytes held beside it charged too; `charged` gets
  // the bytes added.
  Result<Row> keep(Candidate& candidate, size_t extra, size_t& charged);
  // keep(), appending the row to `rows`.
  Status keep_into(Candidate& candidate, std::vector<Row>& rows);
  // Gives back bytes keep() charged.
  void let_go(size_t charged) {
    if (held_ != nullptr) held_->release(charged);
  }

 private:
  std::vector<std::string_view> kept_;  // the columns kept, with trims_
  bool trims_ = false;
  HeldBytes* held_;
};

// The rows at positions [offset, offset + limit) of the stable ORDER BY sort, kept while the
// matches stream in: a bounded heap of the first offset + limit rows by (sort keys, arrival),
// so ties keep access-path order and the page is the one sort_and_page gives. A row is decoded
// (as `keeper` keeps it) only when it enters the heap, and let go when it leaves.
class TopRows {
 public:
  TopRows(const TableSchema& schema, const Query& query, RowKeeper& keeper);
  Status offer(Candidate& candidate);
  std::vector<Row> page() &&;

 private:
  struct Entry {
    std::vector<std::optional<PropValue>> keys;  // nullopt: absent
    uint64_t arrival = 0;
    Row row;
    size_t charged = 0;  // what the keeper charged for the entry
  };
  // Whether `a` sorts before `b`.
  bool before(const Entry& a, const Entry& b) const;

  const TableSchema* schema_;
  const Query* query_;
  RowKeeper* keeper_;
  uint64_t keep_;  // offset + limit, saturated
  uint64_t arrivals_ = 0;
  std::vector<Entry> heap_;  // a max-heap by `before`
};

// Keeps the rows at positions [offset, offset + limit) of `rows`.
void page(std::vector<Row>& rows, uint64_t offset, std::optional<uint64_t> limit);

// How a select walks its table: the planned path, or one that gives the ORDER BY sort's order.
struct Walk {
  Access access;
  PathOrder order = PathOrder::kAscending;
  UnindexedRows unindexed = UnindexedRows::kNone;
  bool in_order = false;  // candidates come in the result's order: they stream
};
Walk choose_walk(const TableSchema& schema, const Query& query, Access planned);

// The rows the walk will keep at most, for sizing a result up front.
size_t expected_rows(const Query& query, const Access& access);

// Whether `row` holds no value (Null or absent) in `column`: then no index entry names it.
inline bool lacks_value(const TableSchema& schema, const Row& row, std::string_view column) {
  const PropValue* value = resolve(schema, row, column);
  return value == nullptr || value->is_null();
}

// Visits through visit(Candidate&) -> Result<bool>, in ascending key order while more() > 0, the
// rows whose `column` holds no value: those `known` lists are read by key, then the table is
// scanned past the last row it read (by its stored key, so a scan that stopped on the greatest
// key of its kind resumes past it), adding what the scan reads to `known` (up to
// UnvaluedRowsMemo::kMaxKeys keys).
template <StorageReadTx Tx, typename More, typename Visit>
Status walk_unvalued_rows(Tx& tx, const TableSchema& schema, std::string_view column,
                          RowReader& reader, More& more, Visit& visit, UnvaluedRows& known) {
  auto unvalued = [&](const Row& row) { return lacks_value(schema, row, column); };
  for (const std::string& key : known.keys) {
    if (more() == 0) return ok_status();
    std::optional<VuqError> failed;
    bool go_on = true;
    VUQ_TRY(visit_point(tx, schema.tree_name(), key, [&](std::string_view record) {
      if (Status loaded = reader.load(key, record); !loaded.ok()) {
        failed = std::move(loaded).error();
        return;
      }
      Candidate candidate(reader, record);
      // The row is still without a value at the version it was learnt at.
      if (!unvalued(candidate.row())) return;
      Result<bool> visited = visit(candidate);
      if (!visited.ok()) {
        failed = std::move(visited).error();
      } else {
        go_on = *visited;
      }
    }));
    if (failed) return std::move(*failed);
    if (!go_on) return ok_status();
  }
  if (known.complete || more() == 0) return ok_status();
  const Bound after = known.read_to ? Bound(Excluded{*known.read_to}) : Bound(Unbounded{});
  auto cursor = tx.scan(schema.tree_name(), after, Unbounded{});
  constexpr size_t kRun = 64;
  std::array<KeyValueView, kRun> pairs;
  bool learning = true;
  while (true) {
    const uint64_t wanted = more();
    if (wanted == 0) return ok_status();
    VUQ_ASSIGN_OR_RETURN(
        const size_t n,
        take_pairs(cursor, std::span(pairs).first(std::min<uint64_t>(kRun, wanted))));
    if (n == 0) break;
    for (size_t i = 0; i < n; ++i) {
      if (i > 0 && more() == 0) return ok_status();
      const KeyValueView& pair = pairs[i];
      if (!reader.try_load(pair.key, pair.value)) VUQ_TRY(reader.load(pair.key, pair.value));
      const bool lacks = unvalued(reader.row());
      if (learning) {
        if (lacks && known.keys.size() == UnvaluedRowsMemo::kMaxKeys) {
          learning = false;
        } else {
          if (lacks) known.keys.emplace_back(pair.key);
          if (!known.read_to) known.read_to.emplace();
          known.read_to->assign(pair.key);
        }
      }
      if (!lacks) continue;
      Candidate candidate(reader, pair.value);
      VUQ_ASSIGN_OR_RETURN(const bool go_on, visit(candidate));
      if (!go_on) return ok_status();
    }
  }
  // The walk still wanted rows and read to the end of the table.
  if (learning) known.complete = true;
  return ok_status();
}

// Brings `known`, learnt at an earlier version of the table under the same definition, up to the
// version `tx` reads, given the keys written in between (`changed`, ascending): each such row
// within what was read is read again (through `reader`, which holds `column`) and listed or
// dropped by whether it now holds a value.
template <StorageReadTx Tx>
Status bring_up_to_date(Tx& tx, const TableSchema& schema, std::string_view column,
                        RowReader& reader, std::span<const std::string> changed,
                        UnvaluedRows& known) {
  if (!known.complete && !known.read_to) return ok_status();  // nothing was learnt
  // Both lists are ascending: merged into one, in the scan's order.
  std::vector<std::string> keys;
  keys.reserve(known.keys.size());
  auto kept = known.keys.begin();
  for (const std::string& key : changed) {
    if (!known.complete && key > *known.read_to) break;  // past what was read: not known
    for (; kept != known.keys.end() && *kept < key; ++kept) keys.push_back(std::move(*kept));
    if (kept != known.keys.end() && *kept == key) ++kept;
    Status loaded = ok_status();
    bool lacks = false;
    VUQ_ASSIGN_OR_RETURN(const bool present,
                         visit_point(tx, schema.tree_name(), key, [&](std::string_view record) {
                           loaded = reader.load(key, record);
                           lacks = loaded.ok() && lacks_value(schema, reader.row(), column);
                         }));
    VUQ_TRY(loaded);
    if (present && lacks) keys.push_back(key);
  }
  for (; kept != known.keys.end(); ++kept) keys.push_back(std::move(*kept));
  if (keys.size() > UnvaluedRowsMemo::kMaxKeys) {
    // Too many to keep: what lies past the last one kept is left to be read again.
    keys.resize(UnvaluedRowsMemo::kMaxKeys);
    known.read_to = keys.back();
    known.complete = false;
  }
  known.keys = std::move(keys);
  return ok_status();
}

// walk_unvalued_rows with what this thread learnt before of the table: as it was when the read
// names the same version of a table of the same definition, brought up to date when the engine
// names the keys written since, and kept again after the walk; from nothing where the read names
// no version (a write transaction with pending writes to the table, an engine that names none).
template <StorageReadTx Tx, typename More, typename Visit>
Status visit_unvalued_rows(Tx& tx, const TableSchema& schema, std::string_view column,
                           RowReader& reader, More& more, Visit& visit) {
  std::optional<TreeVersion> version;
  if constexpr (StorageTreeVersions<Tx>) version = tx.tree_version(schema.tree_name());
  UnvaluedRows known;
  if (!version) return walk_unvalued_rows(tx, schema, column, reader, more, visit, known);
  UnvaluedRowsMemo& memo = UnvaluedRowsMemo::of_thread();
  if (std::optional<UnvaluedRowsMemo::Known> kept = memo.take(version->store, schema, column)) {
    if (kept->version == *version) {
      known = std::move(kept->rows);
    } else if constexpr (StorageChangedKeys<Tx>) {
      if (kept->version.version < version->version) {
        if (std::optional<std::vector<std::string>> changed =
                tx.changed_keys(schema.tree_name(), kept->version.version)) {
          known = std::move(kept->rows);
          if (Status carried = bring_up_to_date(tx, schema, column, reader, *changed, known);
              !carried.ok()) {
            return carried;
          }
        }
      }
    }
  }
  const Status walked = walk_unvalued_rows(tx, schema, column, reader, more, visit, known);
  // What was learnt holds even when the walk failed: it lists only rows read whole.
  memo.keep(*version, schema, column, std::move(known));
  return walked;
}

// The streaming walk of select_in: offset rows are counted off as they come instead of being
// held, and no further candidate is pulled (nor read from storage) once `limit` rows were given
// to `take(Candidate&) -> Status`. Rows the walk's index misses are found by visit_unvalued_rows.
template <StorageReadTx Tx, typename Take>
Status stream_rows(Tx& tx, const TableSchema& schema, const Query& query, Walk walk,
                   RowReader& reader, const BoundFilter& bound, Take&& take) {
  uint64_t to_skip = query.offset;
  uint64_t taken = 0;
  auto more = [&]() -> uint64_t {
    if (!query.limit) return kEveryCandidate;
    const uint64_t missing = *query.limit - taken;
    if (missing == 0) return 0;
    return to_skip > kEveryCandidate - missing ? kEveryCandidate : missing + to_skip;
  };
  auto visit = [&](Candidate& c) -> Result<bool> {
    if (!c.matches(schema, query, bound)) return true;
    if (to_skip > 0) {
      --to_skip;
      return true;
    }
    VUQ_TRY(take(c));
    ++taken;
    return true;
  };
  if (walk.unindexed == UnindexedRows::kNone) {
    return for_each_candidate(tx, schema, std::move(walk.access), reader, more, visit, walk.order);
  }
  auto scan_unindexed = [&]() -> Status {
    return visit_unvalued_rows(tx, schema, query.order_by[0].column, reader, more, visit);
  };
  if (walk.unindexed == UnindexedRows::kFirst) {
    VUQ_TRY(scan_unindexed());
    if (more() == 0) return ok_status();
  }
  VUQ_TRY(for_each_candidate(tx, schema, std::move(walk.access), reader, more, visit, walk.order));
  if (walk.unindexed == UnindexedRows::kLast && more() > 0) VUQ_TRY(scan_unindexed());
  return ok_status();
}

}  // namespace select_detail

// ---- Implementation ------------------------------------------------------------------------

template <StorageReadTx Tx>
Result<std::vector<Row>> select_in(Tx& tx, const TableSchema& schema, const Query& query,
                                   HeldBytes* held) {
  VUQ_TRY(query.check_columns(schema));
  select_detail::Walk walk = select_detail::choose_walk(schema, query, plan(schema, query.filter));
  const std::vector<std::string_view> projected = select_detail::RowKeeper::projected(query);
  RowReader reader(schema, query_columns(query, projected));
  const BoundFilter bound(schema, query.filter, reader);
  select_detail::RowKeeper keeper(schema, query, held);
  std::vector<Row> rows;
  Access access = std::move(walk.access);
  if (walk.in_order) {
    // Sized up front where the path bounds the rows, so a short range never regrows its result.
    rows.reserve(select_detail::expected_rows(query, access));
    walk.access = std::move(access);
    VUQ_TRY(select_detail::stream_rows(tx, schema, query, std::move(walk), reader, bound,
                                       [&](Candidate& c) { return keeper.keep_into(c, rows); }));
  } else if (query.limit) {
    // Only the rows that can still reach the page are held.
    select_detail::TopRows top(schema, query, keeper);
    const Status walked = for_each_candidate(
        tx, schema, std::move(access), reader, [] { return kEveryCandidate; },
        [&](Candidate& c) -> Result<bool> {
          if (!c.matches(schema, query, bound)) return true;
          VUQ_TRY(top.offer(c));
          return true;
        });
    VUQ_TRY(walked);
    rows = std::move(top).page();
  } else {
    // Key lookups come here too, each row read whole as the walk reaches its key.
    const Status walked = for_each_candidate(
        tx, schema, std::move(access), reader, [] { return kEveryCandidate; },
        [&](Candidate& c) -> Result<bool> {
          if (!c.matches(schema, query, bound)) return true;
          VUQ_TRY(keeper.keep_into(c, rows));
          return true;
        });
    VUQ_TRY(walked);
    if (!query.order_by.empty()) {
      rows = sort_and_page(schema, query, std::move(rows));
    } else {
      select_detail::page(rows, query.offset, query.limit);
    }
  }
  project(query, rows);
  return rows;
}

template <StorageReadTx Tx>
Result<std::vector<std::vector<PropValue>>> select_values_in(Tx& tx, const TableSchema& schema,
                                                             const Query& query,
                                                             std::span<const std::string> paths,
                                                             const AdmitRow& admit,
                                                             HeldBytes* held) {
  std::vector<NameResolver> resolvers;
  resolvers.reserve(paths.size());
  for (const std::string& path : paths) resolvers.emplace_back(schema, path);
  std::vector<const PropValue*> found(paths.size());
  std::vector<std::vector<PropValue>> out;
  const auto add = [&](const Row& row) -> Status {
    for (size_t i = 0; i < resolvers.size(); ++i) found[i] = resolvers[i](row);
    if (admit) VUQ_TRY(admit(found));
    std::vector<PropValue> values;
    values.reserve(found.size());
    for (const PropValue* value : found) values.push_back(value != nullptr ? *value : PropValue());
    out.push_back(std::move(values));
    return ok_status();
  };
  // The columns `paths` name are read from the records of the rows kept only, so a selective
  // filter decodes little.
  std::optional<RowReader> projector;
  const Status selected = select_each_in(
      tx, schema, query,
      [&](Candidate& c) -> Status {
        if (!projector) {
          const std::vector<std::string_view> projected(paths.begin(), paths.end());
          projector.emplace(schema, projected);
          // A LIMIT bounds the rows, so a short page never regrows the result.
          if (query.limit) {
            out.reserve(static_cast<size_t>(std::min(*query.limit, kMaxReservedRows)));
          }
        }
        VUQ_ASSIGN_OR_RETURN(const Row* row, c.read_with(*projector));
        return add(*row);
      },
      // Rows sorted by select_in, or taken by key lookups, come whole. Each is let go once its
      // values are built, so that the rows and their values are not held twice over.
      [&](std::vector<Row> rows) -> Status {
        out.reserve(rows.size());
        for (Row& row : rows) {
          VUQ_TRY(add(row));
          row = Row();
        }
        return ok_status();
      },
      held);
  VUQ_TRY(selected);
  return out;
}

template <StorageReadTx Tx, typename Take, typename TakeRows>
Status select_each_in(Tx& tx, const TableSchema& schema, const Query& query, Take&& take,
                      TakeRows&& take_rows, HeldBytes* held) {
  select_detail::Walk walk = select_detail::choose_walk(schema, query, plan(schema, query.filter));
  if (!walk.in_order) {
    VUQ_ASSIGN_OR_RETURN(std::vector<Row> rows, select_in(tx, schema, query, held));
    return take_rows(std::move(rows));
  }
  VUQ_TRY(query.check_columns(schema));
  RowReader reader(schema, query_columns(query));
  const BoundFilter bound(schema, query.filter, reader);
  return select_detail::stream_rows(tx, schema, query, std::move(walk), reader, bound, take);
}

template <StorageReadTx Tx>
Result<uint64_t> count_in(Tx& tx, const TableSchema& schema, const Query& query) {
  VUQ_TRY(query.check_columns(schema));
  return count_matching_in(tx, schema, query);
}

}  // namespace vuqra
