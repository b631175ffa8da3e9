/*
 * Checks the default options and, through a table of cases, how host options are defaulted and
 * raised.
 */
#include "ffi/convert/open_options.h"

#include <gtest/gtest.h>

namespace vuqra::ffi::open_options_test {
namespace {

TEST(OpenOptionsTest, OpenUsesTheDefaults) {
  EXPECT_EQ(default_open_options(), (LsmOptions{16777216, 16, 4096, true}));
}

TEST(OpenOptionsTest, HostOptionsAreDefaultedAndRaised) {
  struct Case {
    const char* what;
    FfiLsmOptions given;
    LsmOptions used;
  };
  // The rows sit on both sides of each minimum: trigger 1 becomes 2 while 2 stays, block 63
  // becomes 64 while 64 stays. The maxima show that large values pass through unclamped, the
  // 32-bit ones widened to 4294967295.
  const Case cases[] = {
      {"absent fields", {100, 5, std::nullopt, std::nullopt}, {100, 5, 4096, true}},
      {"trigger 0", {1, 0, 128, false}, {1, 2, 128, false}},
      {"trigger 1", {1, 1, 128, true}, {1, 2, 128, true}},
      {"trigger 2", {1, 2, 128, true}, {1, 2, 128, true}},
      {"block 10", {1, 3, 10, true}, {1, 3, 64, true}},
      {"block 63", {1, 3, 63, true}, {1, 3, 64, true}},
      {"block 64", {1, 3, 64, true}, {1, 3, 64, true}},
      {"block 0", {1, 3, 0, true}, {1, 3, 64, true}},
      {"flush 0 has no bound", {0, 3, 64, true}, {0, 3, 64, true}},
      {"maxima", {~0ULL, ~0U, ~0U, true}, {~0ULL, 4294967295ULL, 4294967295ULL, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(open_options_from(c.given), c.used);
  }
}

}  // namespace
}  // namespace vuqra::ffi::open_options_test
