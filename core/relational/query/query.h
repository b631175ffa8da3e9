// Query: which rows of one table to read (filter conjuncts) and how to order, page and project
// them; and the check that every column it names exists.
// Thread-safety: a value type; a built query is only read and may be shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/relational/rows/expr.h"
#include "core/relational/rows/row.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"

namespace vuqra {

enum class Order : uint8_t { Asc, Desc };

struct OrderBy {
  std::string column;  // a declared column or a dotted path
  Order order = Order::Asc;

  friend bool operator==(const OrderBy&, const OrderBy&) = default;
};

struct Query {
  std::vector<Expr> filter;       // conjuncts; empty matches every row
  std::vector<OrderBy> order_by;  // most significant first
  uint64_t offset = 0;
  std::optional<uint64_t> limit;                    // absent: no limit
  std::optional<std::vector<std::string>> columns;  // projection; absent: every column

  // Builder steps: append a conjunct, or an ordering key.
  Query& where(Expr conjunct) & {
    filter.push_back(std::move(conjunct));
    return *this;
  }
  Query&& where(Expr conjunct) && { return std::move(where(std::move(conjunct))); }
  Query& order(std::string_view column, Order direction) & {
    order_by.push_back({std::string(column), direction});
    return *this;
  }
  Query&& order(std::string_view column, Order direction) && {
    return std::move(order(column, direction));
  }

  // Whether the row satisfies every conjunct, tried in order.
  bool matches(const TableSchema& schema, const Row& row) const;

  // InvalidQuery "filter nests deeper than {} levels" for a conjunct deeper than kMaxExprDepth;
  // then SchemaMismatch "unknown column '{}'" for the first unknown name: filter and ORDER BY
  // names (dotted paths allowed) before the projection and then `extra` names (declared names
  // only). Every executor runs this before it reads, plans or evaluates anything.
  Status check_columns(const TableSchema& schema,
                       std::span<const std::string_view> extra = {}) const;
};

// SchemaMismatch (table, "unknown column '{}'").
VuqError unknown_column(const TableSchema& schema, std::string_view name);

}  // namespace vuqra
