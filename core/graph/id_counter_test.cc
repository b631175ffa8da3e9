/*
 * Runs id reservation on each storage engine and checks both the id returned and the counter left
 * in the meta tree. The counter is seeded raw or left absent, ids are reserved in a write
 * transaction, and the stored value is read back on a fresh snapshot. Together the cases pin that
 * the counter holds the next free id and that a refused or discarded reservation leaves it as it
 * was.
 */
#include "core/graph/id_counter.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/graph/graph_test_util.h"
#include "core/testing/bytes.h"

namespace vuqra::graph {
namespace {

using graph_testing::CountingTx;
using graph_testing::ok;

template <typename Engine>
class IdCounterTest : public graph_testing::GraphTest<Engine> {};
TYPED_TEST_SUITE(IdCounterTest, graph_testing::GraphEngines);

TYPED_TEST(IdCounterTest, AbsentCounterStartsAtOne) {
  using WriteTx = typename TestFixture::WriteTxType;
  EXPECT_EQ(ok(this->write([](WriteTx& tx) { return reserve_ids(tx, kNextNodeIdKey, 1); })), 1u);
  EXPECT_EQ(this->meta(kNextNodeIdKey), be64(2));
  // The literal bytes pin the stored byte order, which a comparison with be64 alone would not.
  EXPECT_EQ(testutil::hex(*this->meta(kNextNodeIdKey)), "00 00 00 00 00 00 00 02");
  EXPECT_EQ(this->meta(kNextEdgeIdKey), std::nullopt);
}

TYPED_TEST(IdCounterTest, ReservesABlock) {
  using WriteTx = typename TestFixture::WriteTxType;
  this->put_raw(kMetaTree, std::string(kNextEdgeIdKey), be64(5));
  EXPECT_EQ(ok(this->write([](WriteTx& tx) { return reserve_ids(tx, kNextEdgeIdKey, 3); })), 5u);
  // Ids 5, 6 and 7 are handed out, so 8 is the next free one.
  EXPECT_EQ(this->meta(kNextEdgeIdKey), be64(8));
}

TYPED_TEST(IdCounterTest, DiscardedReservationIsHandedOutAgain) {
  using WriteTx = typename TestFixture::WriteTxType;
  {
    // The inner scope ends this transaction uncommitted before the later write opens its own on
    // the same store.
    WriteTx tx = this->begin_write();
    EXPECT_EQ(ok(reserve_ids(tx, kNextNodeIdKey, 4)), 1u);
  }  // discarded
  EXPECT_EQ(this->meta(kNextNodeIdKey), std::nullopt);
  EXPECT_EQ(ok(this->write([](WriteTx& tx) { return reserve_ids(tx, kNextNodeIdKey, 1); })), 1u);
}

TYPED_TEST(IdCounterTest, CountZeroReadsAndWritesNothing) {
  using WriteTx = typename TestFixture::WriteTxType;
  WriteTx inner = this->begin_write();
  // Counting the forwarded calls shows that no read took place, which the stored state could not
  // reveal.
  CountingTx<WriteTx> tx(inner);
  EXPECT_EQ(ok(reserve_ids(tx, kNextNodeIdKey, 0)), 0u);
  EXPECT_EQ(tx.total_gets(), 0);
  EXPECT_EQ(tx.writes, 0);
}

TYPED_TEST(IdCounterTest, CorruptCounterIsRefusedAndLeftAlone) {
  using WriteTx = typename TestFixture::WriteTxType;
  // The explicit length keeps the embedded NULs; four bytes are not the eight a counter needs.
  this->put_raw(kMetaTree, std::string(kNextNodeIdKey), std::string("\0\0\0\5", 4));
  const Result<uint64_t> r =
      this->write([](WriteTx& tx) { return reserve_ids(tx, kNextNodeIdKey, 1); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), VuqError::encoding("corrupt id counter"));
  EXPECT_EQ(this->meta(kNextNodeIdKey), std::string("\0\0\0\5", 4));
}

TYPED_TEST(IdCounterTest, OverflowIsRefusedWithoutWrapping) {
  using WriteTx = typename TestFixture::WriteTxType;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  this->put_raw(kMetaTree, std::string(kNextNodeIdKey), be64(kMax - 2));
  // The last two ids below the largest fit; one more would wrap the counter to 0.
  const Result<uint64_t> too_many =
      this->write([](WriteTx& tx) { return reserve_ids(tx, kNextNodeIdKey, 3); });
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error(), VuqError::encoding("id counter overflow"));
  EXPECT_EQ(this->meta(kNextNodeIdKey), be64(kMax - 2));
  EXPECT_EQ(ok(this->write([](WriteTx& tx) { return reserve_ids(tx, kNextNodeIdKey, 2); })),
            kMax - 2);
  // Ids max - 2 and max - 1 are now used. With the counter at max, even a count of 1 exceeds max -
  // max = 0 and is refused.
  EXPECT_EQ(this->meta(kNextNodeIdKey), be64(kMax));
  EXPECT_FALSE(this->write([](WriteTx& tx) { return reserve_ids(tx, kNextNodeIdKey, 1); }).ok());
}

}  // namespace
}  // namespace vuqra::graph
