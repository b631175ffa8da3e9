// GraphRows: a graph query's answer as the projection leaves it: the column names and the values
// of every row one after another, one per column, so that no row is a container of its own. It
// is written out as it is (the boundary encoding) or made a QueryResult.
// Thread-safety: a value type.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/lang/query_result.h"
#include "core/value.h"

namespace vuqra::lang::graph {

struct GraphRows {
  std::vector<std::string> columns;
  std::vector<PropValue> values;  // row after row, columns.size() each

  size_t row_count() const { return columns.empty() ? 0 : values.size() / columns.size(); }
  std::span<const PropValue> row(size_t at) const {
    return std::span<const PropValue>(values).subspan(at * columns.size(), columns.size());
  }

  // The same rows as a QueryResult (affected 0).
  QueryResult to_query_result() && {
    QueryResult result;
    const size_t rows = row_count();
    result.rows.reserve(rows);
    for (size_t r = 0; r < rows; ++r) {
      const auto first = values.begin() + static_cast<std::ptrdiff_t>(r * columns.size());
      result.rows.emplace_back(std::make_move_iterator(first),
                               std::make_move_iterator(first + static_cast<std::ptrdiff_t>(
                                                                   columns.size())));
    }
    result.columns = std::move(columns);
    return result;
  }
};

}  // namespace vuqra::lang::graph
