// The projection of a graph query, fed one match at a time as the search finds them: names the
// columns, computes one row per match (or folds the match into its group when an item
// aggregates), drops duplicate rows for DISTINCT, keeps only the rows ORDER BY with LIMIT can
// still return, and at the end orders and pages what it kept. Its memory grows with the result,
// not with the number of matches.
// Thread-safety: one Projector belongs to the thread running its query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/lang/graph/agg.h"
#include "core/lang/graph/key_table.h"
#include "core/lang/graph/rows.h"
#include "core/lang/graph/query.h"
#include "core/lang/query_result.h"
#include "core/record.h"
#include "core/result.h"
#include "core/value.h"

namespace vuqra::lang::graph {

// The values of one match, as the projection asks for them.
class MatchValues {
 public:
  virtual Result<PropValue> value(const GExpr& expr) = 0;
  // Appends to `out` bytes that name what `var` is bound to (equal bytes, equal binding), so that
  // two matches binding a set of variables alike are known to give them equal values: within one
  // query every record is read once, so a value depends only on the binding. False when the
  // match cannot say.
  virtual bool binding(std::string_view var, std::string& out) = 0;

 protected:
  ~MatchValues() = default;
};

class Projector {
 public:
  // The projection of `query` with its bound paging counts. `query` must outlive the projector.
  static Result<Projector> make(const MatchQuery& query, uint64_t skip,
                                std::optional<uint64_t> limit);

  // Adds the next match, in match order. An error (of an evaluation or an aggregate) leaves the
  // projector unusable; the caller decides when to report it.
  Status add(MatchValues& match);

  // With ORDER BY and LIMIT: whether add would drop, without keeping it, the next row whose
  // ORDER BY values are `keys` (one per key, in order), the kept rows being full.
  bool drops_sorted(std::span<const PropValue* const> keys) const;

  // Makes room at once for about `rows` rows, where at most that many matches are to come.
  void expect_rows(size_t rows);

  // Whether what is kept has passed kMaxResultBytes.
  bool over_budget() const;

  // The result: columns, then the kept rows ordered, skipped and limited.
  Result<QueryResult> finish() &&;
  // The same, with the rows' values one after another.
  Result<GraphRows> finish_rows() &&;

 private:
  // One result row before paging: where its values are kept (see values_) and its place among
  // the rows (the tie-break that keeps the order stable).
  struct RowEntry {
    size_t slot = 0;
    uint64_t seq = 0;
  };

  Projector(const MatchQuery& query, std::vector<ReturnItem> star_items, uint64_t skip,
            std::optional<uint64_t> limit);

  // The RETURN items: the query's own, or those RETURN * stands for.
  const std::vector<ReturnItem>& items() const {
    return query_->items.empty() ? star_items_ : query_->items;
  }

  Status add_plain(MatchValues& match);
  Status add_grouped(MatchValues& match);
  // The group of the match's key values, made when it is new.
  Result<size_t> group_of(MatchValues& match);
  void add_group();
  // Whether the row at `a` comes before the row at `b` in the result's order (ties by seq).
  bool before(const PropValue* a, uint64_t a_seq, const PropValue* b, uint64_t b_seq) const;
  bool before(const RowEntry& a, const RowEntry& b) const {
    return before(row_at(a.slot), a.seq, row_at(b.slot), b.seq);
  }
  const PropValue* row_at(size_t slot) const { return values_.data() + slot * width_; }
  // Estimated bytes of a kept row of `width_` values.
  size_t row_bytes(const PropValue* row) const;
  // Keeps the evaluated row (scratch_) among the rows, within the bound of what paging can
  // return.
  void keep(uint64_t seq);
  // Moves scratch_ into `slot`.
  void store(size_t slot);
  size_t new_slot();
  // The first and the end of the rows paging returns out of `rows` ordered ones.
  size_t first_kept(size_t rows) const;
  size_t end_kept(size_t rows) const;
  // The groups as rows in values_, one slot per group.
  std::vector<RowEntry> grouped_entries();
  Status drop_duplicates(std::vector<RowEntry>& entries);

  const MatchQuery* query_;
  std::vector<ReturnItem> star_items_;  // only for RETURN *
  bool aggregate_ = false;
  size_t aggregates_ = 0;  // aggregate items
  size_t plains_ = 0;      // plain items
  struct SortKey {
    size_t at = 0;  // the value's place in a row: an item, else a computed key after the items
    bool desc = false;
  };
  std::vector<SortKey> sort_keys_;
  // Per item: evaluated only once a row is known to be kept (see add_plain).
  std::vector<char> deferrable_;
  uint64_t skip_ = 0;
  std::optional<uint64_t> limit_;
  // Rows that can still be returned: all of them without LIMIT; skip + limit of them with one.
  std::optional<uint64_t> keep_at_most_;

  // The binding of `vars` in the reused binding buffer, or nullopt when the match cannot say.
  std::optional<std::string_view> binding_key(MatchValues& match,
                                              const std::vector<std::string>& vars);
  // Whether the binding memo may still grow.
  bool memo_has_room() const { return memo_bytes_ < kMaxMemoBytes; }

  // The record encoding of `values` in the reused key writer.
  Result<std::string_view> encode_key(std::span<const PropValue> values);

  // Rows room is made for when the first is kept, at most.
  static constexpr uint64_t kFirstRows = 64;
  // Bytes the first room of the rows and their values takes at most each: a small request is
  // served from the allocator's lists of its size, while a larger one first sweeps every small
  // chunk freed lately (by anyone) into its bins, which on a heap many loads have cut up costs
  // more than the query.
  static constexpr size_t kFirstRoomBytes = 1000;
  // Rows expect_rows makes room for at most.
  static constexpr uint64_t kMostExpectedRows = 4096;
  // Values of a row: the items, then the computed ORDER BY keys.
  size_t width_ = 0;
  // The kept rows' values, `width_` per slot; a slot keeps its place, so entries name rows
  // by slot and a row dropped from a full ORDER BY heap leaves its slot to the row replacing it.
  std::vector<PropValue> values_;
  size_t slots_ = 0;
  // With ORDER BY and LIMIT, the kept rows: a heap ordered by `before`. Otherwise unused: the
  // rows are the slots in match order.
  std::vector<RowEntry> rows_;
  std::vector<PropValue> scratch_;  // the row being evaluated, `width_` values
  bool heap_ = false;
  RecordWriter key_writer_;
  KeyTable distinct_seen_;
  uint64_t seq_ = 0;

  // Groups in the order they were met: `plains_` key values and `aggregates_` states each.
  std::vector<PropValue> group_keys_;
  std::vector<AggState> group_states_;
  size_t groups_ = 0;
  std::vector<PropValue> key_scratch_;  // the key values being evaluated
  KeyTable group_index_;

  size_t bytes_ = 0;  // estimated bytes of what is kept

  // Bytes of binding keys remembered at most; past it matches are evaluated as usual.
  static constexpr size_t kMaxMemoBytes = size_t{32} << 20;
  // The variables the row (DISTINCT) or the group key depends on, in a fixed order.
  std::vector<std::string> key_vars_;
  std::string binding_buffer_;
  // Bindings of key_vars_ already met: for DISTINCT the rows they give are known duplicates; for
  // groups each names its group.
  KeyTable binding_memo_;
  size_t memo_bytes_ = 0;
};

}  // namespace vuqra::lang::graph
