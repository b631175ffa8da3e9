/*
 * Pins how core errors cross to the boundary and which text each boundary error shows. Both tables
 * are checked at compile time against the number of variants, so a variant added without a row
 * stops the build instead of going untested. The last test sends a value and an error through
 * to_ffi_result, which relies on the same mapping for its failures.
 */
#include "ffi/runtime/error.h"

#include <gtest/gtest.h>

#include <string>

namespace vuqra::ffi::error_test {
namespace {

using E = FfiVuqError;

TEST(FfiErrorTest, CoreErrorsMapOneToOne) {
  struct Case {
    VuqError core;
    E boundary;
  };
  // Errors with two fields get two different strings, so a mapping that swapped the fields would
  // fail the comparison.
  const Case cases[] = {
      {VuqError::backend("m"), E{E::Backend{"m"}}},
      {VuqError::table_not_found("t"), E{E::TableNotFound{"t"}}},
      {VuqError::not_found(), E{E::NotFound{}}},
      {VuqError::encoding("m"), E{E::Encoding{"m"}}},
      {VuqError::reserved_table_name("t"), E{E::ReservedTableName{"t"}}},
      {VuqError::database_locked("/p"), E{E::DatabaseLocked{"/p"}}},
      {VuqError::duplicate_key("t", "5"), E{E::DuplicateKey{"t", "5"}}},
      {VuqError::schema_mismatch("t", "m"), E{E::SchemaMismatch{"t", "m"}}},
      {VuqError::constraint_violation("t", "m"), E{E::ConstraintViolation{"t", "m"}}},
      {VuqError::corruption("m"), E{E::Corruption{"m"}}},
      {VuqError::invalid_query("m"), E{E::InvalidQuery{"m"}}},
  };
  static_assert(std::size(cases) == VuqError::kVariantCount);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.core.to_string());
    EXPECT_EQ(to_ffi_error(c.core), c.boundary);
    // Equality would not notice a reordering of the alternatives. This ties each core kind's
    // number to the index of its boundary alternative, so the errors that exist at the boundary
    // alone have to come after the core ones.
    EXPECT_EQ(to_ffi_error(c.core).variant.index(), static_cast<size_t>(c.core.kind()));
  }
}

TEST(FfiErrorTest, DisplayTexts) {
  struct Case {
    E error;
    std::string text;
  };
  const Case cases[] = {
      {E{E::Backend{"m"}}, "Storage backend error: m"},
      {E{E::TableNotFound{"t"}}, "Table not found: t"},
      {E{E::NotFound{}}, "Entity or key not found"},
      {E{E::Encoding{"m"}}, "Encoding/decoding error: m"},
      {E{E::ReservedTableName{"t"}}, "Reserved table name 't'"},
      {E{E::DatabaseLocked{"/p"}}, "Database '/p' is already open by another handle or process"},
      {E{E::DuplicateKey{"t", "5"}}, "Duplicate primary key 5 in table 't'"},
      {E{E::SchemaMismatch{"t", "m"}}, "Schema mismatch in table 't': m"},
      {E{E::ConstraintViolation{"t", "m"}}, "Constraint violation in table 't': m"},
      {E{E::Corruption{"m"}}, "Data corruption detected: m"},
      {E{E::InvalidQuery{"m"}}, "Invalid query: m"},
      {E{E::DatabaseClosed{}}, "The database has been closed"},
      {E{E::TransactionInProgress{}},
       "A transaction is open on this database; use it, or commit/roll it back first"},
      {E{E::TransactionClosed{}}, "The transaction has already been committed or rolled back"},
      {E{E::TransactionAborted{"m"}},
       "An earlier operation in this transaction failed; roll it back: m"},
      {E{E::InvalidArgument{"m"}}, "Invalid argument: m"},
  };
  // Sixteen rows: the eleven core errors and five more that have no core counterpart.
  static_assert(std::size(cases) == std::variant_size_v<E::Variant>);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(display(c.error), c.text);
  }
}

TEST(FfiErrorTest, ResultsMapTheirError) {
  EXPECT_TRUE(to_ffi_result(Result<int>(3)).ok());
  EXPECT_EQ(*to_ffi_result(Result<int>(3)), 3);
  // to_ffi_result looks at the error before it branches on a void value type, so a failed Status
  // takes the same path as any other failed result.
  EXPECT_EQ(to_ffi_result(Status(VuqError::not_found())).error(), E{E::NotFound{}});
}

}  // namespace
}  // namespace vuqra::ffi::error_test
