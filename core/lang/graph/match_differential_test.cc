// Graph queries against a brute-force matcher written here: seeded random graphs and queries (fixed
// and variable-length relationships, WHERE, aggregates, DISTINCT, ORDER BY, SKIP and LIMIT) over
// values of mixed kinds, on both engines, with and without a property index (which never changes
// an answer). The brute force enumerates every assignment of nodes and trails left to right and
// shares only the expression evaluator with the engine's matcher. Each query runs three times, so that the reads from
// storage and from the flat adjacency (built on a later read of the same state) are both checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/ops.h"
#include "core/graph/registry.h"
#include "core/lang/graph/eval.h"
#include "core/lang/graph/parse.h"
#include "core/lang/graph/project.h"
#include "core/lang/graph/query_test_util.h"
#include "core/record.h"

namespace vuqra::lang::graph {
namespace {

using ::vuqra::graph::graph_testing::ok;
using Row = std::vector<PropValue>;
using Rows = std::vector<Row>;

struct NodeInfo {
  NodeId id;
  NodeRecord record;
};
struct EdgeInfo {
  EdgeId id;
  EdgeRecord record;
};
// The in-memory copy that the brute force reads. build fills it with the same records it hands to
// the store, so the expected rows never depend on a storage read.
struct Graph {
  std::vector<NodeInfo> nodes;
  std::vector<EdgeInfo> edges;
};

// The property values the graphs store and the queries compare with: Int and integral Float of
// one number, both zeros, Ints beyond 2^53 and their nearest Float, Null, NaN and a Str.
std::vector<PropValue> value_pool() {
  // 2^53 + 1 has no exact double: it lies halfway between 2^53 and 2^53 + 2, and the cast rounds
  // to the even 2^53. The Int and the Float in the pool thus differ by one, which a comparison
  // that first turned the Int into a double would miss.
  const int64_t big = (int64_t{1} << 53) + 1;
  return {PropValue(int64_t{1}),   PropValue(1.0),        PropValue(int64_t{0}),
          PropValue(-0.0),         PropValue(big),        PropValue(static_cast<double>(big)),
          PropValue(int64_t{2}),   PropValue(),           PropValue(std::nan("")),
          PropValue("s"),          PropValue(int64_t{-3})};
}

// One pattern variable's place in a brute-force match.
struct Assignment {
  // One entry per node position, left to right. It grows and shrinks as the search moves, and is
  // full only when a match is recorded.
  std::vector<NodeId> nodes;
  // One list per relationship, sized before the search starts. A list is empty while its
  // relationship is still unwalked, and also for a match of zero hops.
  std::vector<std::vector<EdgeId>> paths;
};

// Reads records from the graph as built, and the variables of one brute-force match.
class BruteContext final : public EvalContext {
 public:
  // Keeps pointers to all four arguments, so they must outlive the context.
  BruteContext(const Graph& g, const MatchQuery& q, const Params& p, const Assignment& a)
      : graph_(&g), query_(&q), params_(&p), match_(&a) {}
  const Params& params() const override { return *params_; }
  std::optional<BoundVar> bound(std::string_view name) const override {
    // The first position with the name answers. For a variable written twice this is enough,
    // because extend rejects assignments whose positions disagree before it builds a context.
    for (size_t pos = 0; pos < query_->nodes.size(); ++pos) {
      if (query_->nodes[pos].var == name) {
        BoundVar v;
        v.kind = BoundVar::Kind::Node;
        v.node = match_->nodes[pos];
        return v;
      }
    }
    for (size_t rel = 0; rel < query_->rels.size(); ++rel) {
      if (query_->rels[rel].var != name) continue;
      BoundVar v;
      if (query_->rels[rel].hops) {
        v.kind = BoundVar::Kind::Edges;
        v.edges = match_->paths[rel];
      } else {
        v.kind = BoundVar::Kind::Edge;
        // front() needs a non-empty path. That holds because a relationship without a hop range is
        // walked with min and max both 1, so its path has exactly one edge.
        v.edge = match_->paths[rel].front();
      }
      return v;
    }
    return std::nullopt;
  }
  Result<const NodeRecord*> node(NodeId id) override {
    for (const NodeInfo& n : graph_->nodes) {
      if (n.id == id) return &n.record;
    }
    // An id that isn't in the graph gives a Result holding a null pointer, not an error; the cast
    // gives the null the record pointer type.
    return static_cast<const NodeRecord*>(nullptr);
  }
  Result<const EdgeRecord*> edge(EdgeId id) override {
    for (const EdgeInfo& e : graph_->edges) {
      if (e.id == id) return &e.record;
    }
    return static_cast<const EdgeRecord*>(nullptr);
  }

