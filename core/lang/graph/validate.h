// Static checks of a parsed graph query: every variable an expression names is defined by the
// path pattern and used in a way that fits what it stands for (a node, one edge, a list of edges).
// `var_kinds` also gives the executor the pattern's variables. Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/lang/graph/query.h"
#include "core/result.h"

namespace vuqra::lang::graph {

enum class VarKind : uint8_t {
  Node,          // one node
  Rel,           // one edge: a relationship without a hop range
  VarLengthRel,  // a list of edges: a relationship written with "*"
};

// Pattern variables by name, compared and ordered byte for byte.
using VarTable = std::map<std::string, VarKind, std::less<>>;

// The pattern's variables: nodes first (a node name may repeat), then relationships, whose names
// must be new ("variable '{}' is bound twice").
Result<VarTable> var_kinds(const MatchQuery& query);

// The first misuse of a variable in WHERE, RETURN and ORDER BY, in that order; InvalidQuery
// without a position.
Status validate(const MatchQuery& query);

}  // namespace vuqra::lang::graph
