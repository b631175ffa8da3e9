// The SQL statement model: one parsed, unexecuted statement as a plain tree of owned values.
// Names are as written (nothing is looked up in the catalog); literals and parameters stay
// unbound operands. Thread-safety: value types, immutable once built.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/lang/operand.h"
#include "core/relational/query/query.h"
#include "core/relational/rows/expr.h"
#include "core/relational/schema/schema.h"

namespace vuqra::lang::sql {

// One owned value behind a pointer, copied deeply and compared by value: the recursion of `Not`.
// A moved-from box is empty and may only be assigned or destroyed.
template <typename T>
class Box {
 public:
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit
  Box(const Box& other) : p_(std::make_unique<T>(*other.p_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    p_ = std::make_unique<T>(*other.p_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  const T& operator*() const { return *p_; }
  const T* operator->() const { return p_.get(); }

  friend bool operator==(const Box& a, const Box& b) { return *a.p_ == *b.p_; }

 private:
  std::unique_ptr<T> p_;
};

enum class SelectAgg : uint8_t { Count, Sum, Avg, Min, Max };

namespace select_item {

struct Star {  // '*': every column
  friend bool operator==(const Star&, const Star&) = default;
};
struct ColumnRef {
  std::string path;  // a column path such as address.city or tags.0
  std::optional<std::string> alias;
  friend bool operator==(const ColumnRef&, const ColumnRef&) = default;
};
struct Aggregate {
  SelectAgg func = SelectAgg::Count;
  std::optional<std::string> arg;  // a plain column name; absent for COUNT(*) only
  std::optional<std::string> alias;
  friend bool operator==(const Aggregate&, const Aggregate&) = default;
};

}  // namespace select_item

using SelectItem = std::variant<select_item::Star, select_item::ColumnRef, select_item::Aggregate>;

struct Cond;

namespace cond {

// The column is always on the left: a comparison written value first is stored mirrored.
struct Cmp {
  std::string column;  // column path
  CmpOp op = CmpOp::Eq;
  Operand value;
  friend bool operator==(const Cmp&, const Cmp&) = default;
};
struct In {
  std::string column;
  std::vector<Operand> values;  // possibly empty
  bool negated = false;
  friend bool operator==(const In&, const In&) = default;
};
struct IsNull {
  std::string column;
  bool negated = false;
  friend bool operator==(const IsNull&, const IsNull&) = default;
};
struct Between {  // bounds as written; nothing checks low <= high
  std::string column;
  Operand low;
  Operand high;
  bool negated = false;
  friend bool operator==(const Between&, const Between&) = default;
};
struct Like {
  std::string column;
  Operand pattern;
  bool case_insensitive = false;  // ILIKE
  bool negated = false;
  friend bool operator==(const Like&, const Like&) = default;
};
struct Contains {
  std::string column;
  Operand value;
  friend bool operator==(const Contains&, const Contains&) = default;
};
struct And {  // two or more, in written order
  std::vector<Cond> members;
  friend bool operator==(const And&, const And&);
};
struct Or {  // two or more, in written order
  std::vector<Cond> members;
  friend bool operator==(const Or&, const Or&);
};
struct Not {
  Box<Cond> inner;
  friend bool operator==(const Not&, const Not&);
};

}  // namespace cond

struct Cond {
  std::variant<cond::Cmp, cond::In, cond::IsNull, cond::Between, cond::Like, cond::Contains,
               cond::And, cond::Or, cond::Not>
      v;
  friend bool operator==(const Cond&, const Cond&);
};

namespace stmt {

struct Select {
  std::string table;
  std::vector<SelectItem> items;  // never empty; may repeat Star
  std::optional<Cond> filter;
  std::vector<std::string> group_by;                    // column paths
  std::vector<std::pair<std::string, Order>> order_by;  // (column path, direction)
  std::optional<Operand> limit;
  std::optional<Operand> offset;
  friend bool operator==(const Select&, const Select&) = default;
};
struct Insert {  // INSERT, INSERT OR REPLACE and UPSERT
  std::string table;
  std::optional<std::vector<std::string>> columns;  // absent when no column list was written
  std::vector<std::vector<Operand>> rows;           // at least one, each non-empty
  bool upsert = false;
  friend bool operator==(const Insert&, const Insert&) = default;
};
struct Update {
  std::string table;
  std::vector<std::pair<std::string, Operand>> assignments;  // plain names; repeats kept
  std::optional<Cond> filter;
  friend bool operator==(const Update&, const Update&) = default;
};
struct Delete {
  std::string table;
  std::optional<Cond> filter;
  friend bool operator==(const Delete&, const Delete&) = default;
};
struct CreateTable {  // the schema was validated while parsing
  TableSchema schema;
  bool if_not_exists = false;
  friend bool operator==(const CreateTable&, const CreateTable&) = default;
};
struct DropTable {
  std::string table;
  bool if_exists = false;
  friend bool operator==(const DropTable&, const DropTable&) = default;
};
// An index is named by its table and column; an index name in the text is not kept.
struct CreateIndex {
  std::string table;
  std::string column;
  bool if_not_exists = false;
  friend bool operator==(const CreateIndex&, const CreateIndex&) = default;
};
struct DropIndex {
  std::string table;
  std::string column;
  bool if_exists = false;
  friend bool operator==(const DropIndex&, const DropIndex&) = default;
};
struct AddColumn {
  std::string table;
  ColumnSchema column;
  friend bool operator==(const AddColumn&, const AddColumn&) = default;
};
struct DropColumn {
  std::string table;
  std::string column;
  friend bool operator==(const DropColumn&, const DropColumn&) = default;
};

}  // namespace stmt

using Statement = std::variant<stmt::Select, stmt::Insert, stmt::Update, stmt::Delete,
                               stmt::CreateTable, stmt::DropTable, stmt::CreateIndex,
                               stmt::DropIndex, stmt::AddColumn, stmt::DropColumn>;

}  // namespace vuqra::lang::sql
