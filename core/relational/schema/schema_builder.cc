/*
 * Collects a table declaration and turns it into a schema. The mutators edit plain lists and check
 * nothing, so columns, indexes and the key may be declared in any order; build then tests the
 * whole. It goes from the table name through each column to the primary key, normalises the key
 * column, and last derives the list of indexed columns. The first failed test ends it with an
 * error, and only a declaration that passes them all reaches TableSchema::from_def.
 */
#include "core/relational/schema/schema_builder.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/reserved.h"

namespace vuqra {
namespace {

bool is_identifier_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Serves both lists of the builder: columns are matched by their name, index entries by the string
// itself. No match is not an error.
template <typename T>
void erase_equal(std::vector<T>& items, std::string_view name) {
  std::erase_if(items, [name](const T& item) {
    if constexpr (std::is_same_v<T, ColumnSchema>) {
      return item.name == name;
    } else {
      return item == name;
    }
  });
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The pointer is into the vector, so it holds only until the vector changes.
const ColumnSchema* find_column(const std::vector<ColumnSchema>& columns, std::string_view name) {
  auto it = std::find_if(columns.begin(), columns.end(),
                         [name](const ColumnSchema& c) { return c.name == name; });
  return it == columns.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> check_identifier(std::string_view what, std::string_view name) {
  if (name.empty() || name.size() > kMaxIdentifierBytes) {
    return fmt::format("{} name must be 1..={} bytes, got '{}'", what, kMaxIdentifierBytes, name);
  }
  // Characters first, so that "a__-" reports the character rule.
  if (!std::all_of(name.begin(), name.end(), is_identifier_byte)) {
    return fmt::format("{} name '{}' may only contain ASCII letters, digits and '_'", what, name);
  }
  // Also refuses longer runs, since "a___b" contains "__".
  if (name.find("__") != std::string_view::npos) {
    return fmt::format("{} name '{}' may not contain '__'", what, name);
  }
  return std::nullopt;
}

TableSchemaBuilder& TableSchemaBuilder::column(ColumnSchema column) & {
  erase_equal(columns_, column.name);
  columns_.push_back(std::move(column));
  return *this;
}

// The column need not exist yet; build reports an index on an undeclared one.
TableSchemaBuilder& TableSchemaBuilder::index(std::string_view column) & {
  if (!contains(indexes_, column)) indexes_.emplace_back(column);
  return *this;
}

TableSchemaBuilder& TableSchemaBuilder::drop_index(std::string_view column) & {
  erase_equal(indexes_, column);
  // The flag must go too, or build would add the index again for the UNIQUE column.
  for (ColumnSchema& c : columns_) {
    if (c.name == column) c.unique = false;
  }
  return *this;
}

TableSchemaBuilder& TableSchemaBuilder::drop_column(std::string_view column) & {
  erase_equal(columns_, column);
  erase_equal(indexes_, column);
  return *this;
}

Result<TableSchema> TableSchemaBuilder::build() && {
  // Consumed on failure as on success.
  TableSchemaBuilder self = std::move(*this);
  // Reads self.name_ when called, so the name may be moved out only after the last possible error.
  auto mismatch = [&self](std::string message) {
    return VuqError::schema_mismatch(self.name_, std::move(message));
  };

  if (auto message = check_identifier("table", self.name_)) return mismatch(std::move(*message));
  if (is_reserved(self.name_)) return VuqError::reserved_table_name(self.name_);

  for (size_t i = 0; i < self.columns_.size(); ++i) {
    const ColumnSchema& c = self.columns_[i];
    if (auto message = check_identifier("column", c.name)) return mismatch(std::move(*message));
    // Looks back only, so the second of two equal names is the one that fails, before its kind or
    // default is tested.
    for (size_t j = 0; j < i; ++j) {
      if (self.columns_[j].name == c.name) {
        return mismatch(fmt::format("duplicate column '{}'", c.name));
      }
    }
    if (c.kind == ColumnKind::Null) {
      return mismatch(fmt::format("column '{}' cannot have kind Null", c.name));
    }
    // The text names two kinds although all four key kinds pass.
    if (c.unique && !is_key_kind(c.kind)) {
      return mismatch(
          fmt::format("UNIQUE column '{}' must be Int or Str, got {}", c.name, kind_name(c.kind)));
    }
    // A Null default is let through here whatever the column's kind; the next test accepts it only
    // for a nullable column.
    if (c.default_value && !c.default_value->is_null() && c.default_value->kind() != c.kind) {
      return mismatch(fmt::format("default for column '{}' must be {}, got {}", c.name,
                                  kind_name(c.kind), kind_name(c.default_value->kind())));
    }
    if (c.default_value && c.default_value->is_null() && !c.nullable) {
      return mismatch(fmt::format("NOT NULL column '{}' cannot default to null", c.name));
    }
  }

  if (!self.primary_key_) return mismatch("no primary key declared");
  // A reference into self, still read by add_candidate below, so primary_key_ has to stay in place
  // until the return.
  const std::string& key_name = *self.primary_key_;
  auto key_it = std::find_if(self.columns_.begin(), self.columns_.end(),
                             [&key_name](const ColumnSchema& c) { return c.name == key_name; });
  if (key_it == self.columns_.end()) {
    return mismatch(fmt::format("primary key '{}' is not a declared column", key_name));
  }
  if (!is_key_kind(key_it->kind)) {
    return mismatch(fmt::format("primary key '{}' must be Int or Str, got {}", key_name,
                                kind_name(key_it->kind)));
  }
  if (self.auto_increment_ && key_it->kind != ColumnKind::Int) {
    return mismatch(fmt::format("auto-increment primary key '{}' must be Int", key_name));
  }
  // Whatever was declared on the key column, the key is never null, never a separate UNIQUE
  // index and never defaulted.
  key_it->nullable = false;
  key_it->unique = false;
  // Cleared after the column loop, so a default of the wrong kind on the key is still an error
  // rather than silently dropped.
  key_it->default_value.reset();

  std::vector<std::string> indexed;
  // Skips the key and names already listed before any test, then requires a declared column of a
  // key kind.
  auto add_candidate = [&](const std::string& name) -> Status {
    if (name == key_name || contains(indexed, name)) return ok_status();
    const ColumnSchema* c = find_column(self.columns_, name);
    if (c == nullptr) {
      return mismatch(fmt::format("indexed column '{}' is not a declared column", name));
    }
    if (!is_key_kind(c->kind)) {
      return mismatch(
          fmt::format("indexed column '{}' must be Int or Str, got {}", name, kind_name(c->kind)));
    }
    indexed.push_back(name);
    return ok_status();
  };
  // Explicit names go first and so fix their position: with index("b") and UNIQUE columns a and c
  // the list becomes b, a, c.
  for (const std::string& name : self.indexes_) VUQ_TRY(add_candidate(name));
  for (const ColumnSchema& c : self.columns_) {
    if (c.unique) VUQ_TRY(add_candidate(c.name));
  }

  // Moving the fields out is possible now because no test or lambda reads self any more.
  return TableSchema::from_def(TableDef{
      .name = std::move(self.name_),
      .columns = std::move(self.columns_),
      .primary_key = std::move(*self.primary_key_),
      .auto_increment_pk = self.auto_increment_,
      .indexed_columns = std::move(indexed),
  });
}

}  // namespace vuqra
