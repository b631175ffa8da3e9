// The SQL executor's template bodies and the helpers they share with exec.cc. Included only where
// the executor is compiled for a storage engine's transactions (instances/sql_exec.cc), so that
// no other file compiles the relational operations it runs.
// Thread-safety: as exec.h.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/lang/params.h"
#include "core/lang/query_result.h"
#include "core/lang/sql/exec.h"
#include "core/lang/sql/parse.h"
#include "core/lang/sql/result_budget.h"
#include "core/lang/sql/statement.h"
#include "core/lang/sql/view_sql.h"
#include "core/relational/db/write.h"
#include "core/relational/ddl/migrate.h"
#include "core/relational/query/agg.h"
#include "core/relational/query/aggregate.h"
#include "core/relational/query/modify.h"
#include "core/relational/query/query.h"
#include "core/relational/query/select.h"
#include "core/relational/rows/column_map.h"
#include "core/relational/rows/expr.h"
#include "core/relational/rows/row.h"
#include "core/relational/schema/catalog.h"
#include "core/relational/schema/schema.h"
#include "core/relational/schema/schema_builder.h"
#include "core/relational/txn/views.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::lang::sql {

namespace exec_detail {

// Where an output column of an aggregate SELECT comes from.
struct AggSource {
  bool is_group = false;
  size_t index = 0;  // into group_by, or into the aggregate list
};

// The output names and sources of an aggregate SELECT list; InvalidQuery for a bare column
// outside GROUP BY and for '*'.
struct AggPlan {
  std::vector<std::string> names;
  std::vector<AggSource> sources;
  std::vector<Agg> aggs;
};
Result<AggPlan> plan_aggregate(const stmt::Select& select);

// Maps the aggregate rows onto the output columns, then orders (stable, total_cmp), skips and
// limits them; each output row is charged to `budget` before it is built, and its group let go.
Result<std::vector<std::vector<PropValue>>> shape_aggregate(
    const stmt::Select& select, const AggPlan& plan, std::vector<AggregateRow> groups,
    std::optional<uint64_t> limit, std::optional<uint64_t> offset, ResultBudget& budget);

// The output names and column paths of a plain SELECT list; unknown_column for a path whose
// root is not declared.
Status plan_plain(const TableSchema& schema, const stmt::Select& select,
                  std::vector<std::string>& names, std::vector<std::string>& paths);

// The query of a WHERE clause: empty, or with the bound condition as its only conjunct.
Result<Query> where_query(const std::optional<Cond>& filter, const Params& params);

// The target columns and bound rows of an INSERT.
Result<std::vector<ColumnMap>> insert_rows(const TableSchema& schema, const stmt::Insert& insert,
                                           const Params& params);

QueryResult affected(uint64_t count);

// Builds the changed definition and migrates the table to it; the empty result.
template <StorageWriteTx Tx>
Result<QueryResult> migrate(Tx& tx, TableSchemaBuilder builder) {
  VUQ_ASSIGN_OR_RETURN(TableSchema next, std::move(builder).build());
  VUQ_TRY(ensure_table_in(tx, next));
  return affected(0);
}

}  // namespace exec_detail

template <StorageReadTx Tx>
Result<QueryResult> execute_read(Tx& tx, const Statement& statement, const Params& params) {
  const auto* select = std::get_if<stmt::Select>(&statement);
  if (select == nullptr) {
    return VuqError::invalid_query("this statement modifies data; run it in a write transaction");
  }
  return execute_select(tx, *select, params);
}

namespace exec_detail {

// Whether the SELECT aggregates: a GROUP BY or an aggregate item.
inline bool aggregates(const stmt::Select& select) {
  return !select.group_by.empty() ||
         std::any_of(select.items.begin(), select.items.end(), [](const SelectItem& item) {
           return std::holds_alternative<select_item::Aggregate>(item);
         });
}

}  // namespace exec_detail

