#include "ffi/runtime/buffer_storage.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ffi/runtime/owned_buffer.h"

namespace vuqra::ffi::buffer_storage_test {
namespace {

constexpr size_t kKiB = size_t{1} << 10;
constexpr size_t kMiB = size_t{1} << 20;

// A byte pattern with no period that a page or huge page size divides.
uint8_t pattern(size_t i) { return static_cast<uint8_t>((i * 131) ^ (i >> 9)); }

void fill(OwnedBuffer& buf, size_t len) {
  for (size_t i = 0; i < len; ++i) buf.data()[i] = pattern(i);
  buf.set_len(len);
}

void expect_pattern(const OwnedBuffer& buf, size_t len) {
  ASSERT_EQ(buf.len(), len);
  for (size_t i = 0; i < len; ++i) {
    ASSERT_EQ(buf.bytes()[i], pattern(i)) << "byte " << i;
  }
}

// Each step keeps the bytes in use and leaves room for what was asked, whichever kind of storage
// the buffer moves between (malloc below kMappedBufferFrom, a mapping from it on); the buffer then
// goes to the host and back and is freed as the kind its capacity says (a mismatch fails under
// the sanitizers, and a wrong munmap length would cut a neighbour's pages).
TEST(BufferStorageTest, StorageKeepsTheBytesAcrossEveryKindOfMove) {
  struct Case {
    const char* name;
    size_t start;                // with_capacity
    size_t len;                  // bytes written
    std::vector<size_t> grows;   // grow_to, in turn
    bool shrink;                 // then shrink_to_fit
  };
  const Case cases[] = {
      {"small stays small", 64, 50, {4 * kKiB}, false},
      {"small to mapped", 100 * kKiB, 100 * kKiB, {3 * kMiB}, false},
      {"mapped grows twice", kMiB, kMiB, {5 * kMiB, 9 * kMiB}, false},
      {"mapped at an odd size", kMiB + 1, 7, {kMiB + 2}, false},
      {"mapped shrinks to small", 4 * kMiB, 300 * kKiB, {}, true},
      {"mapped shrinks to fewer huge pages", 8 * kMiB, 3 * kMiB, {}, true},
      {"grown then shrunk", 16, 16, {2 * kMiB, 6 * kMiB}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedBuffer buf = OwnedBuffer::with_capacity(c.start);
    ASSERT_EQ(buf.capacity(), c.start);
    fill(buf, c.len);
    for (size_t to : c.grows) {
      buf.grow_to(to);
      ASSERT_EQ(buf.capacity(), to);
      expect_pattern(buf, c.len);
      // The new room is writable to its end.
      buf.data()[buf.capacity() - 1] = 1;
    }
    if (c.shrink) {
      buf.shrink_to_fit();
      expect_pattern(buf, c.len);
      // Either kind tells the capacity asked for, as the host sees it (a mapping keeps the rest
      // of its last huge page unseen).
      EXPECT_EQ(buf.capacity(), c.len);
    }
    OwnedBuffer back = OwnedBuffer::adopt(buf.release());
    expect_pattern(back, c.len);
  }
}

}  // namespace
}  // namespace vuqra::ffi::buffer_storage_test
