/*
 * Compares nested conditions recursively and in written order, so a AND b differs from b AND a.
 */
#include "core/lang/graph/query.h"

namespace vuqra::lang::graph::gcond {

bool operator==(const And& a, const And& b) { return a.conds == b.conds; }

bool operator==(const Or& a, const Or& b) { return a.conds == b.conds; }

bool operator==(const Not& a, const Not& b) {
  // A null inner equals only another null, and is never dereferenced below.
  if (!a.inner || !b.inner) return a.inner == b.inner;
  return *a.inner == *b.inner;
}

}  // namespace vuqra::lang::graph::gcond
