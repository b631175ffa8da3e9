#include "core/relational/query/plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vuqra {
namespace {

// The liveness test of index entries read in place must agree with comparing sortable keys, for
// every pair of values and every key (of any kind, cut short or run on).
TEST(PlanIndexEntries, HasSortableKeyAgreesWithTheKeyBytes) {
  const std::vector<PropValue> values = {
      PropValue(),
      PropValue(true),
      PropValue(int64_t{0}),
      PropValue(int64_t{-1}),
      PropValue(std::numeric_limits<int64_t>::min()),
      PropValue(std::numeric_limits<int64_t>::max()),
      PropValue(Timestamp{0}),
      PropValue(Timestamp{-1}),
      PropValue(1.5),
      PropValue(std::string()),
      PropValue(std::string("a")),
      PropValue(std::string("ab")),
      PropValue(std::string("a\0b", 3)),
      PropValue(std::string("\0", 1)),
      PropValue(Uuid{}),
  };
  std::vector<std::string> keys = {"", std::string(1, '\0'), std::string(9, '\0'), "a",
                                   std::string("a\0\0", 3)};
  for (const PropValue& v : values) {
    if (std::optional<std::string> key = sortable_key(v)) {
      keys.push_back(*key);
      keys.push_back(key->substr(0, key->size() / 2));
      keys.push_back(*key + '\0');
    }
  }
  std::string scratch;
  for (const PropValue& v : values) {
    const std::optional<std::string> own = sortable_key(v);
    for (const std::string& key : keys) {
      EXPECT_EQ(plan_detail::has_sortable_key(v, key, scratch), own.has_value() && *own == key)
          << v.debug() << " against a key of " << key.size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace vuqra
