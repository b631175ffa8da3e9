#include "core/key_successor.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vuqra {
namespace {

TEST(PrefixEnd, DropsTrailingFfAndIncrementsTheLastByte) {
  struct Case {
    std::string prefix;
    std::optional<std::string> successor;
  };
  const Case cases[] = {
      {std::string("\x00\xff", 2), std::string("\x01")},
      {"\xff\xff", std::nullopt},
      {"", std::nullopt},
      {"ab", "ac"},
      {std::string("a\xfe\xff", 3), "a\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    EXPECT_EQ(prefix_end(c.prefix), c.successor);
  }
}

}  // namespace
}  // namespace vuqra