 private:
  const Graph* graph_;
  const MatchQuery* query_;
  const Params* params_;
  const Assignment* match_;
};

// Whether a record satisfies a pattern's property map. Each wanted name must be stored and its
// value must compare equal; a missing property, or a pair for which compare_values gives no
// ordering, is a mismatch. An empty map fits every record.
bool fits(const ::vuqra::graph::PropertyMap& stored, const std::vector<std::pair<std::string, Operand>>& wanted,
          const Params& params) {
  for (const auto& [name, operand] : wanted) {
    const auto it = stored.find(name);
    if (it == stored.end()) return false;
    const std::optional<std::strong_ordering> o = compare_values(it->second, ok(operand.bind(params)));
    if (!o || *o != std::strong_ordering::equal) return false;
  }
  return true;
}

// Every match of the query in the graph, in no particular order.
class BruteForce {
 public:
  // Holds references only: graph, query and parameters must outlive the object.
  BruteForce(const Graph& g, const MatchQuery& q, const Params& p) : g_(g), q_(q), p_(p) {}

  // Tries each node as the leftmost one and lets extend and walk fill in the rest depth first.
  // Results are cleared at the start, so a second call does not add to the first one's matches.
  std::vector<Assignment> matches() {
    out_.clear();
    Assignment a;
    a.paths.resize(q_.rels.size());
    for (const NodeInfo& n : g_.nodes) {
      if (!node_fits(0, n)) continue;
      a.nodes = {n.id};
      extend(a, 0);
    }
    return out_;
  }

 private:
  // A pattern without a label accepts any label; the property map is still checked.
  bool node_fits(size_t pos, const NodeInfo& n) const {
    const NodePattern& pattern = q_.nodes[pos];
    if (pattern.label && n.record.label != *pattern.label) return false;
    return fits(n.record.properties, pattern.props, p_);
  }
  const NodeInfo* node_info(NodeId id) const {
    for (const NodeInfo& n : g_.nodes) {
      if (n.id == id) return &n;
    }
    return nullptr;
  }
  // An edge may occur once in a whole match, not just once per relationship. The search therefore
  // looks at the path being walked and at the paths already stored for earlier relationships.
  bool used(const Assignment& a, EdgeId e, const std::vector<EdgeId>& path) const {
    if (std::find(path.begin(), path.end(), e) != path.end()) return true;
    for (const auto& p : a.paths) {
      if (std::find(p.begin(), p.end(), e) != p.end()) return true;
    }
    return false;
  }

  // Continues a partial match whose first `rel` relationships are settled, so a.nodes holds rel +
  // 1 entries on entry. With relationships left it starts a walk from the last node; with none
  // left it applies the checks that need the complete assignment and records it.
  void extend(Assignment& a, size_t rel) {
    if (rel == q_.rels.size()) {
      // A variable written twice holds one node.
      for (size_t i = 0; i < q_.nodes.size(); ++i) {
        for (size_t j = i + 1; j < q_.nodes.size(); ++j) {
          if (q_.nodes[i].var && q_.nodes[i].var == q_.nodes[j].var && a.nodes[i] != a.nodes[j]) {
            return;
          }
        }
      }
      // WHERE runs last because it may name any variable of the pattern, and its context reads
      // node and path positions that exist only once the assignment is complete.
      if (q_.where_cond) {
        BruteContext ctx(g_, q_, p_, a);
        if (!ok(test(ctx, *q_.where_cond))) return;
      }
      // Stored as a copy, since the callers go on to undo their changes to `a` while backtracking.
      out_.push_back(a);
      return;
    }
    const RelPattern& r = q_.rels[rel];
    // A relationship without a hop range is the range 1..1, so one walk serves both forms.
    const uint64_t min = r.hops ? r.hops->min : 1;
    const uint64_t max = r.hops ? r.hops->max : 1;
    std::vector<EdgeId> path;
    walk(a, rel, a.nodes.back(), min, max, path);
  }

