/*
 * Turns parsed SQL conditions, select lists and insert rows into the expressions, plans and column
 * maps that execution works with. Conditions are bound recursively, each operand receiving its
 * parameter value on the way. An aggregate SELECT takes two steps: a plan records where each
 * output column comes from, and shaping later uses that same plan to turn the computed groups into
 * ordered, paged rows. The plan's indexes are only meaningful for groups computed from its own
 * aggregate list and the statement's GROUP BY order.
 */
#include "core/lang/sql/exec.h"

#include <fmt/format.h>

#include <algorithm>
#include <compare>
#include <set>

#include "core/lang/sql/exec_impl.h"

namespace vuqra::lang::sql {

namespace {

// LIKE 'abc%' (case-sensitive, one trailing '%', no wildcard before it) as StartsWith, so that
// an index on the column can serve it; every other pattern stays Like.
Expr like_expr(const std::string& column, std::string pattern, bool case_insensitive) {
  // The first wildcard must also be the last character. 'abc%' finds it at 3, which is size - 1,
  // and qualifies; 'a_c%' finds one at 1 and stays Like.
  if (!case_insensitive && !pattern.empty() && pattern.back() == '%' &&
      pattern.find_first_of("%_") == pattern.size() - 1) {
    pattern.pop_back();
    return Expr::starts_with(column, std::move(pattern));
  }
  return Expr::like(column, std::move(pattern), case_insensitive);
}

// Keeps the members' order and stops at the first one that fails to bind.
Result<std::vector<Expr>> bind_all(const std::vector<Cond>& members, const Params& params) {
  std::vector<Expr> out;
  out.reserve(members.size());
  for (const Cond& member : members) {
    VUQ_ASSIGN_OR_RETURN(Expr e, bind_expr(member, params));
    out.push_back(std::move(e));
  }
  return out;
}

Expr negate_if(bool negated, Expr e) { return negated ? Expr::not_(std::move(e)) : std::move(e); }

}  // namespace

// Recurses through And, Or and the final branch, which takes a condition wrapping a single inner
// one. The branches are chosen at compile time, so a new condition type without its own branch
// lands in that last one and must have an inner member to compile.
Result<Expr> bind_expr(const Cond& cond, const Params& params) {
  return std::visit(
      [&](const auto& c) -> Result<Expr> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, cond::Cmp>) {
          VUQ_ASSIGN_OR_RETURN(PropValue v, c.value.bind(params));
          return Expr::cmp(c.column, std::move(v), c.op);
        } else if constexpr (std::is_same_v<C, cond::In>) {
          std::vector<PropValue> values;
          values.reserve(c.values.size());
          for (const Operand& o : c.values) {
            VUQ_ASSIGN_OR_RETURN(PropValue v, o.bind(params));
            values.push_back(std::move(v));
          }
          return negate_if(c.negated, Expr::in(c.column, std::move(values)));
        } else if constexpr (std::is_same_v<C, cond::IsNull>) {
          // Has no operand to bind, so this branch can't fail.
          return c.negated ? Expr::is_not_null(c.column) : Expr::is_null(c.column);
        } else if constexpr (std::is_same_v<C, cond::Between>) {
          VUQ_ASSIGN_OR_RETURN(PropValue low, c.low.bind(params));
          VUQ_ASSIGN_OR_RETURN(PropValue high, c.high.bind(params));
          std::vector<Expr> both;
          // Both ends are inclusive: BETWEEN 3 AND 7 becomes >= 3 and <= 7. The bounds are not
          // swapped when given in reverse. NOT negates the pair as a whole, not each comparison.
          both.push_back(Expr::cmp(c.column, std::move(low), CmpOp::Ge));
          both.push_back(Expr::cmp(c.column, std::move(high), CmpOp::Le));
          return negate_if(c.negated, Expr::and_(std::move(both)));
        } else if constexpr (std::is_same_v<C, cond::Like>) {
          VUQ_ASSIGN_OR_RETURN(PropValue pattern, c.pattern.bind(params));
          // Points into the local bound value, so the text can be moved out below without touching
          // the statement or the parameters.
          std::string* text = pattern.as_str();
          if (text == nullptr) {
            return VuqError::invalid_query(
                fmt::format("the LIKE pattern for '{}' must be a string", c.column));
          }
          return negate_if(c.negated, like_expr(c.column, std::move(*text), c.case_insensitive));
        } else if constexpr (std::is_same_v<C, cond::Contains>) {
          VUQ_ASSIGN_OR_RETURN(PropValue v, c.value.bind(params));
          return Expr::contains(c.column, std::move(v));
        } else if constexpr (std::is_same_v<C, cond::And>) {
          VUQ_ASSIGN_OR_RETURN(std::vector<Expr> members, bind_all(c.members, params));
          return Expr::and_(std::move(members));
        } else if constexpr (std::is_same_v<C, cond::Or>) {
          VUQ_ASSIGN_OR_RETURN(std::vector<Expr> members, bind_all(c.members, params));
          return Expr::or_(std::move(members));
        } else {
          VUQ_ASSIGN_OR_RETURN(Expr inner, bind_expr(*c.inner, params));
          return Expr::not_(std::move(inner));
        }
      },
      cond.v);
}

