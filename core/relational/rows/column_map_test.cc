/*
 * Checks ColumnMap against PropValue::Map, the container whose order and insertion rules it has to
 * share. The first two tests run the same calls on both and compare the outcomes; the others pin
 * list construction, equality and erasure with small fixed maps.
 */
#include "core/relational/rows/column_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vuqra {
namespace {

using namespace std::string_literals;

std::vector<std::string> names_of(const ColumnMap& columns) {
  std::vector<std::string> names;
  for (const auto& [name, value] : columns) names.push_back(name);
  return names;
}

std::vector<std::string> names_of(const PropValue::Map& columns) {
  std::vector<std::string> names;
  for (const auto& [name, value] : columns) names.push_back(name);
  return names;
}

// Rows are encoded, compared and shown in the order a std::map keeps: the names' unsigned
// bytes, a prefix first.
TEST(ColumnMapTest, OrderIsTheMapOrderOfTheNamesBytes) {
  // The names include bytes from 0x7f up, which a signed char comparison would put before the
  // letters, and embedded zero bytes, which a C string comparison would cut off. The std::string
  // literals with the s suffix keep those zeros.
  const std::vector<std::string> names = {"b",    "a",     "\xc3\xa9", "ab", "",         "B",
                                          "\x7f", "a\0b"s, "a\0"s,     "zz", "\xff\x01", "\x80"};
  ColumnMap columns;
  PropValue::Map model;
  for (size_t i = 0; i < names.size(); ++i) {
    columns.try_emplace(names[i], static_cast<int64_t>(i));
    model.try_emplace(names[i], static_cast<int64_t>(i));
  }
  EXPECT_EQ(names_of(columns), names_of(model));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_NE(columns.find(name), columns.end());
    EXPECT_EQ(columns.find(name)->second, model.find(name)->second);
  }
  EXPECT_EQ(columns.find("c"), columns.end());
  // Shares "a" and the zero byte with stored names, so a lookup that stopped at the zero would
  // wrongly find it.
  EXPECT_FALSE(columns.contains("a\0c"s));
}

// Every operation against a std::map model, over random names from a small alphabet so that
// names repeat and prefix one another.
TEST(ColumnMapTest, OperationsMatchAMapModel) {
  // The fixed seed makes each run take the same steps, so a failure can be repeated.
  std::mt19937 rng(11);
  auto random_name = [&rng] {
    // Lengths 0 to 2 over three letters give 1 + 3 + 9 = 13 possible names, so 2000 steps hit
    // present and absent names many times.
    std::string name(rng() % 3, 'a');
    for (char& c : name) c = "ab\xe9"[rng() % 3];
    return name;
  };
  ColumnMap columns;
  PropValue::Map model;
  for (int step = 0; step < 2000; ++step) {
    const std::string name = random_name();
    const PropValue value(static_cast<int64_t>(step));
    switch (rng() % 6) {
      case 0:
        EXPECT_EQ(columns.try_emplace(name, value).second, model.try_emplace(name, value).second);
        break;
      case 1:
        EXPECT_EQ(columns.insert_or_assign(name, value).second,
                  model.insert_or_assign(name, value).second);
        break;
      case 2:
        columns[name] = value;
        model[name] = value;
        break;
      case 3:
        EXPECT_EQ(columns.erase(name), model.erase(name));
        break;
      case 4:
        // The names come in random order, so both the plain append and the fallback to
        // insert_or_assign are taken. The model needs just the one call, since the result must be
        // the same.
        columns.append_or_assign(std::string(name), PropValue(value));
        model.insert_or_assign(name, value);
        break;
      default:
        EXPECT_EQ(columns.emplace(name, value).second, model.emplace(name, value).second);
    }
    ASSERT_EQ(columns.size(), model.size());
    // The constructor empties the map it is given, so it gets a copy of the model. Comparing whole
    // maps after each step stops the test at the first operation that differs.
    ASSERT_EQ(ColumnMap(PropValue::Map(model)), columns);
  }
}

TEST(ColumnMapTest, ListKeepsTheFirstOfEqualNamesAsAMapDoes) {
  const ColumnMap columns = {{"b", 1}, {"a", 2}, {"b", 3}};
  EXPECT_EQ(names_of(columns), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(columns.at("b"), PropValue(1));
  EXPECT_THROW(static_cast<void>(columns.at("c")), std::out_of_range);
}

TEST(ColumnMapTest, EqualityComparesNamesAndValuesAsAMapDoes) {
  const ColumnMap a = {{"x", 1.0}, {"y", "t"}};
  EXPECT_EQ(a, (ColumnMap{{"y", "t"}, {"x", 1.0}}));
  EXPECT_NE(a, (ColumnMap{{"x", 1.0}}));
  EXPECT_NE(a, (ColumnMap{{"x", 1.0}, {"z", "t"}}));
  EXPECT_NE(a, (ColumnMap{{"x", int64_t{1}}, {"y", "t"}}));  // Int is not Float
  EXPECT_EQ((ColumnMap{{"x", -0.0}}), (ColumnMap{{"x", 0.0}}));
  const ColumnMap nan = {{"x", std::nan("")}};
  // Equality goes down to the values, and NaN differs from itself, so even one and the same map is
  // unequal to itself.
  EXPECT_NE(nan, nan);
}

TEST(ColumnMapTest, EraseIfKeepsTheOrderOfTheRest) {
  ColumnMap columns = {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
  EXPECT_EQ(erase_if(columns, [](const auto& e) { return *e.second.as_int() % 2 == 0; }), 2u);
  EXPECT_EQ(columns, (ColumnMap{{"a", 1}, {"c", 3}}));
  // "b" is already gone, so the entry after "a" is "c"; erase returns the iterator to it.
  auto next = columns.erase(columns.find("a"));
  EXPECT_EQ(next->first, "c");
}

}  // namespace
}  // namespace vuqra