  // Follows trails depth first and offers every length from min to max as an end. With *1..2 over
  // n0 to n1 to n2, it first extends the match with the one-edge path ending at n1, then goes on
  // and does the same with the two-edge path ending at n2. `at` is passed by value, so it stays
  // valid when a.nodes grows.
  void walk(Assignment& a, size_t rel, NodeId at, uint64_t min, uint64_t max,
            std::vector<EdgeId>& path) {
    const RelPattern& r = q_.rels[rel];
    // With min 0 this already holds for the empty path: the start node itself is then tested
    // against the next node pattern and takes both positions.
    if (path.size() >= min) {
      const NodeInfo* end = node_info(at);
      if (end != nullptr && node_fits(rel + 1, *end)) {
        // The path has to be in `a` before extend runs, so that later relationships see its edges
        // as used and WHERE can read it.
        a.paths[rel] = path;
        a.nodes.push_back(at);
        extend(a, rel + 1);
        a.nodes.pop_back();
        // Without this reset, used would still find these edges after the walk has backtracked
        // from them, and other trails that need them would be lost.
        a.paths[rel].clear();
      }
    }
    if (path.size() == max) return;
    for (const EdgeInfo& e : g_.edges) {
      if (!r.types.empty() &&
          std::find(r.types.begin(), r.types.end(), e.record.edge_type) == r.types.end()) {
        continue;
      }
      // The far end of the edge as seen from `at`, if the pattern's direction allows the step. The
      // second test runs only when the first found nothing, so an undirected pattern takes a
      // self-loop once instead of twice.
      std::optional<NodeId> next;
      if (r.direction != Direction::In && e.record.from == at) next = e.record.to;
      if (!next && r.direction != Direction::Out && e.record.to == at) next = e.record.from;
      if (!next || used(a, e.id, path)) continue;
      // The property map applies to each edge of a variable-length path, so one edge that doesn't
      // fit ends the trail there.
      if (!fits(e.record.properties, r.props, p_)) continue;
      path.push_back(e.id);
      walk(a, rel, *next, min, max, path);
      path.pop_back();
    }
  }