VuqError unknown_column(const TableSchema& schema, std::string_view name) {
  // The qualifier matters: unqualified, the name would also find this very function.
  return vuqra::unknown_column(schema, name);
}

Agg to_agg(SelectAgg func, const std::optional<std::string>& arg) {
  switch (func) {
    case SelectAgg::Count:
      // Without an argument this counts rows; with one it counts by column. The other functions
      // have no such form and pass an empty column name if the argument is absent.
      return arg ? Agg::count_column(*arg) : Agg::count();
    case SelectAgg::Sum:
      return Agg::sum(arg.value_or(""));
    case SelectAgg::Avg:
      return Agg::avg(arg.value_or(""));
    case SelectAgg::Min:
      return Agg::min(arg.value_or(""));
    case SelectAgg::Max:
      break;
  }
  return Agg::max(arg.value_or(""));
}

// Gives the default output name, such as count(*) or sum(price). ORDER BY can refer to an
// unaliased aggregate by this text.
std::string agg_name(SelectAgg func, const std::optional<std::string>& arg) {
  std::string_view name = "max";
  switch (func) {
    case SelectAgg::Count:
      name = "count";
      break;
    case SelectAgg::Sum:
      name = "sum";
      break;
    case SelectAgg::Avg:
      name = "avg";
      break;
    case SelectAgg::Min:
      name = "min";
      break;
    case SelectAgg::Max:
      break;
  }
  return fmt::format("{}({})", name, arg ? std::string_view(*arg) : std::string_view("*"));
}

