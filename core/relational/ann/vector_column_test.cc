#include "core/relational/ann/vector_column.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/record.h"
#include "core/relational/ann/vector_of.h"
#include "core/relational/rows/row_codec.h"
#include "core/value.h"

namespace vuqra::ann {
namespace {

using Columns = std::vector<std::pair<std::string, PropValue>>;

// A record in the row layout, duplicate names and all (encode_row would refuse those).
std::string record_of(const Columns& columns) {
  RecordWriter w;
  w.put_count(columns.size());
  for (const auto& [name, value] : columns) {
    w.put_text(name);
    w.put_value(value);
  }
  return std::move(w).finish().value();
}

// What decoding the row and vector_into give for the column: nullopt when the row does not
// decode or the column holds no vector.
std::optional<std::vector<float>> reference(std::string_view record, std::string_view column) {
  Result<ColumnMap> row = decode_row(record);
  if (!row.ok()) return std::nullopt;
  const auto value = row.value().find(column);
  if (value == row.value().end()) return std::nullopt;
  return vector_of(value->second);
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  // An empty vector may have no storage at all, and memcmp must not see a null pointer.
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// The fast read never answers where the reference does not, and answers as it does.
void expect_agrees(std::string_view record, std::string_view column) {
  std::vector<float> fast;
  if (!read_vector_column(record, column, fast)) return;
  const std::optional<std::vector<float>> want = reference(record, column);
  ASSERT_TRUE(want.has_value());
  EXPECT_TRUE(same_bits(fast, *want));
}

PropValue list(std::vector<PropValue> items) { return PropValue(std::move(items)); }
PropValue bytes_of(std::string b) { return PropValue(Bytes{std::move(b)}); }

TEST(ReadVectorColumn, AgreesWithDecodingTheRow) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const PropValue floats = list({PropValue(1.5), PropValue(-0.0), PropValue(nan), PropValue(kInf),
                                 PropValue(1e300), PropValue(1e-300)});
  const PropValue ints =
      list({PropValue(int64_t{7}), PropValue(std::numeric_limits<int64_t>::min()),
            PropValue(std::numeric_limits<int64_t>::max())});
  const PropValue mixed = list({PropValue(int64_t{-3}), PropValue(0.25)});
  const PropValue text_item = list({PropValue(1.0), PropValue(std::string("x"))});
  const PropValue nested = list({list({PropValue(1.0)})});
  const PropValue other = list({PropValue(std::string("a")), list({PropValue(int64_t{1})})});
  const struct {
    Columns columns;
    bool fast_answers;  // an intact record whose column holds a vector
  } cases[] = {
      {{{"emb", floats}}, true},
      {{{"a", PropValue(std::string("text"))}, {"emb", ints}, {"z", other}}, true},
      {{{"emb", mixed}, {"id", PropValue(int64_t{4})}}, true},
      {{{"emb", list({})}}, true},
      {{{"emb", bytes_of(std::string("\x00\x00\x80\x3f\x00\x00\xc0\x7f", 8))}}, true},
      {{{"emb", bytes_of("")}}, true},
      {{{"emb", bytes_of("abcdef")}}, false},
      {{{"emb", text_item}}, false},
      {{{"emb", nested}}, false},
      {{{"emb", PropValue(std::string("1,2"))}}, false},
      {{{"emb", PropValue()}}, false},
      {{{"other", floats}}, false},
      {{}, false},
      // Of two entries of one name the later counts.
      {{{"emb", floats}, {"emb", PropValue(std::string("no"))}}, false},
      {{{"emb", PropValue(std::string("no"))}, {"emb", ints}}, true},
      {{{"emb", ints}, {"emb", mixed}}, true},
  };
  for (const auto& c : cases) {
    const std::string record = record_of(c.columns);
    SCOPED_TRACE(testing::PrintToString(record));
    std::vector<float> fast;
    EXPECT_EQ(read_vector_column(record, "emb", fast), c.fast_answers);
    if (c.fast_answers) {
      EXPECT_TRUE(reference(record, "emb").has_value());
    }
    expect_agrees(record, "emb");
    // Damaged copies: cut short anywhere, or one byte changed anywhere.
    for (size_t n = 0; n < record.size(); ++n) expect_agrees(record.substr(0, n), "emb");
    for (size_t at = 0; at < record.size(); ++at) {
      for (const char b : {'\xff', '\x00', '\x08'}) {
        std::string damaged = record;
        damaged[at] = b;
        expect_agrees(damaged, "emb");
      }
    }
  }
}

}  // namespace
}  // namespace vuqra::ann
