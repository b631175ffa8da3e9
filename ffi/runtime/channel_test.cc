/*
 * Exercises both ends of a channel: delivery order, what each end sees once the other is
 * destroyed, and blocking on an empty or full queue. An end is made to go away by moving it into
 * an inner scope, a thread's closure or a unique_ptr, whose end then destroys it. Tests with a
 * producer thread join it before they return.
 */
#include "ffi/runtime/channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

namespace vuqra::ffi::channel_test {
namespace {

TEST(ChannelTest, DeliversInArrivalOrderThenReportsTheSenderGone) {
  Channel<int> ch = make_channel<int>(kUnbounded);
  // Sending all five before any read works only because the channel is unbounded; with kOneSlot
  // the second send would wait for a reader on this same thread.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(ch.tx.send(i));
  { Sender<int> gone = std::move(ch.tx); }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ch.rx.recv(), i);
  EXPECT_EQ(ch.rx.recv(), std::nullopt);
  EXPECT_EQ(ch.rx.recv(), std::nullopt);
}

TEST(ChannelTest, SenderLearnsTheReceiverIsGoneAndReleasesTheValue) {
  Channel<std::shared_ptr<int>> ch = make_channel<std::shared_ptr<int>>(kOneSlot);
  auto value = std::make_shared<int>(7);
  { Receiver<std::shared_ptr<int>> gone = std::move(ch.rx); }
  EXPECT_FALSE(ch.tx.send(value));
  EXPECT_EQ(value.use_count(), 1);
}

TEST(ChannelTest, ReceiverGoingReleasesUnreadItems) {
  Channel<std::shared_ptr<int>> ch = make_channel<std::shared_ptr<int>>(kUnbounded);
  auto value = std::make_shared<int>(7);
  ASSERT_TRUE(ch.tx.send(value));
  EXPECT_EQ(value.use_count(), 2);
  { Receiver<std::shared_ptr<int>> gone = std::move(ch.rx); }
  // The sender still holds the channel, but the queued copy is gone.
  EXPECT_EQ(value.use_count(), 1);
}

TEST(ChannelTest, DefaultSenderFailsEverySend) {
  Sender<int> none;
  EXPECT_FALSE(none.send(1));
}

TEST(ChannelTest, ReceiverWaitsForTheOtherThread) {
  Channel<int> ch = make_channel<int>(kUnbounded);
  std::thread producer([tx = std::move(ch.tx)]() mutable {
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send(i));
  });
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(ch.rx.recv(), i);
  producer.join();
  // The closure owned the sender and was destroyed with the finished thread, so the drained
  // channel reports its end instead of waiting.
  EXPECT_EQ(ch.rx.recv(), std::nullopt);
}

TEST(ChannelTest, BoundedSendWaitsForAFreeSlot) {
  Channel<int> ch = make_channel<int>(kOneSlot);
  ASSERT_TRUE(ch.tx.send(1));
  // The second send can only complete after the first item was taken; the receiver then sees
  // both in order, never more than one queued.
  std::thread producer([&] { ASSERT_TRUE(ch.tx.send(2)); });
  EXPECT_EQ(ch.rx.recv(), 1);
  EXPECT_EQ(ch.rx.recv(), 2);
  producer.join();
}

TEST(ChannelTest, BoundedSendBlockedOnAFullSlotFailsWhenTheReceiverGoes) {
  Channel<int> ch = make_channel<int>(kOneSlot);
  ASSERT_TRUE(ch.tx.send(1));
  auto rx = std::make_unique<Receiver<int>>(std::move(ch.rx));
  bool delivered = true;
  std::thread producer([&] { delivered = ch.tx.send(2); });
  // Nobody takes item 1, so the send fails whether the receiver goes before or during its wait.
  rx.reset();
  producer.join();
  EXPECT_FALSE(delivered);
}

}  // namespace
}  // namespace vuqra::ffi::channel_test
