// A boundary argument of 1 MiB is decoded or refused within a bounded amount of memory, whatever
// counts its nested lists and maps declare.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "core/value.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/runtime/boundary_reader.h"
#include "ffi/runtime/codec.h"
#include "tests/memory/allocation_watch.h"

namespace vuqra::ffi {
namespace {

using vuqra::testing::AllocationWatch;
using Bytes = std::vector<uint8_t>;

constexpr size_t kArgumentBytes = size_t{1} << 20;
constexpr size_t kMemoryBound = size_t{64} << 20;
constexpr int32_t kHugeCount = std::numeric_limits<int32_t>::max();
constexpr size_t kNesting = kMaxValueDepth - 1;  // the deepest a positional value may nest

constexpr int32_t kNullTag = 1;
constexpr int32_t kListTag = 9;
constexpr int32_t kMapTag = 10;

void put_i32(Bytes& out, int32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A positional argument (a sequence of values) of exactly kArgumentBytes: the sequence holds
// kNesting values nested in each other, lists or maps (under the key "k") as `map_at` says for
// each level, each declaring `count` items; the innermost is filled with Null items (under the
// empty key in a map) up to the size. With `honest`, every count is true: one item per level
// and as many Nulls as fit.
Bytes nested_argument(bool honest, bool (*map_at)(size_t level)) {
  const int32_t count = honest ? 1 : kHugeCount;
  Bytes out;
  put_i32(out, count);
  for (size_t level = 0; level < kNesting; ++level) {
    put_i32(out, map_at(level) ? kMapTag : kListTag);
    if (level + 1 == kNesting) break;  // the innermost count comes with its filler
    put_i32(out, count);
    if (map_at(level)) {
      put_i32(out, 1);
      out.push_back('k');
    }
  }
  const bool map_inside = map_at(kNesting - 1);
  const size_t item_bytes = map_inside ? 8 : 4;  // an empty key and a Null tag, or the tag
  const size_t items = (kArgumentBytes - out.size() - 4) / item_bytes;
  put_i32(out, honest ? static_cast<int32_t>(items) : kHugeCount);
  for (size_t i = 0; i < items; ++i) {
    if (map_inside) put_i32(out, 0);
    put_i32(out, kNullTag);
  }
  out.resize(kArgumentBytes, 0);  // bytes after the value, if any
  return out;
}

TEST(BoundaryReserveTest, NestedMegabyteArgumentStaysWithinMemoryBound) {
  struct Case {
    const char* what;
    bool honest;
    bool (*map_at)(size_t level);
  };
  const Case cases[] = {
      {"lists with lying counts", false, [](size_t) { return false; }},
      {"maps with lying counts", false, [](size_t) { return true; }},
      {"lists and maps with lying counts", false, [](size_t level) { return level % 2 == 1; }},
      {"honest lists", true, [](size_t) { return false; }},
      {"honest maps", true, [](size_t) { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes argument = nested_argument(c.honest, c.map_at);
    ASSERT_EQ(argument.size(), kArgumentBytes);
    size_t peak = 0;
    bool decoded = false;
    {
      AllocationWatch watch(kMemoryBound);
      BoundaryReader reader(argument);
      try {
        decoded = Codec<Sequence<FfiPropValue>>::read(reader).ok();
      } catch (const std::bad_alloc&) {
        ADD_FAILURE() << "the decoder asked for more than " << kMemoryBound << " bytes at once";
      }
      peak = watch.peak_bytes();
    }
    EXPECT_LT(peak, kMemoryBound);
    EXPECT_EQ(decoded, c.honest);
  }
}

}  // namespace
}  // namespace vuqra::ffi
