// The filter builder: turns the host's flat, post-order list of FfiExprNode records into one
// filter expression, refusing every malformed list with InvalidArgument naming the offending
// node. Linear in nodes plus child references; built expressions are moved, never copied.
// Thread-safety: a pure function.
#pragma once

#include <optional>
#include <vector>

#include "core/relational/rows/expr.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/runtime/error.h"

namespace vuqra::ffi {

// No expression for an empty list; else the root's (the last node's). Also refuses a tree that
// nests deeper than the expression bound (kMaxExprDepth), before it is ever evaluated.
FfiResult<std::optional<Expr>> build_expr(std::vector<FfiExprNode> nodes);

}  // namespace vuqra::ffi