namespace exec_detail {

// Adds one name and one source per select item, so output positions equal item positions. For
// SELECT city, count(*), sum(x) GROUP BY region, city the sources are group 1, value 0 and value
// 1.
Result<AggPlan> plan_aggregate(const stmt::Select& select) {
  AggPlan plan;
  for (const SelectItem& item : select.items) {
    if (const auto* ref = std::get_if<select_item::ColumnRef>(&item)) {
      // Compares the written path, not the alias, with the GROUP BY entries.
      auto it = std::find(select.group_by.begin(), select.group_by.end(), ref->path);
      if (it == select.group_by.end()) {
        return VuqError::invalid_query(fmt::format(
            "column '{}' must appear in GROUP BY or be inside an aggregate", ref->path));
      }
      plan.names.push_back(ref->alias.value_or(ref->path));
      plan.sources.push_back({true, static_cast<size_t>(it - select.group_by.begin())});
    } else if (const auto* agg = std::get_if<select_item::Aggregate>(&item)) {
      plan.names.push_back(agg->alias ? *agg->alias : agg_name(agg->func, agg->arg));
      // Must come before the aggregate is appended: the size at this point is the index it will
      // get.
      plan.sources.push_back({false, plan.aggs.size()});
      plan.aggs.push_back(to_agg(agg->func, agg->arg));
    } else {
      return VuqError::invalid_query("SELECT * can't be combined with GROUP BY or aggregates");
    }
  }
  return plan;
}

namespace {

// The output column an aggregate ORDER BY entry names: an output name first, then the path of a
// column item (so a group column can be named by its path despite an alias).
std::optional<size_t> order_column(const stmt::Select& select, const AggPlan& plan,
                                   const std::string& name) {
  // With repeated output names the leftmost column is taken.
  auto by_name = std::find(plan.names.begin(), plan.names.end(), name);
  if (by_name != plan.names.end()) return static_cast<size_t>(by_name - plan.names.begin());
  for (size_t i = 0; i < select.items.size(); ++i) {
    const auto* ref = std::get_if<select_item::ColumnRef>(&select.items[i]);
    // The item index serves as the output column because the plan holds one column per item.
    if (ref != nullptr && ref->path == name) return i;
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<std::vector<PropValue>>> shape_aggregate(
    const stmt::Select& select, const AggPlan& plan, std::vector<AggregateRow> groups,
    std::optional<uint64_t> limit, std::optional<uint64_t> offset, ResultBudget& budget) {
  // Resolved before any row is built, so a bad ORDER BY name fails without charging the budget.
  std::vector<std::pair<size_t, bool>> keys;  // (output column, descending)
  for (const auto& [name, order] : select.order_by) {
    std::optional<size_t> column = order_column(select, plan, name);
    if (!column) {
      return VuqError::invalid_query(
          fmt::format("ORDER BY '{}' must name an output column of the aggregate query", name));
    }
    keys.emplace_back(*column, order == Order::Desc);
  }
  // Without ORDER BY the page is known before any row is built: only its groups are shaped.
  size_t first = 0;
  size_t end = groups.size();
  if (keys.empty()) {
    // With 10 groups, offset 4 and limit 3 this gives groups 4 to 6; offset 20 is clamped to 10
    // and leaves none. Comparing the limit with the remaining count avoids an overflow in first +
    // limit.
    first = static_cast<size_t>(std::min<uint64_t>(offset.value_or(0), groups.size()));
    if (limit && *limit < end - first) end = first + static_cast<size_t>(*limit);
  }
  std::vector<std::vector<PropValue>> rows;
  rows.reserve(end - first);
  std::vector<const PropValue*> cells(plan.sources.size());
  for (size_t g = first; g < end; ++g) {
    AggregateRow& group = groups[g];
    for (size_t i = 0; i < plan.sources.size(); ++i) {
      const AggSource& source = plan.sources[i];
      cells[i] = source.is_group ? &group.group[source.index] : &group.values[source.index];
    }
    // Charged through pointers before anything is copied, so a row over budget is never built.
    // With ORDER BY every group is charged, including those the page later drops.
    VUQ_TRY(budget.charge_row(cells));
    std::vector<PropValue> row;
    row.reserve(cells.size());
    // Copied, not moved, because two items may read the same group column, as in SELECT city,
    // city. The pointers are used up before the group is reset.
    for (const PropValue* cell : cells) row.push_back(*cell);
    rows.push_back(std::move(row));
    // Let go once shaped, so that the groups and the rows are not held twice over.
    group = AggregateRow();
  }
  if (keys.empty()) return rows;
  // The first key that differs decides, in its own direction. Rows equal on all keys keep the
  // order of their groups.
  std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
    for (const auto& [column, descending] : keys) {
      std::strong_ordering c = total_cmp(a[column], b[column]);
      if (c != 0) return descending ? c > 0 : c < 0;
    }
    return false;
  });
  // The offset is cut before the limit, which counts from the first row kept: 5 rows with offset 2
  // and limit 2 leave rows 2 and 3, counted from 0.
  const size_t skip = static_cast<size_t>(std::min<uint64_t>(offset.value_or(0), rows.size()));
  rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(skip));
  if (limit && *limit < rows.size()) rows.resize(static_cast<size_t>(*limit));
  return rows;
}

// Appends to both lists in step: entry i of names labels the value at entry i of paths. An unknown
// column returns early with the earlier entries already added.
Status plan_plain(const TableSchema& schema, const stmt::Select& select,
                  std::vector<std::string>& names, std::vector<std::string>& paths) {
  const std::string& pk = schema.def().primary_key;
  for (const SelectItem& item : select.items) {
    if (const auto* ref = std::get_if<select_item::ColumnRef>(&item)) {
      if (!root_column(schema, ref->path)) return vuqra::unknown_column(schema, ref->path);
      names.push_back(ref->alias.value_or(ref->path));
      paths.push_back(ref->path);
      continue;
    }
    // Only Star reaches here: a plain SELECT holds no aggregate item.
    names.push_back(pk);
    paths.push_back(pk);
    for (const ColumnSchema& column : schema.def().columns) {
      // The key has already been put first, so columns name, id with key id expand to id, name.
      if (column.name == pk) continue;
      names.push_back(column.name);
      paths.push_back(column.name);
    }
  }
  return ok_status();
}

Result<Query> where_query(const std::optional<Cond>& filter, const Params& params) {
  // Without a filter the query stays as constructed, with no condition set.
  Query query;
  if (filter) {
    VUQ_ASSIGN_OR_RETURN(Expr e, bind_expr(*filter, params));
    query.where(std::move(e));
  }
  return query;
}

Result<std::vector<ColumnMap>> insert_rows(const TableSchema& schema, const stmt::Insert& insert,
                                           const Params& params) {
  std::vector<std::string> targets;
  if (insert.columns) {
    targets = *insert.columns;
  } else {
    // Values without a column list follow the definition's order, not the key-first order that *
    // expands to.
    for (const ColumnSchema& column : schema.def().columns) targets.push_back(column.name);
  }
  std::set<std::string_view> seen;
  for (const std::string& name : targets) {
    // A repeated name would otherwise let its later value silently overwrite the earlier one in
    // the row's map. The views stay valid because targets is not changed after this.
    if (!seen.insert(name).second) {
      return VuqError::invalid_query(fmt::format("column '{}' is listed twice", name));
    }
  }
  std::vector<ColumnMap> maps;
  maps.reserve(insert.rows.size());
  for (size_t i = 0; i < insert.rows.size(); ++i) {
    const std::vector<Operand>& row = insert.rows[i];
    // Guards the indexing of targets below. Rows are counted from 1 in the message.
    if (row.size() != targets.size()) {
      return VuqError::invalid_query(
          fmt::format("row {} has {} values for {} columns", i + 1, row.size(), targets.size()));
    }
    ColumnMap map;
    for (size_t j = 0; j < row.size(); ++j) {
      // One failed operand discards the maps of all earlier rows too, so the caller gets every row
      // or an error.
      VUQ_ASSIGN_OR_RETURN(PropValue v, row[j].bind(params));
      map[targets[j]] = std::move(v);
    }
    maps.push_back(std::move(map));
  }
  return maps;
}

// Wraps a row count in a result that has no columns and no rows.
QueryResult affected(uint64_t count) {
  QueryResult out;
  out.affected = count;
  return out;
}

}  // namespace exec_detail

}  // namespace vuqra::lang::sql
