// PassThroughTx: a transaction for tests that forwards every read, and every write when the
// transaction it borrows writes, to that transaction. Test wrappers derive from it and override
// only what they change (recording writes, hiding an engine's optional reads). It offers none of
// the optional engine features, so code reached through it takes the portable paths; a wrapper
// that wants one declares it. Committing it commits nothing: the borrowed transaction's owner
// commits that one.
// Thread-safety: that of the transaction it borrows; it must be dropped before it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/storage.h"

namespace vuqra::testutil {

template <StorageReadTx Inner>
class PassThroughTx {
 public:
  explicit PassThroughTx(Inner& inner) : inner_(&inner) {}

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

  void put(std::string_view tree, std::string key, std::string value)
    requires StorageWriteTx<Inner>
  {
    inner_->put(tree, std::move(key), std::move(value));
  }
  void del(std::string_view tree, std::string key)
    requires StorageWriteTx<Inner>
  {
    inner_->del(tree, std::move(key));
  }
  Status commit() &&
    requires StorageWriteTx<Inner>
  {
    return ok_status();
  }

 protected:
  Inner& inner() { return *inner_; }

 private:
  Inner* inner_;
};

}  // namespace vuqra::testutil
