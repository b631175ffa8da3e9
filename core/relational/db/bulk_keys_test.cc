#include "core/relational/db/bulk_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"

namespace vuqra {
namespace {

struct Listed {
  std::vector<PropValue> keys;
  void push_back(PropValue key) { keys.push_back(std::move(key)); }
};

// Whatever kinds arrive in whatever order (integers only, another kind after many integers or
// first), every key reads back as given, in order, by at, take and move_to alike.
TEST(BulkKeysTest, KeysReadBackAsGivenWhateverTheirKinds) {
  std::vector<PropValue> ints;
  for (int64_t i = 0; i < 50; ++i) ints.emplace_back(i * 1000 - 7);
  std::vector<PropValue> late_text = ints;
  late_text.emplace_back("k");
  late_text.emplace_back(int64_t{9});
  std::vector<PropValue> text_first = {PropValue("a"), PropValue(int64_t{1}), PropValue("b")};
  std::vector<PropValue> stamps = {PropValue(Timestamp{5}), PropValue(int64_t{5})};
  for (const std::vector<PropValue>* given : {&ints, &late_text, &text_first, &stamps}) {
    SCOPED_TRACE(given->size());
    BulkKeys keys;
    keys.reserve(given->size());
    for (const PropValue& key : *given) keys.push_back(key);
    ASSERT_EQ(keys.size(), given->size());
    for (size_t i = 0; i < given->size(); ++i) {
      EXPECT_EQ(keys.at(i), (*given)[i]) << i;
      const int64_t* id = (*given)[i].as_int();
      EXPECT_EQ(keys.int_at(i), id != nullptr ? std::optional<int64_t>(*id) : std::nullopt) << i;
    }
    Listed listed;
    keys.move_to(listed);
    EXPECT_EQ(listed.keys, *given);
    BulkKeys again;
    for (const PropValue& key : *given) again.push_back(key);
    for (size_t i = 0; i < given->size(); ++i) EXPECT_EQ(again.take(i), (*given)[i]) << i;
  }
}

}  // namespace
}  // namespace vuqra
