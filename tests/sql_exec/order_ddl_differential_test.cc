// ORDER BY pages and counts while the table's definition keeps changing: seeded random runs of
// writes, queries and DDL (a drop and re-create with other key and column kinds, ALTER TABLE ADD
// and DROP COLUMN, CREATE and DROP INDEX) through the SQL executor on every engine, each query
// run on a fresh snapshot and checked against a model of the table. Whatever a query keeps of a
// table across commits must answer for that table as it is now, never for the one it replaced.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/lang/sql/exec.h"
#include "core/lang/sql/parse.h"
#include "tests/relational/table_test_util.h"

namespace vuqra::lang::sql {
namespace {

using testing_tables::TableEngines;
using testing_tables::TableTest;
using Rows = std::vector<std::vector<PropValue>>;

constexpr int kSeeds = 40;
constexpr int kStepsPerSeed = 160;
constexpr int64_t kMaxInt = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinInt = std::numeric_limits<int64_t>::min();

// The kinds a key or an indexed column may have, by their SQL names.
struct KindName {
  ColumnKind kind;
  const char* sql;
};
constexpr KindName kKinds[] = {{ColumnKind::Int, "INT"},
                               {ColumnKind::Str, "TEXT"},
                               {ColumnKind::Timestamp, "TIMESTAMP"},
                               {ColumnKind::Uuid, "UUID"}};

// A few values of `kind`, its least and greatest among them. Int and Timestamp values share
// their numbers, so their keys share their bytes, and Uuids share them in their last bytes.
std::vector<PropValue> domain(ColumnKind kind) {
  static constexpr int64_t kNumbers[] = {kMinInt, -3, 0, 1, 2, 5, 8, 13, kMaxInt - 1, kMaxInt};
  std::vector<PropValue> values;
  for (const int64_t n : kNumbers) {
    switch (kind) {
      case ColumnKind::Int:
        values.emplace_back(n);
        break;
      case ColumnKind::Timestamp:
        values.emplace_back(Timestamp{n});
        break;
      case ColumnKind::Uuid: {
        Uuid u;
        const uint64_t bits = static_cast<uint64_t>(n) ^ (uint64_t{1} << 63);
        u.bytes.fill(n == kMaxInt ? 0xFF : 0x00);
        for (size_t i = 0; i < 8; ++i) u.bytes[8 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
        values.emplace_back(u);
        break;
      }
      default:
        break;
    }
  }
  if (kind == ColumnKind::Str) {
    for (const char* s : {"", "a", "ab", "b", "ba", "c", "\xc3\xa9", "zz"}) values.emplace_back(s);
  }
  return values;
}

struct ByTotalOrder {
  bool operator()(const PropValue& a, const PropValue& b) const { return total_cmp(a, b) < 0; }
};

// The table as the statements so far left it.
struct Model {
  struct Column {
    std::string name;
    ColumnKind kind;
    std::optional<PropValue> default_value;  // what a row that omits the column holds
  };
  using Values = std::map<std::string, PropValue>;  // Null where set to NULL, absent where not

  ColumnKind key_kind = ColumnKind::Int;
  std::vector<Column> columns;  // besides the key, in declaration order
  std::set<std::string> indexed;
  std::map<PropValue, Values, ByTotalOrder> rows;  // by key: the order of a full scan

  const Column* column(std::string_view name) const {
    for (const Column& c : columns) {
      if (c.name == name) return &c;
    }
    return nullptr;
  }
  // The column's value in `row` (nullptr: absent), the key under "id".
  static const PropValue* value_of(const PropValue& key, const Values& row,
                                   const std::string& column) {
    if (column == "id") return &key;
    const auto it = row.find(column);
    return it == row.end() ? nullptr : &it->second;
  }
};

// A comparison a query filters by.
struct Filter {
  std::string column;
  std::string op;  // "=", "<", "<=", ">", ">=", "IS NULL", "IS NOT NULL"
  PropValue value;

  std::string sql() const {
    if (op.starts_with("IS")) return fmt::format("{} {}", column, op);
    return fmt::format("{} {} ?", column, op);
  }
  bool matches(const PropValue* v) const {
    const bool unvalued = v == nullptr || v->is_null();
    if (op == "IS NULL") return unvalued;
    if (op == "IS NOT NULL") return !unvalued;
    if (unvalued) return false;
    const std::strong_ordering o = total_cmp(*v, value);
    if (op == "=") return o == 0;
    if (op == "<") return o < 0;
    if (op == "<=") return o <= 0;
    if (op == ">") return o > 0;
    return o >= 0;
  }
};

// The rows as text, one line each, for a readable failure.
std::string text_of(const Rows& rows) {
  std::string out;
  for (const std::vector<PropValue>& row : rows) {
    for (const PropValue& value : row) out += value.debug() + " ";
    out += "\n";
  }
  return out;
}

template <typename Engine>
class OrderDdlDifferentialTest : public TableTest<Engine> {
 protected:
  struct SqlText {
    std::string text;
    Params params;
  };

  void run_seed(uint32_t seed) {
    rng_.seed(seed);
    db_.emplace(this->make_db());
    model_ = Model{};
    log_.clear();
    recreate();
    for (int step = 0; step < kStepsPerSeed && !::testing::Test::HasFailure(); ++step) {
      const int what = pick(100);
      if (what < 40) {
        write_rows();
      } else if (what < 82) {
        for (int i = pick(3) + 1; i > 0 && !::testing::Test::HasFailure(); --i) query();
      } else if (what < 87) {
        recreate();
      } else if (what < 92) {
        alter_columns();
      } else {
        change_index();
      }
    }
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }
  template <typename T>
  T any_of(const std::vector<T>& values) {
    return values[static_cast<size_t>(pick(static_cast<int>(values.size())))];
  }
  const KindName& any_kind() { return kKinds[pick(4)]; }
  static const char* sql_of(ColumnKind kind) {
    for (const KindName& k : kKinds) {
      if (k.kind == kind) return k.sql;
    }
    return "?";
  }

  // Runs the statements in one write transaction, which they must all succeed in.
  void commit(const std::vector<SqlText>& statements) {
    Status done = db_->write_tx([&](auto& batch) -> Status {
      for (const SqlText& s : statements) {
        log_ += s.text + "\n";
        VUQ_ASSIGN_OR_RETURN(const Statement parsed, parse(s.text));
        VUQ_TRY(execute(batch.tx(), parsed, s.params));
      }
      return ok_status();
    });
    ASSERT_TRUE(done.ok()) << done.error().to_string() << "\nafter:\n" << log_;
  }

  // A drop (unless there is nothing yet) and a new table of random key and column kinds, with
  // indexes and rows, in one transaction or several.
  void recreate() {
    std::vector<SqlText> statements;
    if (!log_.empty()) statements.push_back({"DROP TABLE t", {}});
    model_ = Model{};
    model_.key_kind = any_kind().kind;
    std::string columns = fmt::format("id {} PRIMARY KEY", sql_of(model_.key_kind));
    for (const char* name : {"g", "h", "k"}) {
      if (chance(30)) continue;
      const KindName& kind = any_kind();
      model_.columns.push_back({name, kind.kind, std::nullopt});
      columns += fmt::format(", {} {}", name, kind.sql);
    }
    statements.push_back({fmt::format("CREATE TABLE t ({})", columns), {}});
    for (const Model::Column& c : model_.columns) {
      if (chance(60)) {
        statements.push_back({fmt::format("CREATE INDEX ON t ({})", c.name), {}});
        model_.indexed.insert(c.name);
      }
    }
    const bool apart = chance(50);
    if (apart) commit(statements);
    std::vector<SqlText> rows;
    for (int i = pick(12); i > 0; --i) rows.push_back(upsert());
    if (apart) {
      commit(rows);
    } else {
      statements.insert(statements.end(), rows.begin(), rows.end());
      commit(statements);
    }
  }

  // An INSERT OR REPLACE of a random row, applied to the model.
  SqlText upsert() {
    const PropValue key = any_of(domain(model_.key_kind));
    Model::Values row;
    std::string names = "id";
    std::string marks = "?";
    Params params;
    params.positional.push_back(key);
    for (const Model::Column& c : model_.columns) {
      if (chance(25)) {  // omitted: absent, or the default
        if (c.default_value) row.emplace(c.name, *c.default_value);
        continue;
      }
      PropValue value = chance(25) ? PropValue() : any_of(domain(c.kind));
      names += ", " + c.name;
      marks += ", ?";
      params.positional.push_back(value);
      row.emplace(c.name, std::move(value));
    }
    model_.rows.insert_or_assign(key, std::move(row));
    return {fmt::format("INSERT OR REPLACE INTO t ({}) VALUES ({})", names, marks),
            std::move(params)};
  }

  // One to four upserts, updates and deletes in one transaction.
  void write_rows() {
    std::vector<SqlText> statements;
    for (int i = pick(4) + 1; i > 0; --i) {
      const int what = pick(10);
      if (what < 5 || model_.rows.empty()) {
        statements.push_back(upsert());
        continue;
      }
      auto row = model_.rows.begin();
      std::advance(row, pick(static_cast<int>(model_.rows.size())));
      const PropValue key = row->first;
      if (what < 7 || model_.columns.empty()) {
        model_.rows.erase(row);
        statements.push_back({"DELETE FROM t WHERE id = ?", Params{{key}, {}}});
        continue;
      }
      const Model::Column c = any_of(model_.columns);
      PropValue value = chance(30) ? PropValue() : any_of(domain(c.kind));
      row->second.insert_or_assign(c.name, value);
      statements.push_back(
          {fmt::format("UPDATE t SET {} = ? WHERE id = ?", c.name), Params{{value, key}, {}}});
    }
    commit(statements);
  }

  // ALTER TABLE: drops a column, or adds one (a name dropped before, maybe with another kind),
  // sometimes with a default that every row takes.
  void alter_columns() {
    std::vector<std::string> missing;
    for (const char* name : {"g", "h", "k"}) {
      if (model_.column(name) == nullptr) missing.emplace_back(name);
    }
    if (!model_.columns.empty() && (missing.empty() || chance(50))) {
      const std::string name = any_of(model_.columns).name;
      std::erase_if(model_.columns, [&](const Model::Column& c) { return c.name == name; });
      model_.indexed.erase(name);
      for (auto& [key, row] : model_.rows) row.erase(name);
      commit({{fmt::format("ALTER TABLE t DROP COLUMN {}", name), {}}});
      return;
    }
    const std::string name = any_of(missing);
    const KindName& kind = any_kind();
    std::string definition = fmt::format("{} {}", name, kind.sql);
    std::optional<PropValue> default_value;
    if (chance(30) && (kind.kind == ColumnKind::Int || kind.kind == ColumnKind::Str)) {
      const bool is_int = kind.kind == ColumnKind::Int;
      definition += is_int ? " DEFAULT 2" : " DEFAULT 'ab'";
      default_value = is_int ? PropValue(int64_t{2}) : PropValue("ab");
      for (auto& [key, row] : model_.rows) row.emplace(name, *default_value);
    }
    model_.columns.push_back({name, kind.kind, std::move(default_value)});
    commit({{fmt::format("ALTER TABLE t ADD COLUMN {}", definition), {}}});
  }

  // CREATE INDEX on a column without one, or DROP INDEX on one with one.
  void change_index() {
    if (model_.columns.empty()) return;
    const std::string name = any_of(model_.columns).name;
    if (model_.indexed.erase(name) > 0) {
      commit({{fmt::format("DROP INDEX ON t ({})", name), {}}});
    } else {
      model_.indexed.insert(name);
      commit({{fmt::format("CREATE INDEX ON t ({})", name), {}}});
    }
  }

  // A random ORDER BY page or count on a fresh snapshot, against the model.
  void query() {
    std::vector<std::string> names = {"id"};
    for (const Model::Column& c : model_.columns) {
      names.push_back(c.name);
      // Indexed columns, where the walks and counts take their own paths, come up most.
      if (model_.indexed.contains(c.name)) names.insert(names.end(), 2, c.name);
    }
    const std::string column = any_of(names);
    const ColumnKind kind = column == "id" ? model_.key_kind : model_.column(column)->kind;
    std::optional<Filter> filter;
    if (chance(45)) {
      static const std::vector<std::string> kOps = {"=",  "<",       "<=",         ">",
                                                    ">=", "IS NULL", "IS NOT NULL"};
      filter = Filter{column, any_of(kOps), any_of(domain(kind))};
    }
    std::string where;
    Params params;
    if (filter) {
      where = " WHERE " + filter->sql();
      if (!filter->op.starts_with("IS")) params.positional.push_back(filter->value);
    }
    const bool counting = chance(35);
    const bool desc = chance(50);
    const int limit = pick(9);
    const int offset = chance(50) ? pick(6) : 0;
    const std::string text = counting
                                 ? fmt::format("SELECT COUNT(*) FROM t{}", where)
                                 : fmt::format("SELECT id, {} FROM t{} ORDER BY {}{} LIMIT {}{}",
                                               column, where, column, desc ? " DESC" : "", limit,
                                               offset > 0 ? fmt::format(" OFFSET {}", offset) : "");
    // The model's rows the filter keeps, in key order, then stably sorted.
    std::vector<std::pair<const PropValue*, const PropValue*>> kept;  // key, column value
    for (const auto& [key, row] : model_.rows) {
      const PropValue* value = Model::value_of(key, row, column);
      if (!filter || filter->matches(value)) kept.emplace_back(&key, value);
    }
    Rows expected;
    if (counting) {
      expected.push_back({PropValue(static_cast<int64_t>(kept.size()))});
    } else {
      std::stable_sort(kept.begin(), kept.end(), [&](const auto& a, const auto& b) {
        const std::strong_ordering o = total_cmp(a.second, b.second);
        return desc ? o > 0 : o < 0;
      });
      for (size_t i = static_cast<size_t>(offset);
           i < kept.size() && expected.size() < static_cast<size_t>(limit); ++i) {
        expected.push_back({*kept[i].first, kept[i].second ? *kept[i].second : PropValue()});
      }
    }
    log_ += "-- " + text + "\n";
    Result<Statement> parsed = parse(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().to_string();
    Result<QueryResult> got =
        db_->read_tx([&](auto& tx) { return execute_read(tx, *parsed, params); });
    ASSERT_TRUE(got.ok()) << got.error().to_string() << "\nafter:\n" << log_;
    ASSERT_EQ(text_of(got->rows), text_of(expected)) << "after:\n" << log_;
  }

  std::mt19937 rng_;
  std::optional<testing_tables::DbOf<Engine>> db_;
  Model model_;
  std::string log_;  // the statements of the seed so far, for a failure's message
};
TYPED_TEST_SUITE(OrderDdlDifferentialTest, TableEngines);

TYPED_TEST(OrderDdlDifferentialTest, PagesAndCountsFollowTheTableThroughItsDefinitions) {
  for (int seed = 1; seed <= kSeeds && !::testing::Test::HasFailure(); ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    this->run_seed(static_cast<uint32_t>(seed));
  }
}

}  // namespace
}  // namespace vuqra::lang::sql
