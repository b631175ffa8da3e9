// Grouped aggregation: one pass over the rows matching a query's filter, folding each into the
// accumulators of its group; groups come out sorted by their values, ties in first-seen order.
// Thread-safety: none of its own; it runs on the thread that holds the transaction.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/relational/query/agg.h"
#include "core/relational/query/count.h"
#include "core/relational/query/held_bytes.h"
#include "core/relational/query/plan.h"
#include "core/relational/query/query.h"
#include "core/relational/rows/expr.h"
#include "core/relational/rows/row.h"
#include "core/relational/rows/row_reader.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra {

// One AggregateRow per group (exactly one, even over no rows, without group-by entries). Only the
// query's filter selects rows; its other names are still checked. Each group is charged to
// `held` (when set) as it is made, and what its MIN and MAX hold as they grow, so that an
// aggregation past the bound stops before it has read the rest.
template <StorageReadTx Tx>
Result<std::vector<AggregateRow>> aggregate_in(Tx& tx, const TableSchema& schema,
                                               const Query& query,
                                               std::vector<std::string> group_by,
                                               const std::vector<Agg>& aggs,
                                               HeldBytes* held = nullptr);

namespace aggregate_detail {

// The groups met so far, in first-seen order.
class Groups {
 public:
  Groups(const TableSchema& schema, const std::vector<std::string>& group_by,
         const std::vector<Agg>& aggs, HeldBytes* held = nullptr);

  // Folds the row into its group, making the group on first sight. Encoding when the group
  // values cannot be encoded as a key; the budget's error when a new group, or what a MIN or
  // MAX now holds, takes it past its bound.
  Status add(const Row& row);

  // The groups sorted by their values (stable), each finished into an AggregateRow.
  Result<std::vector<AggregateRow>> finish() &&;

 private:
  struct Group {
    std::vector<PropValue> values;
    std::vector<Acc> accs;
  };
  std::vector<Acc> fresh_accs() const;
  // The bytes the values a group's MIN and MAX accumulators hold take beyond the accumulators.
  static size_t extreme_bytes(const Group& group);

  const TableSchema* schema_;
  const std::vector<std::string>* group_by_;
  const std::vector<Agg>* aggs_;
  HeldBytes* held_;
  bool keeps_extremes_ = false;  // some request is a MIN or a MAX
  std::vector<Group> groups_;
  std::unordered_map<std::string, size_t> index_;  // encoded group values -> position
};

// The name checks of aggregate_in, in order, before anything is read.
Status check(const TableSchema& schema, const Query& query,
             const std::vector<std::string>& group_by, const std::vector<Agg>& aggs);

}  // namespace aggregate_detail

// ---- Implementation ------------------------------------------------------------------------

template <StorageReadTx Tx>
Result<std::vector<AggregateRow>> aggregate_in(Tx& tx, const TableSchema& schema,
                                               const Query& query,
                                               std::vector<std::string> group_by,
                                               const std::vector<Agg>& aggs, HeldBytes* held) {
  VUQ_TRY(aggregate_detail::check(schema, query, group_by, aggs));
  if (group_by.empty() && std::all_of(aggs.begin(), aggs.end(),
                                      [](const Agg& a) { return a.kind == Agg::Kind::Count; })) {
    // Only counts of rows: the matches are counted, not folded one by one.
    VUQ_ASSIGN_OR_RETURN(const uint64_t count, count_matching_in(tx, schema, query));
    AggregateRow row;
    row.values.assign(aggs.size(), PropValue(static_cast<int64_t>(count)));
    std::vector<AggregateRow> out;
    out.push_back(std::move(row));
    return out;
  }
  aggregate_detail::Groups groups(schema, group_by, aggs, held);
  std::vector<std::string_view> names;
  for (const Expr& e : query.filter) e.columns(names);
  names.insert(names.end(), group_by.begin(), group_by.end());
  for (const Agg& a : aggs) {
    if (std::optional<std::string_view> c = a.column()) names.push_back(*c);
  }
  RowReader reader(schema, names);
  const BoundFilter bound(schema, query.filter, reader);
  const Status walked = for_each_candidate(
      tx, schema, plan(schema, query.filter), reader, [] { return kEveryCandidate; },
      [&](Candidate& c) -> Result<bool> {
        if (!c.matches(schema, query, bound)) return true;
        VUQ_TRY(groups.add(c.row()));
        return true;
      });
  VUQ_TRY(walked);
  return std::move(groups).finish();
}

}  // namespace vuqra
