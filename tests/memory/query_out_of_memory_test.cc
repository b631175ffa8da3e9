// A query whose result needs more memory than the process can get fails with InvalidQuery saying
// so, not with an unexpected failure: SQL, graph queries, table selects and searches alike. The
// unwinding releases what the query held (the sanitizers' leak check sees the rest), and the
// database answers the next query.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ffi/objects/engine.h"
#include "ffi/runtime/error.h"
#include "ffi/testing/prop_values.h"
#include "ffi/testing/result_checks.h"
#include "tests/memory/allocation_watch.h"

namespace vuqra::ffi {
namespace {

using vuqra::testing::AllocationWatch;

constexpr size_t kRows = 8;
constexpr size_t kValueBytes = size_t{1} << 20;
// What a query may allocate: far less than any of the results below (at least kRows values).
constexpr size_t kRoomBytes = size_t{2} << 20;

class QueryOutOfMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ok(engine_->sql("CREATE TABLE t (id INT PRIMARY KEY, tag TEXT, s TEXT, v LIST)", {},
                    std::nullopt));
    ok(engine_->create_fulltext_index("t", "tag"));
    ok(engine_->create_vector_index("t", "v", FfiVectorMetric{FfiVectorMetric::Cosine{}}, 8, 32));
    for (size_t i = 0; i < kRows; ++i) {
      ok(engine_->sql(fmt::format("INSERT INTO t (id, tag, s, v) VALUES ({0}, 'word', ?, [1.0, "
                                  "{0}.0])",
                                  i),
                      {str_value(big())}, std::nullopt));
      ok(engine_->create_node("N", props({"s"}, {str_value(big())})));
    }
  }

  static std::string big() { return std::string(kValueBytes, 'x'); }

  std::unique_ptr<VuqraEngine> engine_ = VuqraEngine::in_memory();
};

// Each query's outcome reduced to its error, if any.
struct Query {
  const char* name;
  std::function<std::optional<FfiVuqError>(const VuqraEngine&)> run;
};

template <typename T>
std::optional<FfiVuqError> error_of(const FfiResult<T>& result) {
  if (result.ok()) return std::nullopt;
  return result.error();
}

const Query kQueries[] = {
    {"sql", [](const VuqraEngine& db) { return error_of(db.sql("SELECT s FROM t", {}, {})); }},
    {"graph query",
     [](const VuqraEngine& db) {
       return error_of(db.graph_query("MATCH (n:N) RETURN n", {}, {}));
     }},
    // Ordered by a column without an index: the rows are decoded and sorted (a select streamed
    // in key order writes its records to the result buffer, which the watch does not see).
    {"table select",
     [](const VuqraEngine& db) {
       FfiQuery query;
       query.order_by.push_back(FfiOrder{"tag", false});
       return error_of(db.select("t", std::move(query)));
     }},
    {"text search",
     [](const VuqraEngine& db) {
       return error_of(db.search_text("t", "tag", "word", kRows, false, {}));
     }},
    {"vector search",
     [](const VuqraEngine& db) {
       return error_of(db.search_vector("t", "v", {1.0F, 1.0F}, kRows,
                                        FfiVectorMetric{FfiVectorMetric::Cosine{}}, {}, true,
                                        std::nullopt));
     }},
};

TEST_F(QueryOutOfMemoryTest, FailsWithInvalidQueryAndTheDatabaseAnswersAfter) {
  const FfiVuqError out_of_memory = to_ffi_error(query_out_of_memory());
  for (const Query& query : kQueries) {
    SCOPED_TRACE(query.name);
    // With room to spare every query answers.
    EXPECT_EQ(query.run(*engine_), std::nullopt);
    std::optional<FfiVuqError> refused;
    {
      AllocationWatch watch(kRoomBytes);
      refused = query.run(*engine_);
    }
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, out_of_memory) << display(*refused);
    EXPECT_EQ(ok(engine_->sql("SELECT COUNT(*) FROM t", {}, std::nullopt)).rows,
              (std::vector<std::vector<FfiPropValue>>{{int_value(kRows)}}));
  }
}

}  // namespace
}  // namespace vuqra::ffi
