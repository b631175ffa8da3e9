// StorageOnlyTx: a reader for tests that forwards the reads of a transaction but names no tree
// versions, so that code which would use a decoded form of a tree version reads storage instead.
// Thread-safety: that of the transaction it borrows; it must be dropped before it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/storage.h"

namespace vuqra::testutil {

template <StorageReadTx Inner>
class StorageOnlyTx {
 public:
  explicit StorageOnlyTx(Inner& inner) : inner_(&inner) {}
  Result<std::optional<std::string>> get(std::string_view tree, std::string_view key) {
    return inner_->get(tree, key);
  }
  auto scan(std::string_view tree, const Bound& lower, const Bound& upper) {
    return inner_->scan(tree, lower, upper);
  }
  Result<std::vector<KeyValue>> range(std::string_view tree, const Bound& lower,
                                      const Bound& upper) {
    return inner_->range(tree, lower, upper);
  }

 private:
  Inner* inner_;
};

}  // namespace vuqra::testutil
