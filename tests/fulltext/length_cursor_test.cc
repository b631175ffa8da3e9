// The document-length reads of a search on every engine: ascending runs stepped through one
// cursor, far jumps, new runs, sparse runs, missing and malformed lengths, pending writes.
#include "core/relational/fulltext/length_cursor.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/fulltext/fulltext_fixture.h"

namespace vuqra::fulltext::testing_fts {
namespace {

template <typename Engine>
using LengthCursorTest = FulltextTest<Engine>;
TYPED_TEST_SUITE(LengthCursorTest, Engines);

constexpr double kAvg = 7.5;
constexpr int64_t kKeys = 600;

// Even keys hold a length (every 7th one malformed); odd keys hold none.
std::map<std::string, std::string> stored_lengths() {
  std::map<std::string, std::string> stored;
  for (int64_t k = 0; k < kKeys; k += 2) {
    stored[key_of(k)] = k % 7 == 0 ? std::string("xy") : encode_count(static_cast<uint32_t>(k));
  }
  return stored;
}

double expected_length(int64_t k) {
  const bool stored = k < kKeys && k % 2 == 0 && k % 7 != 0;
  return stored ? static_cast<double>(k) : kAvg;
}

// Runs of keys: every key, far jumps, a mix of both, a run back below the last key, and keys
// beyond the last stored one.
std::vector<std::vector<int64_t>> runs() {
  std::mt19937 rng(3);
  std::vector<int64_t> mixed;
  for (int64_t k = 0; k < kKeys + 20; k += 1 + (rng() % 4 == 0 ? rng() % 200 : rng() % 3)) {
    mixed.push_back(k);
  }
  std::vector<int64_t> every;
  for (int64_t k = 0; k < kKeys + 5; ++k) every.push_back(k);
  return {every, {1, 150, 151, 400, 599, 700}, mixed, {10, 20, 5, 6, 300, 2}, {kKeys + 1}};
}

template <typename Tx>
void check_runs(Tx& tx) {
  for (const uint64_t documents : {uint64_t{kKeys / 2}, uint64_t{1} << 40}) {
    LengthCursor<Tx> cursor(tx, docs_table("docs", "body"), kAvg, documents);
    for (const std::vector<int64_t>& run : runs()) {
      cursor.start_run(run.size());
      for (int64_t k : run) {
        SCOPED_TRACE(fmt::format("documents {} run of {} key {}", documents, run.size(), k));
        EXPECT_EQ(ok(cursor.next(key_of(k))), expected_length(k));
        EXPECT_EQ(ok(cursor.lookup(key_of(k))), expected_length(k));
      }
    }
  }
}

TYPED_TEST(LengthCursorTest, ReadsWhatIsStored) {
  using Tx = typename TestFixture::WriteTx;
  ok(this->write([&](Tx& tx) {
    for (const auto& [key, value] : stored_lengths()) {
      tx.put(docs_table("docs", "body"), key, value);
    }
    return ok_status();
  }));
  ok(this->read([&](typename TestFixture::ReadTx& tx) -> Status {
    check_runs(tx);
    return ok_status();
  }));
}

TYPED_TEST(LengthCursorTest, ReadsPendingWrites) {
  using Tx = typename TestFixture::WriteTx;
  ok(this->write([&](Tx& tx) {
    // Committed: every key; pending: the stored lengths over it, the odd keys deleted.
    for (int64_t k = 0; k < kKeys; ++k) tx.put(docs_table("docs", "body"), key_of(k), "old!");
    return ok_status();
  }));
  ok(this->write([&](Tx& tx) {
    for (int64_t k = 1; k < kKeys; k += 2) tx.del(docs_table("docs", "body"), key_of(k));
    for (const auto& [key, value] : stored_lengths()) {
      tx.put(docs_table("docs", "body"), key, value);
    }
    check_runs(tx);
    return ok_status();
  }));
}

}  // namespace
}  // namespace vuqra::fulltext::testing_fts