template <StorageReadTx Tx>
Result<std::optional<BoundSelect>> bind_plain_select(Tx& tx, const stmt::Select& select,
                                                     const Params& params) {
  // execute_select binds an aggregate SELECT itself, in the same order and with the same errors.
  if (exec_detail::aggregates(select)) return std::optional<BoundSelect>();
  // The catalog's shared schema, not a copy: a select only reads it.
  BoundSelect bound;
  VUQ_ASSIGN_OR_RETURN(bound.schema, require_schema_ref_in(tx, select.table));
  VUQ_ASSIGN_OR_RETURN(bound.query, exec_detail::where_query(select.filter, params));
  VUQ_ASSIGN_OR_RETURN(std::optional<uint64_t> limit, bind_count(select.limit, params, "LIMIT"));
  VUQ_ASSIGN_OR_RETURN(std::optional<uint64_t> offset, bind_count(select.offset, params, "OFFSET"));
  for (const auto& [column, order] : select.order_by) bound.query.order(column, order);
  bound.query.offset = offset.value_or(0);
  bound.query.limit = limit;
  VUQ_TRY(exec_detail::plan_plain(*bound.schema, select, bound.columns, bound.paths));
  // The rows a sort keeps hold only the columns the SELECT list reads. A list that reads every
  // column leaves the projection out, and with it the work of trimming rows it would not narrow.
  std::vector<std::string> roots = root_columns(*bound.schema, bound.paths);
  if (roots.size() < bound.schema->def().columns.size()) bound.query.columns = std::move(roots);
  return std::optional<BoundSelect>(std::move(bound));
}

template <StorageReadTx Tx>
Result<QueryResult> execute_select(Tx& tx, const stmt::Select& select, const Params& params) {
  QueryResult out;
  ResultBudget budget;
  HeldBytes kept = held_rows_budget();
  if (!exec_detail::aggregates(select)) {
    VUQ_ASSIGN_OR_RETURN(std::optional<BoundSelect> bound, bind_plain_select(tx, select, params));
    VUQ_TRY(budget.charge_columns(bound->columns));
    VUQ_ASSIGN_OR_RETURN(out.rows, select_values_in(
                                       tx, *bound->schema, bound->query, bound->paths,
                                       [&budget](std::span<const PropValue* const> values) {
                                         return budget.charge_row(values);
                                       },
                                       &kept));
    out.columns = std::move(bound->columns);
    return out;
  }
  VUQ_ASSIGN_OR_RETURN(const std::shared_ptr<const TableSchema> held,
                       require_schema_ref_in(tx, select.table));
  const TableSchema& schema = *held;
  VUQ_ASSIGN_OR_RETURN(Query query, exec_detail::where_query(select.filter, params));
  VUQ_ASSIGN_OR_RETURN(std::optional<uint64_t> limit, bind_count(select.limit, params, "LIMIT"));
  VUQ_ASSIGN_OR_RETURN(std::optional<uint64_t> offset, bind_count(select.offset, params, "OFFSET"));
  VUQ_ASSIGN_OR_RETURN(exec_detail::AggPlan plan, exec_detail::plan_aggregate(select));
  for (const std::string& entry : select.group_by) {
    if (!root_column(schema, entry)) return vuqra::unknown_column(schema, entry);
  }
  VUQ_TRY(budget.charge_columns(plan.names));
  VUQ_ASSIGN_OR_RETURN(std::vector<AggregateRow> groups,
                       aggregate_in(tx, schema, query, select.group_by, plan.aggs, &kept));
  VUQ_ASSIGN_OR_RETURN(out.rows, exec_detail::shape_aggregate(select, plan, std::move(groups),
                                                              limit, offset, budget));
  out.columns = std::move(plan.names);
  return out;
}

