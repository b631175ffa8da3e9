// A read transaction wrapper for the matcher tests that counts the point reads and range walks it
// forwards, to show what the per-query caches save.
// Thread-safety: test code, one thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/storage.h"

namespace vuqra::lang::graph::match_testing {

// Counts point reads and range walks, and forwards everything to a read transaction.
template <StorageReadTx Inner>
class CountingReads {
 public:
  explicit CountingReads(Inner& inner) : inner_(&inner) {}
  Result<std::optional<std::string>> get(std::string_view tree, std::string_view key) {
    ++gets;
    return inner_->get(tree, key);
  }
  auto scan(std::string_view tree, const ::vuqra::Bound& lower, const ::vuqra::Bound& upper) {
    ++scans;
    return inner_->scan(tree, lower, upper);
  }
  Result<std::vector<KeyValue>> range(std::string_view tree, const ::vuqra::Bound& lower,
                                      const ::vuqra::Bound& upper) {
    ++scans;
    return inner_->range(tree, lower, upper);
  }
  int gets = 0;
  int scans = 0;

 private:
  Inner* inner_;
};

}  // namespace vuqra::lang::graph::match_testing
