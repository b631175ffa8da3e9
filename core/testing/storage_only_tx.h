// StorageOnlyTx: a reader for tests that forwards the reads of a transaction but names no tree
// versions, so that code which would use a decoded form of a tree version reads storage instead.
// Thread-safety: that of the transaction it borrows; it must be dropped before it.
#pragma once

#include "core/storage.h"
#include "core/testing/pass_through_tx.h"

namespace vuqra::testutil {

template <StorageReadTx Inner>
class StorageOnlyTx : public PassThroughTx<Inner> {
 public:
  explicit StorageOnlyTx(Inner& inner) : PassThroughTx<Inner>(inner) {}
};

}  // namespace vuqra::testutil
