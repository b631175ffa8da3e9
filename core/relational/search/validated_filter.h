// validated_filter: a search's optional row filter as a Query over the table, its columns checked
// against the schema before the search reads anything. Thread-safety: a pure function.
#pragma once

#include <optional>

#include "core/relational/expr.h"
#include "core/relational/query/query.h"
#include "core/relational/schema.h"
#include "core/result.h"

namespace vuqra {

// None without a filter; otherwise a Query holding a copy of it as its one conjunct, with no
// ordering, paging or projection. SchemaMismatch "unknown column '{}'" for a name the table lacks.
Result<std::optional<Query>> validated_filter(const TableSchema& schema, const Expr* filter);

}  // namespace vuqra