  const Graph& g_;
  const MatchQuery& q_;
  const Params& p_;
  std::vector<Assignment> out_;
};

// The row as bytes, used as its identity for grouping, duplicates and multiset comparison: two
// rows are the same here exactly when their encodings are equal.
std::string encoded(const Row& row) {
  RecordWriter w;
  w.put_count(row.size());
  for (const PropValue& v : row) w.put_value(v);
  return ok(std::move(w).finish());
}

// Brings two results with the same rows into the same order, whatever order they arrived in. The
// order itself means nothing to the query language.
Rows sorted_by_encoding(Rows rows) {
  std::sort(rows.begin(), rows.end(),
            [](const Row& a, const Row& b) { return encoded(a) < encoded(b); });
  return rows;
}

// The rows as text. The checks compare this text rather than the values, so a mismatch prints both
// results in readable form.
std::string show(const Rows& rows) {
  std::string out;
  for (const Row& row : rows) {
    out += "[";
    for (const PropValue& v : row) out += v.debug() + " ";
    out += "] ";
  }
  return out;
}

// How the expected rows are compared with the engine's.
enum class Compare {
  Exact,     // the ORDER BY keys decide every position
  Multiset,  // any order
  Sorted,    // any order among rows with equal keys, and sorted by the first column's values
  Subset,    // a LIMIT without ORDER BY: this many rows, each an expected one
};

// The brute force's rows, paged where paging is deterministic.
struct Expected {
  Rows rows;
  Compare compare = Compare::Multiset;
  size_t count = 0;  // for Subset
};

struct QueryCase {
  std::string text;
  // The expected rows from the matches.
  std::function<Expected(BruteForce&, const Graph&, const MatchQuery&, const Params&)> expect;
};

// Evaluates the expressions over one match, giving one column per expression in the order given.
Row eval_row(const Graph& g, const MatchQuery& q, const Params& p, const Assignment& a,
             const std::vector<GExpr>& exprs) {
  BruteContext ctx(g, q, p, a);
  Row row;
  for (const GExpr& e : exprs) row.push_back(ok(eval(ctx, e)));
  return row;
}

// std::get throws if an item is an aggregate, so this is only for queries whose items are all
// plain.
std::vector<GExpr> plain_exprs(const MatchQuery& q) {
  std::vector<GExpr> out;
  for (const ReturnItem& item : q.items) out.push_back(std::get<rexpr::Plain>(item.expr).expr);
  return out;
}

// Keeps the first of each set of equal rows and leaves the survivors in their input order.
Rows distinct(const Rows& rows) {
  Rows out;
  std::vector<std::string> seen;
  for (const Row& row : rows) {
    const std::string e = encoded(row);
    if (std::find(seen.begin(), seen.end(), e) != seen.end()) continue;
    seen.push_back(e);
    out.push_back(row);
  }
  return out;
}

// SKIP, then LIMIT. The start is clamped to the row count, so skipping past the end gives no rows;
// 5 rows with skip 3 and limit 6 give the last 2. A limit of 0 gives none, and no limit gives all
// that remain.
Rows page(Rows rows, uint64_t skip, std::optional<uint64_t> limit) {
  Rows out;
  for (size_t i = static_cast<size_t>(std::min<uint64_t>(skip, rows.size())); i < rows.size(); ++i) {
    if (limit && out.size() >= *limit) break;
    out.push_back(rows[i]);
  }
  return out;
}

// Writes random query text. It draws from the same generator that built the graph, so one seed
// fixes both, and adding, removing or reordering a draw changes every case after it.
class QueryMaker {
 public:
  explicit QueryMaker(std::mt19937_64& rng) : rng_(rng) {}

  // Uniform over 0 to n - 1. n must be at least 1, because n - 1 would wrap around at 0. The
  // standard leaves the distribution's algorithm open, so a seed can give other cases with another
  // standard library.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  // The variables of the last pattern's hop ranges: lists of edges, from the left node on.
  const std::vector<std::string>& hop_vars() const { return hop_vars_; }

  // A path of 1 to 3 nodes and the WHERE, as text; `vars` receives the node variables.
  std::string pattern(std::vector<std::string>& vars, std::vector<std::string>& edge_vars) {
    hop_vars_.clear();
    const size_t rels = pick(3);
    std::string out = node_text(0, vars);
    for (size_t i = 0; i < rels; ++i) {
      const size_t dir = pick(3);
      std::string inner;
      if (pick(3) == 0) {
        inner += "r" + std::to_string(i);
      }
      // Draws 0 and 3 add nothing, so about half of the relationships accept any type.
      const size_t types = pick(4);
      if (types == 1) inner += ":T";
      if (types == 2) inner += ":T|U";
      bool hops = false;
      if (pick(2) == 0) {
        hops = true;
        // The lower bound is 0 to 2 and the upper one up to 2 more, but at least 1. Drawing 0 and
        // 0 gives *0..1; drawing 2 and 2 gives *2..4.
        const size_t lo = pick(3);
        const size_t hi = lo + pick(3);
        inner += "*" + std::to_string(lo) + ".." + std::to_string(std::max<size_t>(hi, 1));
      }
      // Only a name can put an r first, since types start with a colon and ranges with a star.
      // Names of hop ranges are kept apart because they stand for lists of edges, while run wraps
      // the single-edge names in id().
      if (!inner.empty() && inner[0] == 'r') {
        (hops ? hop_vars_ : edge_vars).push_back("r" + std::to_string(i));
      }
      if (pick(6) == 0) inner += " {w: $w}";
      const std::string body = "[" + inner + "]";
      out += dir == 0 ? "-" + body + "->" : dir == 1 ? "<-" + body + "-" : "-" + body + "-";
      out += node_text(i + 1, vars);
    }
    return out;
  }

