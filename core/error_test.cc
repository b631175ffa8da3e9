/*
 * Pins the exact text of each error kind, and checks through small helper functions that the VUQ_
 * macros hand an error on to the caller unchanged.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include "core/result.h"

namespace vuqra {
namespace {

TEST(VuqErrorTest, TextForms) {
  struct Case {
    VuqError error;
    std::string text;
  };
  // One row per kind. The reserved-name row spells out the whole list, so adding, renaming or
  // reordering a reserved name changes the expected text.
  const Case cases[] = {
      {VuqError::backend("disk"), "storage backend error: disk"},
      {VuqError::table_not_found("t"), "table not found: t"},
      {VuqError::not_found(), "key not found"},
      {VuqError::encoding("bad"), "encoding error: bad"},
      {VuqError::reserved_table_name("meta"),
       "table name 'meta' is reserved for vuqra-core's internal use (one of: nodes, edges, "
       "adj_out, adj_in, meta, node_labels, node_props)"},
      {VuqError::database_locked("/x/db"),
       "database '/x/db' is already open by another handle or process"},
      {VuqError::duplicate_key("t", "7"), "duplicate primary key 7 in table 't'"},
      {VuqError::schema_mismatch("t", "m"), "schema mismatch in table 't': m"},
      {VuqError::constraint_violation("t", "m"), "constraint violation in table 't': m"},
      {VuqError::corruption("c"), "data corruption detected: c"},
      {VuqError::invalid_query(""), "invalid query: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.to_string(), c.text);
  }
}

Result<int> half(int x) {
  if (x % 2 != 0) return VuqError::invalid_query("odd");
  return x / 2;
}

// The first macro declares h and the second assigns to it again, covering both uses. 8 gives 4,
// then 2; 6 gives 3, which fails in the second step.
Result<int> quarter(int x) {
  VUQ_ASSIGN_OR_RETURN(int h, half(x));
  VUQ_ASSIGN_OR_RETURN(h, half(h));
  return h;
}

// Covers VUQ_TRY on a Result whose value is dropped, inside a function that returns a Status.
Status check_even(int x) {
  VUQ_TRY(half(x));
  return ok_status();
}

TEST(ResultTest, PropagatesErrors) {
  EXPECT_EQ(*quarter(8), 2);
  ASSERT_FALSE(quarter(6).ok());
  EXPECT_EQ(quarter(6).error().message(), "odd");
  EXPECT_TRUE(check_even(4).ok());
  EXPECT_EQ(check_even(3).error().kind(), VuqError::Kind::InvalidQuery);
}

}  // namespace
}  // namespace vuqra
