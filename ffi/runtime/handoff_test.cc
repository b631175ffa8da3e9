#include "ffi/runtime/handoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vuqra::ffi::handoff_test {
namespace {

// A command: the worker doubles `in` into `out`; `last` tells it to leave after this one.
struct Doubling {
  int in = 0;
  int out = 0;
  bool last = false;
};

// The worker's side: doubles every command until the host closes or a command is the last;
// `finish_last` false leaves at the last command without finishing it.
void serve(Handoff<Doubling>& link, bool finish_last = true) {
  while (Doubling* command = link.take()) {
    // Read before finish: once finished, the command belongs to the host again.
    const bool last = command->last;
    if (last && !finish_last) break;
    command->out = command->in * 2;
    link.finish();
    if (last) break;
  }
  link.leave();
}

// Some waits outlast the poll on either side, so both the poll and the sleep hand over.
TEST(HandoffThreadTest, EveryCommandComesBackDoneInTurnThenTheWorkerSeesTheClose) {
  Handoff<Doubling> link;
  std::thread worker([&] { serve(link); });
  for (int i = 0; i < 2'000; ++i) {
    if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Doubling command{i};
    ASSERT_TRUE(link.post(&command));
    ASSERT_TRUE(link.await_done());
    ASSERT_EQ(command.out, 2 * i);
  }
  link.close();
  worker.join();
  Doubling late{1};
  EXPECT_FALSE(link.post(&late));
}

TEST(HandoffThreadTest, AWorkerThatLeavesAfterFinishingReportsTheCommandDone) {
  Handoff<Doubling> link;
  std::thread worker([&] { serve(link); });
  Doubling command{21, 0, true};
  ASSERT_TRUE(link.post(&command));
  EXPECT_TRUE(link.await_done());
  EXPECT_EQ(command.out, 42);
  worker.join();
  Doubling late{1};
  EXPECT_FALSE(link.post(&late));
}

TEST(HandoffThreadTest, AWorkerThatLeavesWithoutFinishingReportsTheCommandNotDone) {
  Handoff<Doubling> link;
  std::thread worker([&] { serve(link, false); });
  Doubling first{1};
  ASSERT_TRUE(link.post(&first));
  ASSERT_TRUE(link.await_done());
  Doubling dropped{2, 0, true};
  ASSERT_TRUE(link.post(&dropped));
  EXPECT_FALSE(link.await_done());
  EXPECT_EQ(dropped.out, 0);
  worker.join();
}

}  // namespace
}  // namespace vuqra::ffi::handoff_test