  // A WHERE clause over the pattern's node variables, or an empty string in two of seven draws.
  // `vars` must not be empty. Both picks may land on the same variable, so a condition can compare
  // a node with itself.
  std::string where(const std::vector<std::string>& vars) {
    const std::string& a = vars[pick(vars.size())];
    const std::string& b = vars[pick(vars.size())];
    switch (pick(7)) {
      case 0:
      case 1:
        return "";
      case 2:
        return " WHERE " + a + ".x = $v";
      case 3:
        return " WHERE id(" + a + ") = $id";
      case 4:
        return " WHERE " + a + ".x < $v";
      case 5:
        return " WHERE " + a + ".x = " + b + ".x";
      default:
        return " WHERE " + a + ".x = $v AND id(" + b + ") = $id";
    }
  }

 private:
  std::string node_text(size_t pos, std::vector<std::string>& vars) {
    // A variable repeated now and then: the same node at two positions.
    std::string var = "n" + std::to_string(pos);
    if (pos > 0 && pick(8) == 0) var = vars[pick(vars.size())];
    // One entry per position, repeats included; run removes the duplicates before it builds the
    // columns.
    vars.push_back(var);
    std::string out = "(" + var;
    const size_t label = pick(3);
    if (label == 1) out += ":A";
    if (label == 2) out += ":B";
    if (pick(4) == 0) out += " {x: $v}";
    return out + ")";
  }

  std::mt19937_64& rng_;
  std::vector<std::string> hop_vars_;
};

template <typename Engine>
class MatchDifferentialTest : public GraphQueryTest<Engine> {
 protected:
  using typename GraphQueryTest<Engine>::WTx;
  using typename GraphQueryTest<Engine>::RTx;

  using Backend = typename Engine::Backend;

  // Runs `op` on the transaction of one write batch and returns what write_tx gives back.
  template <typename Op>
  static auto write_in(Db<Backend>& db, Op&& op) {
    return db.write_tx([&](typename Db<Backend>::WriteBatch& batch) { return op(batch.tx()); });
  }

  // Writes a random graph in one batch and returns its in-memory copy. There are 4 to 7 nodes, and
  // from as many edges as nodes up to twice that plus 3: 4 to 11 edges for 4 nodes. So few nodes
  // with so many edges make cycles and parallel edges likely.
  static Graph build(Db<Backend>& db, std::mt19937_64& rng) {
    const std::vector<PropValue> pool = value_pool();
    const auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    Graph g;
    ok(write_in(db, [&](WTx& tx) -> Status {
      const size_t nodes = 4 + pick(4);
      for (size_t i = 0; i < nodes; ++i) {
        NodeRecord record;
        record.label = pick(2) == 0 ? "A" : "B";
        // About one node in five gets no x at all. This is a different case from an x that holds
        // Null, which the pool can also supply.
        if (pick(5) != 0) record.properties["x"] = pool[pick(pool.size())];
        VUQ_ASSIGN_OR_RETURN(const NodeId id,
                             ::vuqra::graph::create_node_in(tx, record.label, record.properties));
        g.nodes.push_back(NodeInfo{id, record});
      }
      const size_t edges = nodes + pick(nodes + 4);
      for (size_t i = 0; i < edges; ++i) {
        EdgeRecord record;
        record.from = g.nodes[pick(nodes)].id;
        record.to = pick(6) == 0 ? record.from : g.nodes[pick(nodes)].id;  // self-loops too
        record.edge_type = pick(3) == 0 ? "U" : "T";
        if (pick(2) == 0) record.properties["w"] = pool[pick(pool.size())];
        VUQ_ASSIGN_OR_RETURN(const EdgeId id,
                             ::vuqra::graph::create_edge_in(tx, record.from, record.edge_type,
                                                            record.to, record.properties));
        g.edges.push_back(EdgeInfo{id, record});
      }
      return ok_status();
    }));
    return g;
  }

