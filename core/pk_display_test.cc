/*
 * Pins the text pk_display gives for keys of several kinds and its place in the duplicate key
 * message.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/error.h"
#include "core/value.h"

namespace vuqra {
namespace {

TEST(PkDisplayTest, Forms) {
  struct Case {
    PropValue key;
    std::string text;
  };
  const Case cases[] = {
      {42, "42"},
      {-7, "-7"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {"alice", "\"alice\""},
      {"say \"x\"\n", "\"say \\\"x\\\"\\n\""},
      {"e\u0301", "\"e\\u{301}\""},
      {Timestamp{42}, "Timestamp(42)"},
      {Uuid{{1, 2}}, "Uuid([1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0])"},
      {1.5, "Float(1.5)"},
      {Bytes{"\x01"}, "Bytes([1])"},
      {PropValue(), "Null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pk_display(c.key), c.text);
  }
}

TEST(PkDisplayTest, InDuplicateKeyMessage) {
  EXPECT_EQ(VuqError::duplicate_key("t", pk_display(7)).to_string(),
            "duplicate primary key 7 in table 't'");
  EXPECT_EQ(VuqError::duplicate_key("users", pk_display("k")).to_string(),
            "duplicate primary key \"k\" in table 'users'");
}

}  // namespace
}  // namespace vuqra
