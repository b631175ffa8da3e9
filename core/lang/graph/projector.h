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
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/lang/graph/agg.h"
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
  // The projection of `query` with its bound paging counts.
  static Result<Projector> make(const MatchQuery& query, uint64_t skip,
                                std::optional<uint64_t> limit);

  // Adds the next match, in match order. An error (of an evaluation or an aggregate) leaves the
  // projector unusable; the caller decides when to report it.
  Status add(MatchValues& match);

  // Whether what is kept has passed kMaxResultBytes.
  bool over_budget() const;

  // The result: columns, then the kept rows ordered, skipped and limited.
  Result<QueryResult> finish() &&;

 private:
  // One result row before paging: the item values, the values of the computed ORDER BY keys, and
  // its place among the rows (the tie-break that keeps the order stable).
  struct RowEntry {
    std::vector<PropValue> row;
    std::vector<PropValue> sort;
    uint64_t seq = 0;
  };
  struct Group {
    std::vector<PropValue> keys;   // one per plain item
    std::vector<AggState> states;  // one per aggregate item
  };
  struct SortKey {
    bool column = false;
    size_t index = 0;  // into the row for a column, else into the computed sort values
    bool desc = false;
  };

  Projector(const MatchQuery& query, std::vector<ReturnItem> items, uint64_t skip,
            std::optional<uint64_t> limit);

  Status add_plain(MatchValues& match);
  Status add_grouped(MatchValues& match);
  // The group of the match's key values, made when it is new.
  Result<size_t> group_of(MatchValues& match);
  // Whether `a` comes before `b` in the result's order (ties by seq).
  bool before(const RowEntry& a, const RowEntry& b) const;
  // Keeps `entry` among the rows, within the bound of what paging can return.
  void keep(RowEntry entry);
  std::vector<RowEntry> grouped_entries();
  Status drop_duplicates(std::vector<RowEntry>& entries);

  const MatchQuery* query_;
  std::vector<ReturnItem> items_;
  bool aggregate_ = false;
  std::vector<SortKey> sort_keys_;
  // Per item: evaluated only once a row is known to be kept (see add_plain).
  std::vector<char> deferrable_;
  uint64_t skip_ = 0;
  std::optional<uint64_t> limit_;
  // Rows that can still be returned: all of them without LIMIT; skip + limit of them with one.
  std::optional<uint64_t> keep_at_most_;

  // Hashes strings and views alike, so that a key is looked up without a copy.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  using KeySet = std::unordered_set<std::string, KeyHash, std::equal_to<>>;
  using KeyIndex = std::unordered_map<std::string, size_t, KeyHash, std::equal_to<>>;

  // The bindings of `vars` in the reused binding buffer, or nullopt when the match cannot say.
  std::optional<std::string_view> binding_key(MatchValues& match,
                                              const std::vector<std::string>& vars);
  // Whether the binding memo may still grow.
  bool memo_has_room() const { return memo_bytes_ < kMaxMemoBytes; }

  // The record encoding of `values` in the reused key writer.
  Result<std::string_view> encode_key(const std::vector<PropValue>& values);

  // Rows room is made for when the first is kept.
  static constexpr uint64_t kFirstRows = 64;
  std::vector<RowEntry> rows_;  // a heap ordered by `before` when ORDER BY meets LIMIT
  RowEntry scratch_;            // the row being evaluated
  bool heap_ = false;
  RecordWriter key_writer_;
  KeySet distinct_seen_;
  uint64_t seq_ = 0;

  std::vector<Group> groups_;
  KeyIndex group_index_;

  size_t bytes_ = 0;  // estimated bytes of what is kept

  // Bytes of binding keys remembered at most; past it matches are evaluated as usual.
  static constexpr size_t kMaxMemoBytes = size_t{32} << 20;
  // The variables the row (DISTINCT) or the group key depends on, in a fixed order.
  std::vector<std::string> key_vars_;
  std::string binding_buffer_;
  // Bindings of key_vars_ already met: for DISTINCT the rows they give are known duplicates; for
  // groups each names its group.
  KeyIndex binding_memo_;
  size_t memo_bytes_ = 0;
};

}  // namespace vuqra::lang::graph