template <StorageWriteTx Tx>
Result<QueryResult> execute(Tx& tx, const Statement& statement, const Params& params) {
  using exec_detail::affected;
  if (const auto* s = std::get_if<stmt::Select>(&statement)) {
    return execute_select(tx, *s, params);
  }
  if (const auto* s = std::get_if<stmt::Insert>(&statement)) {
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, require_schema_in(tx, s->table));
    VUQ_ASSIGN_OR_RETURN(std::vector<ColumnMap> maps, exec_detail::insert_rows(schema, *s, params));
    VUQ_ASSIGN_OR_RETURN(std::vector<PropValue> keys,
                         insert_bulk_in(tx, schema, std::move(maps), s->upsert));
    QueryResult out;
    out.columns.push_back(schema.def().primary_key);
    out.affected = keys.size();
    out.rows.reserve(keys.size());
    for (PropValue& key : keys) out.rows.push_back({std::move(key)});
    return out;
  }
  if (const auto* s = std::get_if<stmt::Update>(&statement)) {
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, require_schema_in(tx, s->table));
    VUQ_ASSIGN_OR_RETURN(Query query, exec_detail::where_query(s->filter, params));
    std::vector<ColumnAssignment> set;
    set.reserve(s->assignments.size());
    for (const auto& [column, operand] : s->assignments) {
      VUQ_ASSIGN_OR_RETURN(PropValue value, operand.bind(params));
      set.emplace_back(column, std::move(value));
    }
    for (const ColumnAssignment& a : set) {
      if (schema.column(a.first) == nullptr) return vuqra::unknown_column(schema, a.first);
    }
    VUQ_ASSIGN_OR_RETURN(uint64_t count, update_in(tx, schema, query, std::move(set)));
    return affected(count);
  }
  if (const auto* s = std::get_if<stmt::Delete>(&statement)) {
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, require_schema_in(tx, s->table));
    VUQ_ASSIGN_OR_RETURN(Query query, exec_detail::where_query(s->filter, params));
    VUQ_ASSIGN_OR_RETURN(uint64_t count, delete_in(tx, schema, query));
    return affected(count);
  }
  if (const auto* s = std::get_if<stmt::CreateTable>(&statement)) {
    VUQ_ASSIGN_OR_RETURN(std::optional<TableSchema> stored, load_schema_in(tx, s->schema.name()));
    if (stored) {
      if (s->if_not_exists) return affected(0);
      return VuqError::invalid_query(fmt::format("table '{}' already exists", s->schema.name()));
    }
    VUQ_TRY(create_table_in(tx, s->schema));
    return affected(0);
  }
  if (const auto* s = std::get_if<stmt::DropTable>(&statement)) {
    VUQ_ASSIGN_OR_RETURN(bool existed, drop_table_in(tx, s->table));
    if (!existed && !s->if_exists) return VuqError::table_not_found(s->table);
    return affected(0);
  }
  if (const auto* s = std::get_if<stmt::CreateIndex>(&statement)) {
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, require_schema_in(tx, s->table));
    if (schema.is_indexed(s->column) && !s->if_not_exists) {
      return VuqError::invalid_query(
          fmt::format("column '{}' of '{}' is already indexed", s->column, s->table));
    }
    return exec_detail::migrate(tx, schema.to_builder().index(s->column));
  }
  if (const auto* s = std::get_if<stmt::DropIndex>(&statement)) {
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, require_schema_in(tx, s->table));
    if (!schema.is_indexed(s->column)) {
      if (s->if_exists) return affected(0);
      return VuqError::invalid_query(
          fmt::format("column '{}' of '{}' is not indexed", s->column, s->table));
    }
    return exec_detail::migrate(tx, schema.to_builder().drop_index(s->column));
  }
  if (const auto* s = std::get_if<stmt::AddColumn>(&statement)) {
    VUQ_ASSIGN_OR_RETURN(TableSchema schema, require_schema_in(tx, s->table));
    if (schema.column(s->column.name) != nullptr) {
      return VuqError::invalid_query(
          fmt::format("column '{}' already exists in '{}'", s->column.name, s->table));
    }
    return exec_detail::migrate(tx, schema.to_builder().column(s->column));
  }
  const auto& s = std::get<stmt::DropColumn>(statement);
  VUQ_ASSIGN_OR_RETURN(TableSchema schema, require_schema_in(tx, s.table));
  if (schema.column(s.column) == nullptr) return vuqra::unknown_column(schema, s.column);
  if (s.column == schema.def().primary_key) {
    return VuqError::invalid_query("cannot drop the primary key column");
  }
  return exec_detail::migrate(tx, schema.to_builder().drop_column(s.column));
}

template <StorageWriteTx Tx>
Result<QueryResult> run_sql(const RelBatchView<Tx>& view, std::string_view text, Params params) {
  VUQ_ASSIGN_OR_RETURN(Statement statement, parse(text));
  return execute(view.tx(), statement, std::as_const(params));
}

template <StorageReadTx Tx>
Result<QueryResult> run_sql(const RelReadView<Tx>& view, std::string_view text, Params params) {
  VUQ_ASSIGN_OR_RETURN(Statement statement, parse(text));
  return execute_read(view.tx(), statement, std::as_const(params));
}

}  // namespace vuqra::lang::sql
