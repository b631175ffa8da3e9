#include "core/relational/rows/index_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/sortable_key.h"
#include "core/value.h"

namespace vuqra {
namespace {

// Entries added in primary-key order or scattered come out in whole-key order (value key, then
// primary key), with each entry's input position kept, for value keys of every width: texts that
// share their first bytes and end before, at or after the eighth byte (where the sort's fast
// comparison stops), integers of both signs.
TEST(IndexRunTest, SortByKeyGivesWholeKeyOrderForAnyInputOrder) {
  struct Case {
    const char* name;
    std::vector<PropValue> values;
  };
  const std::vector<Case> cases = {
      {"texts",
       {PropValue("abcdefgh"), PropValue("a"), PropValue("abcdefg"), PropValue("abcdefghi"),
        PropValue(""), PropValue("abcdefgh"), PropValue("ab"), PropValue("abcdefgh-z"),
        PropValue("a"), PropValue("abcdefghi"), PropValue("b"), PropValue("abcdefg")}},
      {"ints",
       {PropValue(int64_t{5}), PropValue(int64_t{-1}), PropValue(int64_t{5}),
        PropValue(int64_t{1} << 40), PropValue(int64_t{0}), PropValue(int64_t{-1} << 40),
        PropValue(int64_t{5})}},
      {"distinct ints",
       {PropValue(int64_t{3}), PropValue(int64_t{1}), PropValue(int64_t{2})}},
  };
  for (const bool in_key_order : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << c.name << (in_key_order ? " in key order" : " scattered"));
      IndexRun run;
      std::vector<std::string> model;
      std::set<std::string> values_seen;
      bool repeats = false;
      for (size_t i = 0; i < c.values.size(); ++i) {
        // Primary keys rising with the input, or scattered against it.
        const PropValue pk(in_key_order ? static_cast<int64_t>(i) - 5
                                        : static_cast<int64_t>((i * 7) % 13) - 5);
        const std::string value_key = sortable_encode(c.values[i]).value();
        const std::string pk_key = sortable_encode(pk).value();
        run.add(value_key, pk_key, i);
        model.push_back(value_key + pk_key);
        repeats = !values_seen.insert(value_key).second || repeats;
      }
      run.sort_by_key(in_key_order);
      std::vector<std::string> expected = model;
      std::sort(expected.begin(), expected.end());
      ASSERT_EQ(run.size(), expected.size());
      for (size_t i = 0; i < run.size(); ++i) {
        EXPECT_EQ(run.key(i), expected[i]) << i;
        EXPECT_EQ(model[run.position(i)], run.key(i)) << i;
        EXPECT_TRUE(run.key(i).starts_with(run.value_key(i))) << i;
      }
      EXPECT_EQ(run.first_repeat().has_value(), repeats);
    }
  }
}

}  // namespace
}  // namespace vuqra
