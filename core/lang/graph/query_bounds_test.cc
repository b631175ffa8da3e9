// Queries whose paths cannot all be walked: on a complete directed graph of 7 nodes the trails of
// up to 16 edges number far beyond any host's memory. Each query must answer, or fail with the
// work bound's InvalidQuery, with memory that stays small, and leave the database usable. Run in
// a child process so that its peak memory is the queries' own. Large values make a query reach
// the bound after fewer matches.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/lang/graph/eval.h"
#include "core/lang/graph/limits.h"
#include "core/lang/graph/query_test_util.h"
#include "core/lang/graph/view_graph.h"

namespace vuqra::lang::graph {
namespace {

using ::vuqra::graph::graph_testing::ok;

// The process's peak resident memory, in KiB, from /proc.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

template <typename Engine>
class QueryBoundsTest : public GraphQueryTest<Engine> {
 protected:
  using typename GraphQueryTest<Engine>::RTx;

  Result<QueryResult> query(std::string_view text) {
    return this->read([&](RTx& tx) { return run_graph_query(tx, text, {}); });
  }
};
// One engine of each kind: the bound counts steps the same way whatever the engine.
using BoundEngines =
    ::testing::Types<testing_engines::MemEngine, testing_engines::LsmEngine>;
TYPED_TEST_SUITE(QueryBoundsTest, BoundEngines);

TYPED_TEST(QueryBoundsTest, PathExplosionFailsCleanlyWithinBoundedMemory) {
#if defined(VUQRA_SANITIZED_BUILD) || !defined(NDEBUG)
  // Walking to the bound takes seconds in an optimised build and minutes without optimisation
  // or under a sanitizer, whose memory figures would not be the queries' own either.
  GTEST_SKIP() << "needs an optimised build without sanitizers";
#endif
  std::vector<NodeId> nodes;
  for (int i = 0; i < 7; ++i) nodes.push_back(this->node("N"));
  for (const NodeId from : nodes) {
    for (const NodeId to : nodes) {
      if (from != to) this->edge(from, "E", to);
    }
  }
  const std::string too_many = too_many_steps().message();

  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(300);  // a walk that ignored its bound would otherwise hang the suite
    const long before = peak_rss_kib();
    int failures = 0;
    const auto expect = [&](bool good, const char* what) {
      if (!good) {
        std::fprintf(stderr, "failed: %s\n", what);
        ++failures;
      }
    };
    const auto timed = [&](const char* text) {
      const auto start = std::chrono::steady_clock::now();
      Result<QueryResult> got = this->query(text);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::fprintf(stderr, "%-45s %6.2f s  %s\n", text, seconds,
                   got.ok() ? "answered" : got.error().message().c_str());
      return got;
    };

    const Result<QueryResult> count = timed("MATCH (a)-[*]->(b) RETURN count(*)");
    expect(!count.ok() && count.error().kind() == VuqError::Kind::InvalidQuery &&
               count.error().message() == too_many,
           "count(*) stops at the step bound");
    const Result<QueryResult> limited = timed("MATCH (a)-[*]->(b) RETURN a, b LIMIT 5");
    expect(limited.ok() && limited->rows.size() == 5, "LIMIT 5 answers five rows");
    const Result<QueryResult> distinct = timed("MATCH (a)-[*]->(b) RETURN DISTINCT b");
    expect(!distinct.ok() && distinct.error().message() == too_many,
           "DISTINCT stops at the step bound");
    const Result<QueryResult> after = timed("MATCH (a)-[:E]->(b) RETURN count(*)");
    expect(after.ok() && after->rows.size() == 1 && after->rows[0][0] == PropValue(int64_t{42}),
           "a following query answers");

    const long peak = peak_rss_kib();
    std::fprintf(stderr, "peak RSS %ld KiB (%ld KiB at the start)\n", peak, before);
    expect(peak - before < 256 * 1024, "peak memory stays under 256 MiB");
    std::fflush(nullptr);
    _exit(failures == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Every node of the complete graph holds a 100 KB text `s` and a short text `t`, neither with a
// 'z'. Reading and searching a text counts its bytes as work: a walk of 312,144 trails, far
// within the bound in steps, exceeds it when each trail searches the large text, and the
// unbounded walk stops after as little work as one over small values would do.
TYPED_TEST(QueryBoundsTest, LargeValuesCountTheirBytes) {
  std::vector<NodeId> nodes;
  for (int i = 0; i < 7; ++i) {
    nodes.push_back(this->node("N", PropValue::Map{{"s", PropValue(std::string(100'000, 'a'))},
                                                   {"t", PropValue(std::string(10, 'a'))}}));
  }
  for (const NodeId from : nodes) {
    for (const NodeId to : nodes) {
      if (from != to) this->edge(from, "E", to);
    }
  }
  struct Case {
    const char* text;
    std::optional<int64_t> count;  // the answer, or none for the work bound's error
  };
  const Case cases[] = {
      {"MATCH (a)-[*]->(b) WHERE b.s CONTAINS 'z' RETURN count(*)", std::nullopt},
      {"MATCH (a)-[*1..6]->(b) WHERE b.s CONTAINS 'z' RETURN count(*)", std::nullopt},
      {"MATCH (a)-[*1..6]->(b) RETURN max(b.s)", std::nullopt},
      {"MATCH (a)-[*1..6]->(b) WHERE b.t CONTAINS 'z' RETURN count(*)", 0},
      {"MATCH (a)-[*1..6]->(b) RETURN count(*)", 312'144},
      {"MATCH (a)-[:E]->(b) WHERE b.s CONTAINS 'z' RETURN count(*)", 0},
      {"MATCH (a)-[*1..2]->(b) WHERE b.s STARTS WITH 'a' RETURN count(*)", 42 + 42 * 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<QueryResult> got = this->query(c.text);
    if (!c.count) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().kind(), VuqError::Kind::InvalidQuery);
      EXPECT_EQ(got.error().message(), too_many_steps().message());
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    ASSERT_EQ(got->rows.size(), 1u);
    EXPECT_EQ(got->rows[0][0], PropValue(*c.count));
  }
}

}  // namespace
}  // namespace vuqra::lang::graph
