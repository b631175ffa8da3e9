// TableSchemaBuilder: the mutable declaration of a table and the only road from user input to a
// validated TableSchema; also the identifier rule for table and column names.
// Thread-safety: a builder has one owner; check_identifier is pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/relational/schema/schema.h"
#include "core/result.h"

namespace vuqra {

// Longest table or column name, in bytes.
inline constexpr size_t kMaxIdentifierBytes = 100;

// Tests a table or column name (`what` is "table" or "column"): 1 to 100 bytes of ASCII letters,
// digits and '_', without "__". Gives the failure's message, or nullopt for a valid name.
std::optional<std::string> check_identifier(std::string_view what, std::string_view name);

// Every operation returns the builder so calls chain: a reference on an lvalue, the moved builder
// on a temporary (so a chain never leaves a dangling reference). build() consumes it (call it on
// a temporary or through std::move).
class TableSchemaBuilder {
 public:
  // No columns, no indexes, no primary key, auto-increment off.
  explicit TableSchemaBuilder(std::string name) : name_(std::move(name)) {}
  TableSchemaBuilder(std::string name, std::string primary_key)
      : name_(std::move(name)), primary_key_(std::move(primary_key)) {}

  // Removes every column of the same name, then appends this one: a replaced column moves last.
  TableSchemaBuilder& column(ColumnSchema column) &;
  TableSchemaBuilder column(ColumnSchema column) && {
    return std::move(this->column(std::move(column)));
  }
  // Adds an explicit index on the column unless it is already listed.
  TableSchemaBuilder& index(std::string_view column) &;
  TableSchemaBuilder index(std::string_view column) && { return std::move(this->index(column)); }
  // Removes the explicit index and the UNIQUE flag of every column of that name.
  TableSchemaBuilder& drop_index(std::string_view column) &;
  TableSchemaBuilder drop_index(std::string_view column) && {
    return std::move(this->drop_index(column));
  }
  // Removes every column of that name and its explicit index; the primary key is left as it is.
  TableSchemaBuilder& drop_column(std::string_view column) &;
  TableSchemaBuilder drop_column(std::string_view column) && {
    return std::move(this->drop_column(column));
  }
  TableSchemaBuilder& set_primary_key(std::string column) & {
    primary_key_ = std::move(column);
    return *this;
  }
  TableSchemaBuilder set_primary_key(std::string column) && {
    return std::move(this->set_primary_key(std::move(column)));
  }
  TableSchemaBuilder& set_auto_increment(bool on) & {
    auto_increment_ = on;
    return *this;
  }
  TableSchemaBuilder set_auto_increment(bool on) && {
    return std::move(this->set_auto_increment(on));
  }

  // Validates the declaration and forms the schema; the first failed test is the error.
  Result<TableSchema> build() &&;

  const std::string& name() const { return name_; }
  const std::vector<ColumnSchema>& columns() const { return columns_; }
  const std::vector<std::string>& indexes() const { return indexes_; }
  const std::optional<std::string>& primary_key() const { return primary_key_; }
  bool auto_increment() const { return auto_increment_; }

 private:
  friend class TableSchema;  // to_builder copies a definition field for field

  std::string name_;
  std::vector<ColumnSchema> columns_;
  std::vector<std::string> indexes_;  // without duplicates
  std::optional<std::string> primary_key_;
  bool auto_increment_ = false;
};

}  // namespace vuqra
