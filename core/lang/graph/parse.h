// The graph query parser: the text of one read-only `MATCH ... RETURN` query to a validated
// `MatchQuery`, or InvalidQuery with a positioned message. Parameters stay unbound.
// Thread-safety: a pure function of its text.
#pragma once

#include <string_view>

#include "core/lang/graph/query.h"
#include "core/result.h"

namespace vuqra::lang::graph {

Result<MatchQuery> parse(std::string_view text);

}  // namespace vuqra::lang::graph
