/*
 * Tests the stored counter that gives auto-increment tables their next primary key. reserve_pks
 * hands out a run of consecutive ids and moves the counter past them, while bump_pk_counter_past
 * raises it when a key at or above it is used. Typed tests repeat each check for the engines in
 * TableEngines. The first fixture works inside one uncommitted write transaction and reads its own
 * writes back; the second opens several transactions to see what a discard and a commit leave
 * behind.
 */
#include "core/relational/schema/pk_counter.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <variant>

#include "core/relational/schema/schema_builder.h"
#include "tests/relational/table_test_util.h"

namespace vuqra {
namespace {

using testing_tables::TableEngines;

// Held unsigned so that kMaxId + 1, the counter value once the last id is used, can be written
// without signed overflow.
constexpr uint64_t kMaxId = std::numeric_limits<int64_t>::max();

TableSchema auto_table(std::string name) {
  ColumnSchema id;
  id.name = "id";
  id.kind = ColumnKind::Int;
  return *TableSchemaBuilder(std::move(name), "id").column(id).set_auto_increment(true).build();
}

template <typename Engine>
class PkCounterTest : public ::testing::Test {
 protected:
  PkCounterTest() : tx_(*backend_->begin_write()), table_(auto_table("t")) {}

  // The stored counter, or nullopt when absent.
  std::optional<uint64_t> counter() {
    // The outer dereference unwraps the read's result; the optional inside tells an absent counter
    // from a stored one.
    std::optional<std::string> stored = *tx_.get(kMetaTree, row_counter_key("t"));
    if (!stored) return std::nullopt;
    return *decode_pk_counter(stored);
  }
  // Bypasses the counter functions, so a test can plant malformed bytes or start from any value.
  void set_raw(std::string bytes) { tx_.put(kMetaTree, row_counter_key("t"), std::move(bytes)); }
  // Every pair of "meta": what a call wrote.
  std::vector<KeyValue> meta() { return *tx_.range(kMetaTree, Unbounded{}, Unbounded{}); }

