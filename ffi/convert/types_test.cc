#include "ffi/convert/types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vuqra::ffi::types_test {
namespace {

using F = FfiPropValue;

F ffi_map(std::vector<std::string> keys, std::vector<F> values) {
  return F{F::Map{FfiMap<F>::from_entries(std::move(keys), std::move(values))}};
}

TEST(TypesTest, UuidHalvesAreBigEndian) {
  F boundary{F::Uuid{0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL}};
  PropValue core = ffi_value_to_core(boundary);
  ASSERT_NE(core.as_uuid(), nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(core.as_uuid()->bytes[i], i);
  EXPECT_EQ(core_value_to_ffi(core), boundary);
}

TEST(TypesTest, VariantsMatchByNameNotPosition) {
  struct Case {
    const char* what;
    F boundary;
    PropValue core;
  };
  const Case cases[] = {
      {"Null", F{F::Null{}}, PropValue()},
      {"Bool", F{F::Bool{true}}, PropValue(true)},
      {"Int", F{F::Int{-7}}, PropValue(int64_t{-7})},
      {"Float", F{F::Float{2.5}}, PropValue(2.5)},
      {"Str", F{F::Str{"x"}}, PropValue("x")},
      {"Bytes", F{F::Bytes{"\x01"}}, PropValue(Bytes{"\x01"})},
      {"Timestamp", F{F::Timestamp{42}}, PropValue(Timestamp{42})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ffi_value_to_core(c.boundary), c.core);
    EXPECT_EQ(core_value_to_ffi(c.core), c.boundary);
  }
  EXPECT_EQ(ffi_value_to_core(F{F::Bool{true}}).kind(), PropValue::Kind::Bool);
}

TEST(TypesTest, MapsBecomeKeyOrdered) {
  PropValue core = ffi_value_to_core(ffi_map({"b", "a"}, {F{F::Int{2}}, F{F::Int{1}}}));
  ASSERT_NE(core.as_map(), nullptr);
  std::vector<std::string> keys;
  for (const auto& [k, v] : *core.as_map()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
}

TEST(TypesTest, NestedContainersConvertAtEveryLevel) {
  F boundary{F::List{{ffi_map({"k"}, {F{F::List{{F{F::Uuid{1, 2}}, F{F::Bool{false}}}}}})}}};
  PropValue core = ffi_value_to_core(boundary);
  const PropValue& inner = core.as_list()->at(0).as_map()->at("k");
  EXPECT_EQ(inner.as_list()->at(1), PropValue(false));
  EXPECT_NE(inner.as_list()->at(0).as_uuid(), nullptr);
  EXPECT_EQ(core_value_to_ffi(core), boundary);
}

TEST(TypesTest, PropertyMapsBothWays) {
  PropValue::Map core{{"a", PropValue(1)}, {"b", PropValue("x")}};
  FfiMap<F> boundary = core_props_to_ffi(core);
  EXPECT_EQ(boundary.size(), 2u);
  EXPECT_EQ(*boundary.find("b"), (F{F::Str{"x"}}));
  EXPECT_EQ(ffi_props_to_core(boundary), core);
}

}  // namespace
}  // namespace vuqra::ffi::types_test
