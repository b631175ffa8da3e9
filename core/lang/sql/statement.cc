/*
 * Holds the comparisons that recurse through Cond, which is still incomplete where And, Or and Not
 * are declared.
 */
#include "core/lang/sql/statement.h"

namespace vuqra::lang::sql {

namespace cond {

bool operator==(const And& a, const And& b) { return a.members == b.members; }
bool operator==(const Or& a, const Or& b) { return a.members == b.members; }
bool operator==(const Not& a, const Not& b) { return a.inner == b.inner; }

}  // namespace cond

bool operator==(const Cond& a, const Cond& b) { return a.v == b.v; }

}  // namespace vuqra::lang::sql
