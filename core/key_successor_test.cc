/*
 * Runs prefix_upper_bound over a table of prefixes and compares whole optionals, so a missing
 * successor counts as a result too.
 */
#include "core/key_successor.h"

#include <gtest/gtest.h>

#include "core/testing/bytes.h"

namespace vuqra {
namespace {

using namespace std::string_literals;
using testutil::hex;

TEST(PrefixUpperBoundTest, Successors) {
  struct Case {
    std::string prefix;
    std::optional<std::string> successor;
  };
  // The s suffix keeps embedded NUL bytes, where a plain literal would end at the first one.
  const Case cases[] = {
      {"", std::nullopt},
      {"\xff", std::nullopt},
      {"\xff\xff\xff", std::nullopt},
      {"\x80\0\0\0\0\0\0\xff"s, "\x80\0\0\0\0\0\x01"s},
      {"ab\0"s, "ab\x01"},
      {"ab", "ac"},
      {"a\xff", "b"},
      {"\0"s, "\x01"},
      {"\xfe", "\xff"},
      {"\x01\xff\xff", "\x02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.prefix));
    EXPECT_EQ(prefix_upper_bound(c.prefix), c.successor);
  }
}

}  // namespace
}  // namespace vuqra