  // One fresh store per seed.
  static void run(uint64_t seed, bool indexed) {
    // Declared before the Db opened from it, so that the Db is destroyed first.
    Engine engine;
    Db<Backend> db(engine.open());
    std::mt19937_64 rng(seed);
    const Graph g = build(db, rng);
    // The indexes are created after the graph is written, so they have to cover nodes that already
    // exist. A and B are the only labels build uses.
    if (indexed) {
      ok(write_in(db, [](WTx& tx) -> Status {
        VUQ_TRY(::vuqra::graph::create_property_index_in(tx, "A", "x"));
        VUQ_TRY(::vuqra::graph::create_property_index_in(tx, "B", "x"));
        return ok_status();
      }));
    }
    const std::vector<PropValue> pool = value_pool();
    QueryMaker maker(rng);
    for (int q = 0; q < 25; ++q) {
      std::vector<std::string> vars;
      std::vector<std::string> edge_vars;
      const std::string pattern = maker.pattern(vars, edge_vars);
      const std::string where = maker.where(vars);
      Params params;
      // All three parameters are set for every query, whether or not its text uses them. The id is
      // taken from a stored node, so an id() condition can match.
      params.named["v"] = pool[maker.pick(pool.size())];
      params.named["w"] = pool[maker.pick(pool.size())];
      params.named["id"] = PropValue(static_cast<int64_t>(g.nodes[maker.pick(g.nodes.size())].id.value));
      // Distinct node variables in written order, then the single-edge variables.
      std::vector<std::string> cols;
      for (const std::string& v : vars) {
        if (std::find(cols.begin(), cols.end(), v) == cols.end()) cols.push_back(v);
      }
      std::string ids;
      // With variables n0, n1, n0 and an edge r0 the list becomes id(n0), id(n1), id(r0).
      for (const std::string& v : cols) ids += (ids.empty() ? "" : ", ") + std::string("id(") + v + ")";
      for (const std::string& v : edge_vars) ids += ", id(" + v + ")";
      const std::string& some = cols[maker.pick(cols.size())];
      // Drawn even for query shapes that don't page. The ranges start at 0, so LIMIT 0 is among
      // the cases.
      const uint64_t skip = maker.pick(4);
      const uint64_t limit = maker.pick(6);
      std::string ret;
      Compare compare = Compare::Multiset;
      // Picks the RETURN shape together with the strictest comparison that shape allows. A shape
      // whose row order or choice of rows is left open must not be checked as Exact.
      switch (maker.pick(8)) {
        case 0:
          ret = " RETURN " + ids;
          for (const std::string& v : maker.hop_vars()) ret += ", " + v;
          break;
        case 1:
          ret = " RETURN DISTINCT " + some + ".x";
          break;
        case 2:
          ret = " RETURN count(*)";
          break;
        case 3:
          // Groups by the single plain item. Summing ids instead of x keeps every addend an Int,
          // which expected_rows relies on when it reads the integer without a check.
          ret = " RETURN " + some + ".x, count(*), sum(id(" + some + "))";
          break;
        case 4: {
          std::string keys;
          // The keys cover every returned column, so rows that tie are identical and each position
          // is decided. That makes SKIP and LIMIT comparable row by row. Descending node keys
          // followed by ascending edge keys test mixed directions.
          for (const std::string& v : cols) keys += (keys.empty() ? "" : ", ") + std::string("id(") + v + ") DESC";
          for (const std::string& v : edge_vars) keys += ", id(" + v + ")";
          ret = " RETURN " + ids + " ORDER BY " + keys + " SKIP " + std::to_string(skip) +
                " LIMIT " + std::to_string(limit);
          compare = Compare::Exact;
          break;
        }
        case 5:
          // Several matches can share one x, and the order among them is open, so only the set of
          // rows and the order of the column are checked.
          ret = " RETURN " + some + ".x ORDER BY " + some + ".x";
          compare = Compare::Sorted;
          break;
        case 6:
          ret = " RETURN " + ids + " LIMIT " + std::to_string(limit);
          compare = Compare::Subset;
          break;
        default:
          // DISTINCT leaves no equal rows and ORDER BY uses all columns, so the cut made by LIMIT
          // is fully determined.
          ret = " RETURN DISTINCT " + ids + " ORDER BY " + ids + " LIMIT " + std::to_string(limit);
          compare = Compare::Exact;
          break;
      }
      const std::string text = "MATCH " + pattern + where + ret;
      // Puts the query text, the parameter values and the index setting into each failure message,
      // enough to repeat the case by hand.
      SCOPED_TRACE(text + " v=" + params.named["v"].debug() + " w=" + params.named["w"].debug() +
                   " id=" + params.named["id"].debug() + (indexed ? " indexed" : ""));
      const MatchQuery query = ok(parse(text));

      BruteForce brute(g, query, params);
      // Computed once for all rounds, since nothing writes to the store between them.
      const std::vector<Assignment> matches = brute.matches();
      Rows want = expected_rows(g, query, params, matches, compare);
      for (int round = 0; round < 3; ++round) {
        const Rows got = ok(db.read_tx([&](RTx& tx) { return execute(tx, query, params); })).rows;
        check(compare, want, got, query);
      }
    }
  }

