/*
 * Checks that be64 writes the most significant byte first, that read_be64 undoes it, and that
 * encoded strings compare as their numbers do.
 */
#include "core/big_endian.h"

#include <gtest/gtest.h>

#include "core/testing/bytes.h"

namespace vuqra {
namespace {

TEST(BigEndianTest, BytesAndBack) {
  struct Case {
    uint64_t value;
    std::string hex;
  };
  // The value with eight different bytes would expose any two that changed places.
  const Case cases[] = {
      {0, "00 00 00 00 00 00 00 00"},
      {1, "00 00 00 00 00 00 00 01"},
      {0x0102030405060708, "01 02 03 04 05 06 07 08"},
      {uint64_t{1} << 63, "80 00 00 00 00 00 00 00"},
      {~uint64_t{0}, "FF FF FF FF FF FF FF FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(testutil::hex(be64(c.value)), c.hex);
    EXPECT_EQ(read_be64(be64(c.value)), c.value);
  }
  // Byte order is numeric order.
  EXPECT_LT(be64(255), be64(256));
}

}  // namespace
}  // namespace vuqra
