#include "storage-mem/node_memory.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace vuqra {
namespace {

TEST(NodeMemoryTest, BlockSizesHoldTheRequestWithLittleWaste) {
  size_t last = 0;
  for (size_t bytes = 1; bytes <= kLargestNodeBlock + 100; ++bytes) {
    const size_t size = node_block_size(bytes);
    ASSERT_GE(size, bytes);
    ASSERT_GE(size, last) << bytes;
    last = size;
    if (bytes > kLargestNodeBlock) {
      ASSERT_EQ(size, bytes);
      continue;
    }
    ASSERT_EQ(size % 16, 0U) << bytes;
    // 16-byte steps, then eight per doubling: at most an eighth over, or 15 bytes.
    ASSERT_LE(size, std::max(bytes + 15, bytes + bytes / 8)) << bytes;
  }
}

// Blocks of many sizes, live together, each filled with its own byte: none overlaps another, each
// is aligned, and blocks freed and taken again keep their contents apart.
TEST(NodeMemoryTest, LiveBlocksAreAlignedAndApart) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> size_of(1, kLargestNodeBlock + 4096);
  struct Held {
    char* at;
    size_t bytes;
    char fill;
  };
  std::vector<Held> held;
  auto check_all = [&] {
    for (const Held& h : held) {
      for (size_t i = 0; i < h.bytes; ++i) ASSERT_EQ(h.at[i], h.fill);
    }
  };
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 400; ++i) {
      const size_t bytes = i % 4 == 0 ? size_of(rng) : size_of(rng) % 300 + 1;
      auto* at = static_cast<char*>(allocate_node_block(bytes));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(at) % 16, 0U);
      const char fill = static_cast<char>(held.size() * 31 + 1);
      std::memset(at, fill, bytes);
      held.push_back({at, bytes, fill});
    }
    check_all();
    // Free every other one; the next round takes their places.
    std::vector<Held> kept;
    for (size_t i = 0; i < held.size(); ++i) {
      if (i % 2 == 0) {
        free_node_block(held[i].at, held[i].bytes);
      } else {
        kept.push_back(held[i]);
      }
    }
    held = std::move(kept);
  }
  check_all();
  for (const Held& h : held) free_node_block(h.at, h.bytes);
}

TEST(NodeMemoryTest, ThreadsAllocateAndFreeTogether) {
  auto work = [](unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> size_of(1, 2048);
    std::vector<std::pair<char*, size_t>> held;
    for (int i = 0; i < 20000; ++i) {
      if (!held.empty() && rng() % 3 == 0) {
        const auto [at, bytes] = held.back();
        held.pop_back();
        for (size_t k = 0; k < bytes; ++k) {
          if (at[k] != static_cast<char>(seed)) std::abort();
        }
        free_node_block(at, bytes);
        continue;
      }
      const size_t bytes = size_of(rng);
      auto* at = static_cast<char*>(allocate_node_block(bytes));
      std::memset(at, static_cast<char>(seed), bytes);
      held.emplace_back(at, bytes);
    }
    for (const auto& [at, bytes] : held) free_node_block(at, bytes);
  };
  std::vector<std::thread> threads;
  for (unsigned t = 1; t <= 4; ++t) threads.emplace_back(work, t);
  for (std::thread& t : threads) t.join();
}

// Once every block is freed the chunks go back (all but one), and the pool starts over: blocks
// taken afterwards are whole and apart, also past the chunk it kept.
TEST(NodeMemoryTest, StartsOverOnceEveryBlockIsFree) {
  for (int round = 0; round < 3; ++round) {
    std::vector<std::pair<char*, size_t>> held;
    // ~6 MiB: several chunks.
    for (int i = 0; i < 1500; ++i) {
      const size_t bytes = 1000 + static_cast<size_t>(i % 7) * 500;
      auto* at = static_cast<char*>(allocate_node_block(bytes));
      std::memset(at, static_cast<char>(i), bytes);
      held.emplace_back(at, bytes);
    }
    for (size_t i = 0; i < held.size(); ++i) {
      for (size_t k = 0; k < held[i].second; ++k) {
        ASSERT_EQ(held[i].first[k], static_cast<char>(i));
      }
    }
    for (const auto& [at, bytes] : held) free_node_block(at, bytes);
  }
}

// A fork while another thread allocates leaves the child's pool usable.
TEST(NodeMemoryTest, ChildOfAForkAllocates) {
  void* first = allocate_node_block(100);
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop.load()) free_node_block(allocate_node_block(64), 64);
  });
  for (int i = 0; i < 20; ++i) {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      void* p = allocate_node_block(64);
      free_node_block(p, 64);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  stop.store(true);
  busy.join();
  free_node_block(first, 100);
}

}  // namespace
}  // namespace vuqra