  // Turns the matches into the rows the query should return: group or project, then remove
  // duplicates, then sort and page. The last step is done only for Exact. For Subset the rows stay
  // uncut, because any of them may be returned, and check applies the limit itself.
  static Rows expected_rows(const Graph& g, const MatchQuery& q, const Params& p,
                            const std::vector<Assignment>& matches, Compare compare) {
    const uint64_t skip = q.skip ? static_cast<uint64_t>(*ok(q.skip->bind(p)).as_int()) : 0;
    std::optional<uint64_t> limit;
    if (q.limit) limit = static_cast<uint64_t>(*ok(q.limit->bind(p)).as_int());
    const bool aggregate = std::any_of(q.items.begin(), q.items.end(), [](const ReturnItem& i) {
      return std::holds_alternative<rexpr::Aggregate>(i.expr);
    });
    Rows rows;
    if (aggregate) {
      // Group by the plain items (record encoding), count(*) and sum of ids.
      std::vector<std::pair<std::string, Row>> groups;
      for (const Assignment& a : matches) {
        Row key;
        std::vector<PropValue> sums;
        BruteContext ctx(g, q, p, a);
        for (const ReturnItem& item : q.items) {
          if (const auto* plain = std::get_if<rexpr::Plain>(&item.expr)) {
            key.push_back(ok(eval(ctx, plain->expr)));
          }
        }
        const std::string e = encoded(key);
        // Groups stay in the order their first match appeared; check sorts the rows, so this order
        // doesn't matter.
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const auto& gr) { return gr.first == e; });
        if (it == groups.end()) {
          Row row;
          for (const ReturnItem& item : q.items) {
            if (std::holds_alternative<rexpr::Plain>(item.expr)) {
              row.push_back(key[row.size() == 0 ? 0 : 0]);
            } else {
              row.push_back(PropValue(int64_t{0}));
            }
          }
          groups.emplace_back(e, row);
          it = groups.end() - 1;
        }
        // A group's row has one slot per return item, so the item's index is also its column.
        // Plain columns keep the value set when the group was created.
        for (size_t i = 0; i < q.items.size(); ++i) {
          const auto* agg = std::get_if<rexpr::Aggregate>(&q.items[i].expr);
          if (agg == nullptr) continue;
          // Count adds 1 per match without evaluating an argument; any other function is treated
          // as a sum, the only other one these queries use.
          const int64_t add = agg->func == AggFunc::Count ? 1 : *ok(eval(ctx, *agg->arg)).as_int();
          it->second[i] = PropValue(*it->second[i].as_int() + add);
        }
      }
      // With no matches there are no groups, yet a lone count(*) still returns one row holding 0.
      // A query that also has a grouping column returns no rows, and the item count tells the two
      // apart.
      if (groups.empty() && q.items.size() == 1) rows.push_back({PropValue(int64_t{0})});
      for (auto& [e, row] : groups) rows.push_back(row);
    } else {
      for (const Assignment& a : matches) rows.push_back(eval_row(g, q, p, a, plain_exprs(q)));
    }
    // Comes before paging, because LIMIT counts the rows left after duplicates are gone.
    if (q.distinct) rows = distinct(rows);
    if (compare == Compare::Exact) {
      // The first key on which two rows differ decides, and a descending key flips its result: for
      // id(n0) DESC, 5 goes before 3. std::get requires each ORDER BY key to be a returned column,
      // as it is in the shapes checked as Exact.
      std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        for (size_t k = 0; k < q.order_by.size(); ++k) {
          const size_t col = std::get<order::Column>(q.order_by[k].first).index;
          const auto o = total_cmp(a[col], b[col]);
          if (o == 0) continue;
          return q.order_by[k].second == SortOrder::Desc ? o > 0 : o < 0;
        }
        return false;
      });
      rows = page(rows, skip, limit);
    }
    return rows;
  }

  // Compares one engine result with the expected rows, as strictly as the query's shape permits.
  static void check(Compare compare, const Rows& want, const Rows& got, const MatchQuery& q) {
    switch (compare) {
      case Compare::Exact:
        EXPECT_EQ(show(got), show(want));
        return;
      case Compare::Multiset:
        EXPECT_EQ(show(sorted_by_encoding(got)), show(sorted_by_encoding(want)));
        return;
      case Compare::Sorted:
        EXPECT_EQ(show(sorted_by_encoding(got)), show(sorted_by_encoding(want)));
        // Starts at 1 to look at neighbouring pairs, so results of zero or one row pass. Only the
        // engine's rows are tested for order, as the expected ones were never sorted.
        for (size_t i = 1; i < got.size(); ++i) {
          EXPECT_TRUE(total_cmp(got[i - 1][0], got[i][0]) <= 0) << show(got);
        }
        return;
      case Compare::Subset: {
        // Empty parameters are enough because the limit is written into the query text as a
        // number.
        const uint64_t limit = static_cast<uint64_t>(*ok(q.limit->bind(Params{})).as_int());
        // A limit of 5 over 3 expected rows must give 3, and a limit of 2 must give 2; returning
        // too few is an error as well.
        EXPECT_EQ(got.size(), std::min<size_t>(limit, want.size()));
        Rows rest = want;
        for (const Row& row : got) {
          const auto it = std::find_if(rest.begin(), rest.end(),
                                       [&](const Row& r) { return encoded(r) == encoded(row); });
          if (it == rest.end()) {
            ADD_FAILURE() << "unexpected row " << show({row});
            return;
          }
          // Each expected row can be used up once, so a row expected twice but returned three
          // times is reported.
          rest.erase(it);
        }
        return;
      }
    }
  }
};
TYPED_TEST_SUITE(MatchDifferentialTest, ::vuqra::graph::graph_testing::GraphEngines);

// Each seed gives its own store, graph and 25 queries, so the 12 seeds make 300 queries per
// engine, each run three times.
TYPED_TEST(MatchDifferentialTest, AgreesWithBruteForceWithoutIndexes) {
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    this->run(seed, false);
  }
}

// The seeds differ from those of the test without indexes, so this one also covers other graphs
// and queries.
TYPED_TEST(MatchDifferentialTest, AgreesWithBruteForceWithPropertyIndexes) {
  for (uint64_t seed = 101; seed <= 112; ++seed) {
    SCOPED_TRACE(seed);
    this->run(seed, true);
  }
}

}  // namespace
}  // namespace vuqra::lang::graph
