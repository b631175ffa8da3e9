// Helpers of the vector index lifecycle and search tests: a database over a fresh engine per test,
// the table "t" (Int key "id", List column "v", Bytes column "b", Str column "s", Int column "n"),
// and short calls for the operations under test. Thread-safety: test code, one thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/db.h"
#include "core/relational/db/write.h"
#include "core/relational/ddl/migrate.h"
#include "core/relational/schema/catalog.h"
#include "core/relational/schema/schema_builder.h"
#include "core/relational/search/vector_lifecycle.h"
#include "core/relational/search/vector_search.h"
#include "core/value.h"
#include "tests/storage_conformance/engines.h"

namespace vuqra::testing_vectors {

using ann::VectorMetric;
using testing_engines::ok;

// Gives a test its own engine, a database opened on it and a schema whose table SetUp stores
// before the test body runs. The operation helpers each run in one transaction of their own, so a
// later helper sees what an earlier one committed. The writing helpers and search return their
// Result, which lets a test check a failure; listing, tree and meta_value unwrap theirs with ok.
// The row helpers and search work from schema_, while create and listing go by the table's name.
inline constexpr std::string_view kTable = "t";

inline ColumnSchema column(std::string name, ColumnKind kind, bool nullable = true) {
  return ColumnSchema{std::move(name), kind, nullable, false, std::nullopt};
}

// Only id refuses null. The builder is returned unfinished, so a test can declare more on it
// before passing it to built.
inline TableSchemaBuilder table_builder() {
  return TableSchemaBuilder(std::string(kTable), "id")
      .column(column("id", ColumnKind::Int, false))
      .column(column("v", ColumnKind::List))
      .column(column("w", ColumnKind::List))
      .column(column("b", ColumnKind::Bytes))
      .column(column("s", ColumnKind::Str))
      .column(column("n", ColumnKind::Int));
}

inline TableSchema built(TableSchemaBuilder builder) { return ok(std::move(builder).build()); }

inline PropValue list(std::initializer_list<double> xs) {
  PropValue::List out;
  for (const double x : xs) out.emplace_back(x);
  return PropValue(std::move(out));
}

// Widening a float to double is exact, so the list holds the floats' own values: 0.1f goes in as
// about 0.1000000015, not as 0.1.
inline PropValue list_of(const std::vector<float>& xs) {
  PropValue::List out;
  for (const float x : xs) out.emplace_back(static_cast<double>(x));
  return PropValue(std::move(out));
}

template <typename Engine>
class VectorTableTest : public ::testing::Test {
 protected:
  using Backend = typename Engine::Backend;
  using Database = Db<Backend>;
  using Batch = typename Database::WriteBatch;
  using ReadTx = typename Backend::ReadTx;

  void SetUp() override {
    ok(write([&](auto& tx) { return ensure_table_in(tx, schema_); }));
  }

  // Runs op(write transaction) in one committed (or, on error, discarded) write.
  template <typename Op>
  auto write(Op&& op) {
    return db_.write_tx([&](Batch& batch) {
      using R = decltype(op(batch.tx()));
      // A Status carries no value for the Result this lambda returns, so success becomes true and
      // an error is moved across. The if constexpr drops the other branch, which leaves the lambda
      // a single return type.
      if constexpr (std::is_same_v<R, Status>) {
        Status status = op(batch.tx());
        if (!status.ok()) return Result<bool>(std::move(status).error());
        return Result<bool>(true);
      } else {
        return op(batch.tx());
      }
    });
  }
  template <typename Op>
  auto read(Op&& op) const {
    return db_.read_tx([&](ReadTx& tx) { return op(tx); });
  }

  Result<PropValue> insert(ColumnMap row, bool replace = false) {
    return db_.write_tx(
        [&](Batch& batch) { return insert_in(batch.tx(), schema_, std::move(row), replace); });
  }
  Result<bool> update(int64_t id, std::string column, PropValue value) {
    return db_.write_tx([&](Batch& batch) {
      // The callback sets just the named entry of the map it is given and leaves the other entries
      // as they are.
      return update_row_in(batch.tx(), schema_, PropValue(id),
                           [&](ColumnMap& values) { values[column] = value; });
    });
  }
  Result<bool> remove(int64_t id) {
    return db_.write_tx([&](Batch& batch) { return delete_row_in(batch.tx(), schema_, id); });
  }
  Result<bool> create(std::string_view col, VectorMetric metric = VectorMetric::Euclidean,
                      uint64_t m = 8, uint64_t ef_construction = 64) {
    return db_.write_tx([&](Batch& batch) {
      // create_in takes the metric last, after the two numbers; create takes it second, so a test
      // can name a metric and keep both defaults.
      return ann::create_in(batch.tx(), kTable, col, m, ef_construction, metric);
    });
  }
  std::vector<ann::VectorIndexInfo> listing() {
    return ok(read([&](ReadTx& tx) { return ann::list_in(tx, kTable); }));
  }
  Result<std::vector<ScoredRow>> search(std::string_view col, std::vector<float> query,
                                        uint64_t limit, VectorMetric metric,
                                        const Expr* filter = nullptr,
                                        VectorSearchOptions options = {}) {
    return read([&](ReadTx& tx) {
      return search_vector_in(tx, schema_, col, query, limit, metric, filter, options);
    });
  }
  std::vector<KeyValue> tree(std::string_view name) {
    // Both ends are open, so the result is the tree's full contents.
    return ok(read([&](ReadTx& tx) { return tx.range(name, Unbounded{}, Unbounded{}); }));
  }
  std::optional<std::string> meta_value(const std::string& key) {
    return ok(read([&](ReadTx& tx) { return tx.get(kMetaTree, key); }));
  }

  // Declaration order matters: db_ is initialized from engine_.open(), so engine_ must come first,
  // and it is then destroyed after db_.
  Engine engine_;
  Database db_{engine_.open()};
  TableSchema schema_ = built(table_builder());
};

}  // namespace vuqra::testing_vectors
