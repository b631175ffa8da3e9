// The optional row filter of a search, checked against the table before anything is read.
// Thread-safety: pure function.
#pragma once

#include <optional>

#include "core/relational/query/query.h"
#include "core/relational/rows/expr.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"

namespace vuqra {

// None without a filter; otherwise a Query whose filter list holds a copy of `filter` and that
// sets nothing else, once every column it names is known (SchemaMismatch "unknown column '{}'").
Result<std::optional<Query>> validated_filter(const TableSchema& schema, const Expr* filter);

}  // namespace vuqra
