// Helpers shared by the relational tests: a fixture that opens databases over each storage engine,
// terse column declarations, raw tree reads, and a write transaction that records every put and
// delete it forwards.
// Thread-safety: test code, one thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.h"
#include "core/relational/rows/row.h"
#include "core/relational/schema/schema.h"
#include "core/relational/schema/schema_builder.h"
#include "core/result.h"
#include "core/storage.h"
#include "core/testing/pass_through_tx.h"
#include "core/value.h"
#include "instances/relational_query.h"
#include "tests/storage_conformance/engines.h"

namespace vuqra::testing_tables {

// The engines every relational suite runs on: one line per engine in StorageEngines.
using TableEngines = testing_engines::StorageEngines;

template <typename Engine>
using DbOf = Db<typename Engine::Backend>;
template <typename Engine>
using ReadTxOf = typename Engine::Backend::ReadTx;

// Owns an engine kind for the test; each make_db is a new, empty database over it.
template <typename Engine>
class TableTest : public ::testing::Test {
 protected:
  DbOf<Engine> make_db() { return DbOf<Engine>(engine_.open()); }

  Engine engine_;
};

// A nullable, non-UNIQUE column without default unless said otherwise.
inline ColumnSchema col(std::string name, ColumnKind kind, bool nullable = true,
                        bool unique = false, std::optional<PropValue> default_value = {}) {
  return ColumnSchema{std::move(name), kind, nullable, unique, std::move(default_value)};
}

// Builds a schema that must be valid.
inline TableSchema build(TableSchemaBuilder builder) {
  Result<TableSchema> schema = std::move(builder).build();
  if (!schema.ok()) ADD_FAILURE() << schema.error().to_string();
  return std::move(schema).value();
}

// Every pair of a tree on the last committed state.
template <typename DbT>
std::vector<KeyValue> tree_of(const DbT& db, std::string_view tree) {
  Result<std::vector<KeyValue>> pairs =
      db.read_tx([&](auto& tx) { return tx.range(tree, Unbounded{}, Unbounded{}); });
  if (!pairs.ok()) ADD_FAILURE() << pairs.error().to_string();
  return pairs.ok() ? std::move(pairs).value() : std::vector<KeyValue>();
}

inline ColumnMap row_map(std::initializer_list<std::pair<const std::string, PropValue>> entries) {
  return ColumnMap(entries);
}

// A write transaction that forwards to another and records the trees of its puts and deletes, so
// that tests can tell which writes an operation made.
template <StorageWriteTx Inner>
class RecordingTx : public testutil::PassThroughTx<Inner> {
 public:
  explicit RecordingTx(Inner& inner) : testutil::PassThroughTx<Inner>(inner) {}

  void put(std::string_view tree, std::string key, std::string value) {
    puts.emplace_back(tree);
    this->inner().put(tree, std::move(key), std::move(value));
  }
  void del(std::string_view tree, std::string key) {
    dels.emplace_back(tree);
    this->inner().del(tree, std::move(key));
  }

  size_t puts_into(std::string_view tree) const {
    return std::count(puts.begin(), puts.end(), tree);
  }

  std::vector<std::string> puts;
  std::vector<std::string> dels;
};

}  // namespace vuqra::testing_tables
