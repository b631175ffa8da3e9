// Expr: the filter expression over the rows of one table, evaluated row by row in two-valued
// logic, and the column paths through which filters, ORDER BY and GROUP BY reach into a row.
// Thread-safety: a value type; evaluation only reads the expression, the schema and the row.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/relational/rows/row.h"
#include "core/relational/schema/schema.h"
#include "core/result.h"
#include "core/value.h"

namespace vuqra {

// Expressions nest at most this deep (a leaf is depth 1). Evaluation, copying and the column walk
// recurse, so a tree built from outside input (the filter builder, the SQL parser) must pass
// check_expr_depth before it is used.
inline constexpr size_t kMaxExprDepth = kMaxValueDepth;

enum class CmpOp : uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

class Expr {
 public:
  struct Cmp {
    std::string column;
    PropValue value;
    CmpOp op = CmpOp::Eq;
  };
  struct In {
    std::string column;
    std::vector<PropValue> values;
  };
  struct IsNull {
    std::string column;
  };
  struct IsNotNull {
    std::string column;
  };
  struct StartsWith {
    std::string column;
    std::string prefix;
  };
  struct Contains {
    std::string column;
    PropValue value;
  };
  struct Like {
    std::string column;
    std::string pattern;
    bool case_insensitive = false;
  };
  struct And {
    std::vector<Expr> children;
  };
  struct Or {
    std::vector<Expr> children;
  };
  struct Not {
    explicit Not(Expr inner_expr);
    Not(const Not& other);  // deep
    Not& operator=(const Not& other);
    Not(Not&&) noexcept = default;
    Not& operator=(Not&&) noexcept = default;
    ~Not() = default;

    std::unique_ptr<Expr> inner;  // never null, except after a move
  };

  // The variants in their fixed order.
  using Node = std::variant<Cmp, In, IsNull, IsNotNull, StartsWith, Contains, Like, And, Or, Not>;

  // Implicit from each variant, so that a variant converts where an Expr is expected.
  Expr(Cmp v) : node_(std::move(v)) {}         // NOLINT
  Expr(In v) : node_(std::move(v)) {}          // NOLINT
  Expr(IsNull v) : node_(std::move(v)) {}      // NOLINT
  Expr(IsNotNull v) : node_(std::move(v)) {}   // NOLINT
  Expr(StartsWith v) : node_(std::move(v)) {}  // NOLINT
  Expr(Contains v) : node_(std::move(v)) {}    // NOLINT
  Expr(Like v) : node_(std::move(v)) {}        // NOLINT
  Expr(And v) : node_(std::move(v)) {}         // NOLINT
  Expr(Or v) : node_(std::move(v)) {}          // NOLINT
  Expr(Not v) : node_(std::move(v)) {}         // NOLINT
  Expr(const Expr&) = default;
  Expr& operator=(const Expr&) = default;
  Expr(Expr&&) noexcept = default;
  Expr& operator=(Expr&&) noexcept = default;
  // Releases nested children with an explicit stack, so that no tree, however deep, overflows
  // the call stack when it is dropped.
  ~Expr();

  static Expr cmp(std::string column, PropValue value, CmpOp op) {
    return Cmp{std::move(column), std::move(value), op};
  }
  static Expr in(std::string column, std::vector<PropValue> values) {
    return In{std::move(column), std::move(values)};
  }
  static Expr is_null(std::string column) { return IsNull{std::move(column)}; }
  static Expr is_not_null(std::string column) { return IsNotNull{std::move(column)}; }
  static Expr starts_with(std::string column, std::string prefix) {
    return StartsWith{std::move(column), std::move(prefix)};
  }
  static Expr contains(std::string column, PropValue value) {
    return Contains{std::move(column), std::move(value)};
  }
  static Expr like(std::string column, std::string pattern, bool case_insensitive) {
    return Like{std::move(column), std::move(pattern), case_insensitive};
  }
  static Expr and_(std::vector<Expr> children) { return And{std::move(children)}; }
  static Expr or_(std::vector<Expr> children) { return Or{std::move(children)}; }
  // `not` is a reserved word in C++; this is the expression's `not`: Not owning `inner`.
  static Expr not_(Expr inner) { return Not{std::move(inner)}; }

  const Node& node() const { return node_; }

  // Whether the row of the table `schema` describes satisfies the expression. Never fails: a
  // missing column, a dead path or an operand of the wrong kind makes a test false.
  bool eval(const TableSchema& schema, const Row& row) const;

  // For a leaf (any variant but And, Or and Not): whether `value`, what its column reaches in a
  // row (nullptr for nothing), satisfies it, as eval decides. False for And, Or and Not.
  bool test(const PropValue* value) const;

  // Appends every column text the expression mentions, depth first, left to right, duplicates
  // kept. The views borrow from this expression.
  void columns(std::vector<std::string_view>& out) const;

 private:
  Node node_;
};

// How deeply `expr` nests (1 for a leaf or an empty And/Or), counted no further than
// kMaxExprDepth + 1, so that measuring a tree of any depth takes bounded stack.
size_t expr_depth(const Expr& expr);

// InvalidQuery "filter nests deeper than {} levels" when `expr` is deeper than kMaxExprDepth.
Status check_expr_depth(const Expr& expr);

// The value a column name or dotted path reaches in `row`: the primary key for the key column,
// the map entry for another declared column, a walk with get_path for a path; nullptr when there
// is none. Points into `row`.
const PropValue* resolve(const TableSchema& schema, const Row& row, std::string_view name);

// resolve of one name over many rows of one table, what the name names (the key, a declared
// column or a path) found once instead of per row. Keeps views of `schema` and `name`.
class NameResolver {
 public:
  NameResolver(const TableSchema& schema, std::string_view name)
      : schema_(&schema),
        name_(name),
        kind_(schema.column(name) == nullptr     ? Kind::kPath
              : name == schema.def().primary_key ? Kind::kKey
                                                 : Kind::kColumn) {}
  // resolve(schema, row, name).
  const PropValue* operator()(const Row& row) const {
    switch (kind_) {
      case Kind::kKey:
        return &row.pk;
      case Kind::kColumn: {
        const auto it = row.values.find(name_);
        return it == row.values.end() ? nullptr : &it->second;
      }
      case Kind::kPath:
        break;
    }
    return resolve(*schema_, row, name_);
  }

 private:
  enum class Kind { kKey, kColumn, kPath };
  const TableSchema* schema_;
  std::string_view name_;
  Kind kind_;
};

// The declared column a column name or dotted path starts with (a leading part of `name`), or
// nullopt.
std::optional<std::string_view> root_column(const TableSchema& schema, std::string_view name);

}  // namespace vuqra
