// The parsed form of one read-only graph query: a single path pattern, an optional WHERE
// condition and the RETURN clause with its ordering and paging. Built (and validated) only by
// `parse`; everyone after it only reads the tree. Literals and parameters stay unbound `Operand`s.
// Thread-safety: plain value types; a finished tree may be read from any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/graph/neighbors.h"
#include "core/lang/operand.h"

namespace vuqra::lang::graph {

// The written direction of a relationship, in the graph store's walk terms: Out for -[]->, In for
// <-[]-, Both for -[]-.
using Direction = ::vuqra::graph::Direction;

// The largest upper bound of a hop range, and the upper bound when a range names none.
inline constexpr uint64_t kMaxHops = 16;

// An inline property map as written: repeated names are kept, in written order.
using PropOperands = std::vector<std::pair<std::string, Operand>>;

struct NodePattern {
  std::optional<std::string> var;
  std::optional<std::string> label;  // at most one label per pattern
  PropOperands props;
  friend bool operator==(const NodePattern&, const NodePattern&) = default;
};

// A run of `min` to `max` edges; always min <= max <= kMaxHops.
struct HopRange {
  uint64_t min = 1;
  uint64_t max = kMaxHops;
  friend bool operator==(const HopRange&, const HopRange&) = default;
};

struct RelPattern {
  std::optional<std::string> var;
  std::vector<std::string> types;  // empty: any type
  // Present whenever "*" was written, even for a single hop: the variable then names a list of
  // edges rather than one edge.
  std::optional<HopRange> hops;
  PropOperands props;
  Direction direction = Direction::Both;
  friend bool operator==(const RelPattern&, const RelPattern&) = default;
};

// Value expressions. None nests another expression, so copies are deep by default.
namespace gexpr {
struct Var {  // a node, one edge, or a list of edges
  std::string name;
  friend bool operator==(const Var&, const Var&) = default;
};
struct Prop {  // var.a.b; an integer step is kept as its decimal digits
  std::string var;
  std::vector<std::string> path;  // never empty
  friend bool operator==(const Prop&, const Prop&) = default;
};
struct Id {
  std::string var;
  friend bool operator==(const Id&, const Id&) = default;
};
struct Label {  // label(x) and labels(x) alike
  std::string var;
  friend bool operator==(const Label&, const Label&) = default;
};
struct Type {
  std::string var;
  friend bool operator==(const Type&, const Type&) = default;
};
struct Value {
  Operand operand;
  friend bool operator==(const Value&, const Value&) = default;
};
}  // namespace gexpr

using GExpr =
    std::variant<gexpr::Var, gexpr::Prop, gexpr::Id, gexpr::Label, gexpr::Type, gexpr::Value>;

enum class CmpOp : uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

struct GCond;

// WHERE conditions.
namespace gcond {
struct Cmp {
  GExpr left;
  CmpOp op = CmpOp::Eq;
  GExpr right;
  friend bool operator==(const Cmp&, const Cmp&) = default;
};
struct In {
  GExpr left;
  GExpr right;
  bool negated = false;
  friend bool operator==(const In&, const In&) = default;
};
struct IsNull {
  GExpr expr;
  bool negated = false;
  friend bool operator==(const IsNull&, const IsNull&) = default;
};
struct Like {
  GExpr left;
  GExpr pattern;
  bool case_insensitive = false;  // ILIKE
  bool negated = false;
  friend bool operator==(const Like&, const Like&) = default;
};
struct Contains {
  GExpr left;
  GExpr right;
  friend bool operator==(const Contains&, const Contains&) = default;
};
struct StartsWith {
  GExpr left;
  GExpr right;
  friend bool operator==(const StartsWith&, const StartsWith&) = default;
};
struct EndsWith {
  GExpr left;
  GExpr right;
  friend bool operator==(const EndsWith&, const EndsWith&) = default;
};
struct HasLabel {
  std::string var;
  std::string label;
  friend bool operator==(const HasLabel&, const HasLabel&) = default;
};
struct And {  // two or more, flat: a AND b AND c is one And of three
  std::vector<GCond> conds;
  friend bool operator==(const And&, const And&);
};
struct Or {  // two or more, flat like And
  std::vector<GCond> conds;
  friend bool operator==(const Or&, const Or&);
};
struct Not {
  std::unique_ptr<GCond> inner;  // never null
  friend bool operator==(const Not&, const Not&);
};
}  // namespace gcond

struct GCond {
  std::variant<gcond::Cmp, gcond::In, gcond::IsNull, gcond::Like, gcond::Contains,
               gcond::StartsWith, gcond::EndsWith, gcond::HasLabel, gcond::And, gcond::Or,
               gcond::Not>
      v;
  friend bool operator==(const GCond&, const GCond&) = default;
};

enum class AggFunc : uint8_t { Count, Sum, Avg, Min, Max, Collect };

namespace rexpr {
struct Plain {  // one value per match
  GExpr expr;
  friend bool operator==(const Plain&, const Plain&) = default;
};
struct Aggregate {  // one value over the matches
  AggFunc func = AggFunc::Count;
  std::optional<GExpr> arg;  // absent only for count(*)
  friend bool operator==(const Aggregate&, const Aggregate&) = default;
};
}  // namespace rexpr

using ReturnExpr = std::variant<rexpr::Plain, rexpr::Aggregate>;

struct ReturnItem {
  ReturnExpr expr;
  // The alias, else the item's source text trimmed of white space; ORDER BY keys match it.
  std::string name;
  friend bool operator==(const ReturnItem&, const ReturnItem&) = default;
};

namespace order {
struct Column {  // sorts by the value of RETURN item `index`
  size_t index = 0;
  friend bool operator==(const Column&, const Column&) = default;
};
struct Computed {  // evaluated for each match
  GExpr expr;
  friend bool operator==(const Computed&, const Computed&) = default;
};
}  // namespace order

using OrderKey = std::variant<order::Column, order::Computed>;

enum class SortOrder : uint8_t { Asc, Desc };

struct MatchQuery {
  std::vector<NodePattern> nodes;  // never empty
  std::vector<RelPattern> rels;    // rels[i] joins nodes[i] and nodes[i + 1]
  std::optional<GCond> where_cond;
  std::vector<ReturnItem> items;  // empty exactly for RETURN *
  std::vector<std::pair<OrderKey, SortOrder>> order_by;
  std::optional<Operand> skip;
  std::optional<Operand> limit;
  bool distinct = false;
  friend bool operator==(const MatchQuery&, const MatchQuery&) = default;
};

}  // namespace vuqra::lang::graph