  // Declaration order matters: backend_ is opened from engine_ and tx_ begins on backend_. Members
  // are destroyed in reverse, so the transaction goes before the backend it came from.
  Engine engine_;
  std::shared_ptr<typename Engine::Backend> backend_ = engine_.open();
  typename Engine::Backend::WriteTx tx_;
  TableSchema table_;
};
TYPED_TEST_SUITE(PkCounterTest, TableEngines);

TYPED_TEST(PkCounterTest, CounterSteps) {
  // One fresh table, one step after another.
  struct Step {
    std::string what;
    // The alternative held selects the call, so table entries need the exact integer type:
    // uint64_t reserves, int64_t bumps.
    std::variant<uint64_t, int64_t> op;  // reserve n, or bump past pk
    uint64_t first = 0;                  // the first id of a reservation
    std::optional<uint64_t> after;
  };
  // Steps are cumulative, so their order is part of the expectations. Reserving 3 from nothing
  // hands out 1 to 3 and stores 4; bumping past 4 stores 5, and past 10 stores 11.
  const Step steps[] = {
      {"reserve 0 on a fresh table writes nothing", uint64_t{0}, 0, std::nullopt},
      {"bump past 0 never writes", int64_t{0}, 0, std::nullopt},
      {"bump past -5 never writes", int64_t{-5}, 0, std::nullopt},
      {"reserve 3 from the absent counter", uint64_t{3}, 1, 4},
      {"bump past a key equal to the counter", int64_t{4}, 0, 5},
      {"bump past 10", int64_t{10}, 0, 11},
      {"bump past 7 changes nothing", int64_t{7}, 0, 11},
      {"bump past -1 changes nothing", int64_t{-1}, 0, 11},
      {"reserve 0 returns 0 and writes nothing", uint64_t{0}, 0, 11},
      {"reserve 1", uint64_t{1}, 11, 12},
      {"reserve 2", uint64_t{2}, 12, 14},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (const uint64_t* n = std::get_if<uint64_t>(&step.op)) {
      Result<uint64_t> first = reserve_pks(this->tx_, this->table_, *n);
      ASSERT_TRUE(first.ok()) << first.error().to_string();
      EXPECT_EQ(*first, step.first);
    } else {
      Status bumped = bump_pk_counter_past(this->tx_, this->table_, std::get<int64_t>(step.op));
      ASSERT_TRUE(bumped.ok()) << bumped.error().to_string();
    }
    EXPECT_EQ(this->counter(), step.after);
  }
  // Stored as eight big-endian bytes under "relnext:" + name, and nothing else.
  const std::vector<KeyValue> expected = {{"relnext:t", std::string("\0\0\0\0\0\0\0\x0e", 8)}};
  // The last step leaves 14, hence the final byte 0x0e. The explicit length 8 is needed because
  // the literal begins with NUL bytes.
  EXPECT_EQ(this->meta(), expected);
}

TYPED_TEST(PkCounterTest, FirstBumpOnAbsentCounter) {
  ASSERT_TRUE(bump_pk_counter_past(this->tx_, this->table_, 1).ok());
  EXPECT_EQ(this->counter(), 2u);
  ASSERT_TRUE(
      bump_pk_counter_past(this->tx_, this->table_, std::numeric_limits<int64_t>::max()).ok());
  // The counter may rest one above the largest key, which marks the table as used up.
  EXPECT_EQ(this->counter(), kMaxId + 1);
}

TYPED_TEST(PkCounterTest, CountersArePerTable) {
  const TableSchema other = auto_table("u");
  EXPECT_EQ(*reserve_pks(this->tx_, this->table_, 5), 1u);
  EXPECT_EQ(*reserve_pks(this->tx_, other, 2), 1u);
  // Table "t" used 1 to 5, so it continues at 6 whatever "u" reserved in between.
  EXPECT_EQ(*reserve_pks(this->tx_, this->table_, 1), 6u);
  EXPECT_EQ(*this->tx_.get(kMetaTree, "relnext:u"), encode_pk_counter(3));
}

TYPED_TEST(PkCounterTest, CorruptCounter) {
  // Lengths 4, 0 and 9 miss the required eight bytes. A present but zero-length value is an error,
  // unlike an absent counter, which starts at 1.
  for (std::string bytes : {std::string("\0\0\0\x04", 4), std::string(), std::string(9, '\0')}) {
    SCOPED_TRACE(bytes.size());
    this->set_raw(bytes);
    Result<uint64_t> reserved = reserve_pks(this->tx_, this->table_, 1);
    ASSERT_FALSE(reserved.ok());
    EXPECT_EQ(reserved.error().to_string(), "encoding error: corrupt relational id counter");
    Status bumped = bump_pk_counter_past(this->tx_, this->table_, 3);
    ASSERT_FALSE(bumped.ok());
    EXPECT_EQ(bumped.error().to_string(), "encoding error: corrupt relational id counter");
    EXPECT_EQ(*this->tx_.get(kMetaTree, row_counter_key("t")), bytes);  // untouched
    // Reserving nothing does not even read it.
    EXPECT_EQ(*reserve_pks(this->tx_, this->table_, 0), 0u);
  }
}

// Ids are Int keys: none may pass the largest i64, where it would wrap to a negative key.
TYPED_TEST(PkCounterTest, ReservationNeverPassesTheLargestInt) {
  struct Case {
    uint64_t counter;
    uint64_t n;
    bool refused;
  };
  // The last id handed out is counter + n - 1, which may equal kMaxId but not pass it: from kMaxId
  // - 1, two ids fit and three do not. The ~uint64_t{0} cases make counter + n wrap to 0 or 1, so
  // a plain comparison of the sum would accept them.
  const Case cases[] = {
      {kMaxId, 1, false},      {kMaxId - 1, 2, false},  {1, kMaxId, false},
      {kMaxId, 2, true},       {kMaxId + 1, 1, true},   {kMaxId - 1, 3, true},
      {2, kMaxId, true},       {1, kMaxId + 1, true},   {1, ~uint64_t{0}, true},
      {~uint64_t{0}, 1, true}, {~uint64_t{0}, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("counter {} reserve {}", c.counter, c.n));
    this->set_raw(encode_pk_counter(c.counter));
    Result<uint64_t> first = reserve_pks(this->tx_, this->table_, c.n);
    if (!c.refused) {
      ASSERT_TRUE(first.ok()) << first.error().to_string();
      EXPECT_EQ(*first, c.counter);
      // The sum cannot wrap here: each accepted case ends at exactly kMaxId + 1.
      EXPECT_EQ(this->counter(), c.counter + c.n);
      continue;
    }
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().kind(), VuqError::Kind::Encoding);
    EXPECT_EQ(first.error().message(),
              fmt::format("auto-increment primary key of table 't' is exhausted: reserving {} "
                          "id(s) from {} would pass 9223372036854775807",
                          c.n, c.counter));
    EXPECT_EQ(this->counter(), c.counter);  // nothing written
  }
}

TYPED_TEST(PkCounterTest, BumpToTheLargestIntThenReserveIsRefused) {
  ASSERT_TRUE(
      bump_pk_counter_past(this->tx_, this->table_, std::numeric_limits<int64_t>::max() - 1).ok());
  // The bump stored kMaxId itself, leaving one id to hand out.
  EXPECT_EQ(*reserve_pks(this->tx_, this->table_, 1), kMaxId);
  Result<uint64_t> refused = reserve_pks(this->tx_, this->table_, 1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "auto-increment primary key of table 't' is exhausted: reserving 1 id(s) from "
            "9223372036854775808 would pass 9223372036854775807");
}

template <typename Engine>
class PkCounterCommitTest : public ::testing::Test {
 protected:
  Engine engine_;
};
TYPED_TEST_SUITE(PkCounterCommitTest, TableEngines);

TYPED_TEST(PkCounterCommitTest, CounterLivesAndDiesWithTheTransaction) {
  // Keeps the backend alive for as long as the reference below is used.
  const auto owner = this->engine_.open();
  auto& backend = *owner;
  const TableSchema table = auto_table("t");
  {
    auto tx = *backend.begin_write();
    EXPECT_EQ(*reserve_pks(tx, table, 3), 1u);
  }  // discarded
  {
    auto tx = *backend.begin_write();
    // Starts at 1 again because the first transaction ended without a commit, taking its counter
    // write with it.
    EXPECT_EQ(*reserve_pks(tx, table, 3), 1u);
    ASSERT_TRUE(std::move(tx).commit().ok());
  }
  auto tx = *backend.begin_write();
  // Only the committed reservation of 1 to 3 counts, so the next id is 4.
  EXPECT_EQ(*reserve_pks(tx, table, 1), 4u);
}

}  // namespace
}  // namespace vuqra
