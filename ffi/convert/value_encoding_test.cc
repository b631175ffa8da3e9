// Rows written straight into the boundary encoding, byte for byte against the rows converted to
// records (row_to_ffi) and encoded by the generic record codec: for chosen rows, and for what the
// table reads return on every storage engine, through the database handle and in a transaction.
#include "ffi/convert/value_encoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/relational/txn/views.h"
#include "ffi/convert/table_records.h"
#include "ffi/convert/types.h"
#include "ffi/objects/engine.h"
#include "ffi/objects/transaction.h"
#include "ffi/testing/core_inputs.h"
#include "ffi/testing/engine_kinds.h"
#include "ffi/testing/result_checks.h"

namespace vuqra::ffi::value_encoding_test {
namespace {

using F = FfiPropValue;

template <typename T>
std::vector<uint8_t> codec_bytes(const CppOf<T>& value) {
  BoundaryWriter w;
  Codec<T>::write(w, value);
  OwnedBuffer buf = std::move(w).finish();
  return {buf.bytes().begin(), buf.bytes().end()};
}

template <typename T>
std::vector<uint8_t> bytes_of(const Encoded<T>& written) {
  return {written.bytes().begin(), written.bytes().end()};
}

template <typename T>
std::vector<uint8_t> bytes_of(const FfiResult<Encoded<T>>& written) {
  if (!written.ok()) {
    ADD_FAILURE() << display(written.error());
    return {};
  }
  return bytes_of(*written);
}

// The old path: each row converted to a record, then encoded.
std::vector<uint8_t> record_bytes(const std::vector<Row>& rows) {
  std::vector<FfiRow> records;
  for (const Row& row : rows) records.push_back(row_to_ffi(row));
  return codec_bytes<Sequence<FfiRow>>(records);
}

std::vector<uint8_t> record_bytes(const std::optional<Row>& row) {
  std::optional<FfiRow> record;
  if (row) record = row_to_ffi(*row);
  return codec_bytes<Optional<FfiRow>>(record);
}

Uuid some_uuid() {
  Uuid u;
  for (size_t i = 0; i < u.bytes.size(); ++i) u.bytes[i] = static_cast<uint8_t>(0xF0 ^ (i * 17));
  return u;
}

// One value of every kind, nested ones included, with the edges of each.
std::vector<std::pair<std::string, PropValue>> every_kind() {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  return {
      {"null", PropValue()},
      {"bool false", PropValue(false)},
      {"bool true", PropValue(true)},
      {"int min", PropValue(std::numeric_limits<int64_t>::min())},
      {"int max", PropValue(std::numeric_limits<int64_t>::max())},
      {"float", PropValue(-1.5)},
      {"float -0", PropValue(-0.0)},
      {"float inf", PropValue(kInf)},
      {"float nan", PropValue(std::nan(""))},
      {"empty text", PropValue(std::string())},
      {"unicode text", PropValue("größer 関係 😀")},
      {"empty bytes", PropValue(Bytes{})},
      {"bytes", PropValue(Bytes{std::string("\x00\xff\x80 x", 5)})},
      {"timestamp", PropValue(Timestamp{-1234567})},
      {"uuid", PropValue(some_uuid())},
      {"empty list", PropValue(PropValue::List{})},
      {"list", PropValue(PropValue::List{PropValue(1), PropValue("ü"), PropValue(),
                                         PropValue(PropValue::List{PropValue(true)})})},
      {"empty map", PropValue(PropValue::Map{})},
      {"map", PropValue(PropValue::Map{{"a", PropValue(2.5)},
                                       {"ключ", PropValue(PropValue::Map{{"", PropValue()}})}})},
  };
}

TEST(ValueEncodingTest, EachValueKindWritesTheBytesOfItsRecord) {
  for (const auto& [name, value] : every_kind()) {
    SCOPED_TRACE(name);
    BoundaryWriter w;
    put_value(w, value);
    OwnedBuffer buf = std::move(w).finish();
    EXPECT_EQ(std::vector<uint8_t>(buf.bytes().begin(), buf.bytes().end()),
              codec_bytes<FfiPropValue>(core_value_to_ffi(value)));
    EXPECT_EQ(encoded_value_size(value), buf.len());
  }
}

std::vector<Row> many_rows() {
  std::vector<Row> out;
  for (int64_t i = 0; i < 1000; ++i) {
    Row row{PropValue(i), {{"name", PropValue("name-" + std::to_string(i))}}};
    row.values.emplace("score", PropValue(i / 3.0));
    if (i % 3 == 0) row.values["score"] = PropValue();
    out.push_back(std::move(row));
  }
  return out;
}

struct RowsCase {
  std::string name;
  std::vector<Row> rows;
};

std::vector<RowsCase> row_cases() {
  Row all_kinds{PropValue(7), {}};
  for (const auto& [name, value] : every_kind()) all_kinds.values.emplace(name, value);
  return {
      {"no rows", {}},
      {"no columns", {Row{PropValue(1), {}}}},
      {"nulls", {Row{PropValue(1), {{"a", PropValue()}, {"b", PropValue()}}}}},
      {"every kind", {all_kinds}},
      {"text and uuid keys",
       {Row{PropValue("ключ"), {{"x", PropValue(1)}}}, Row{PropValue(some_uuid()), {}}}},
      {"many rows", many_rows()},
  };
}

TEST(ValueEncodingTest, RowsWriteTheBytesOfTheirRecords) {
  for (const RowsCase& c : row_cases()) {
    SCOPED_TRACE(c.name);
    const Encoded<Sequence<FfiRow>> rows = encode_rows(c.rows);
    EXPECT_EQ(bytes_of(rows), record_bytes(c.rows));
    // Sized exactly before writing: one allocation, nothing to spare.
    const OwnedBuffer buf = encode_rows(c.rows).take();
    EXPECT_EQ(buf.capacity(), buf.len());
    for (const Row& row : c.rows) {
      EXPECT_EQ(bytes_of(encode_optional_row(row)), record_bytes(std::optional<Row>(row)));
    }
  }
  EXPECT_EQ(bytes_of(encode_optional_row(std::nullopt)), record_bytes(std::optional<Row>()));
}

TEST(ValueEncodingTest, SearchHitsWriteTheBytesOfTheirRecords) {
  // Scores at the edges a metric can give: signs of zero, infinities, NaN.
  const double scores[] = {-2.5,
                           0.0,
                           -0.0,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::nan(""),
                           1e-300};
  for (const RowsCase& c : row_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<ScoredRow> hits;
    std::vector<FfiScoredRow> records;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      const double score = scores[i % std::size(scores)];
      hits.push_back(ScoredRow{c.rows[i], score});
      records.push_back(FfiScoredRow{row_to_ffi(c.rows[i]), score});
    }
    EXPECT_EQ(bytes_of(encode_scored_rows(hits)), codec_bytes<Sequence<FfiScoredRow>>(records));
    const OwnedBuffer buf = encode_scored_rows(hits).take();
    EXPECT_EQ(buf.capacity(), buf.len());
  }
}

// ---- through the table reads ----

FfiColumn column(std::string name, FfiColumnKind::Variant kind) {
  return FfiColumn{std::move(name), FfiColumnKind{kind}, true, false, std::nullopt};
}

FfiTableSchema kinds_schema() {
  using K = FfiColumnKind;
  return FfiTableSchema{"kinds",
                        {FfiColumn{"id", K{K::Int{}}, false, false, std::nullopt},
                         column("b", K::Bool{}), column("f", K::Float{}), column("s", K::Str{}),
                         column("y", K::Bytes{}), column("t", K::Timestamp{}),
                         column("u", K::Uuid{}), column("l", K::List{}), column("m", K::Map{})},
                        "id",
                        false,
                        {"s"}};
}

// Row `id`: every column set (with unicode text and raw bytes), or every one but the key null.
FfiMap<F> kinds_row(int64_t id, bool nulls) {
  std::vector<std::string> names = {"id", "b", "f", "s", "y", "t", "u", "l", "m"};
  std::vector<F> values = {F{F::Int{id}}};
  if (nulls) {
    values.resize(names.size(), F{F::Null{}});
  } else {
    values.insert(
        values.end(),
        {F{F::Bool{id % 2 == 0}}, F{F::Float{id / 4.0}},
         F{F::Str{"größer-" + std::to_string(id % 3)}}, F{F::Bytes{std::string("\0\xfe", 2)}},
         F{F::Timestamp{-id}}, F{F::Uuid{0x0123456789abcdefULL, uint64_t(id)}},
         F{F::List{{F{F::Int{id}}, F{F::Str{"関係"}}}}},
         F{F::Map{FfiMap<F>::from_unique_entries({"k"}, {F{F::Float{0.5}}})}}});
  }
  return FfiMap<F>::from_unique_entries(std::move(names), std::move(values));
}

FfiQuery text_is(std::string s) {
  FfiQuery q;
  q.filter.push_back(FfiExprNode{FfiExprOp{FfiExprOp::Eq{}}, "s", {F{F::Str{std::move(s)}}}, {}});
  return q;
}

struct ReadCase {
  std::string name;
  std::string table;
  FfiQuery query;
};

std::vector<ReadCase> read_cases() {
  FfiQuery none = text_is("nothing");
  FfiQuery ordered;
  ordered.order_by = {FfiOrder{"f", true}};
  ordered.limit = 50;
  return {{"every row", "kinds", FfiQuery{}},
          {"indexed", "kinds", text_is("größer-1")},
          {"empty result", "kinds", none},
          {"ordered and limited", "kinds", ordered},
          // Last: a failed read aborts the transaction that the cases share.
          {"missing table", "nope", FfiQuery{}}};
}

class RowReadsTest : public ::testing::TestWithParam<EngineKind> {
 protected:
  static constexpr int64_t kRows = 300;

  void SetUp() override {
    engine_ = GetParam().open(dir_.path());
    ASSERT_NE(engine_, nullptr);
    ok(engine_->create_table(kinds_schema()));
    std::vector<FfiMap<FfiPropValue>> rows;
    for (int64_t id = 1; id <= kRows; ++id) rows.push_back(kinds_row(id, id % 10 == 0));
    ok(engine_->insert_many("kinds", StreamedRows(rows)));
  }

  // The old path's bytes, or its error: the core's rows as records through the codec.
  FfiResult<std::vector<uint8_t>> reference_select(const ReadCase& c) const {
    VUQ_ASSIGN_OR_RETURN(Query query, query_from_ffi(c.query));
    return engine_->read([&](auto& tx) -> Result<std::vector<uint8_t>> {
      VUQ_ASSIGN_OR_RETURN(auto table,
                           RelReadView<std::decay_t<decltype(tx)>>(tx).table_named(c.table));
      VUQ_ASSIGN_OR_RETURN(std::vector<Row> rows, table.find(query));
      return record_bytes(rows);
    });
  }

  FfiResult<std::vector<uint8_t>> reference_get(const std::string& table, int64_t pk) const {
    return engine_->read([&](auto& tx) -> Result<std::vector<uint8_t>> {
      VUQ_ASSIGN_OR_RETURN(auto t, RelReadView<std::decay_t<decltype(tx)>>(tx).table_named(table));
      VUQ_ASSIGN_OR_RETURN(std::optional<Row> row, t.get(PropValue(pk)));
      return record_bytes(row);
    });
  }

  ScratchDir dir_;
  std::unique_ptr<VuqraEngine> engine_;
};

// The same bytes, or the same error, from `written` as from `expected`.
template <typename T>
void expect_same(const FfiResult<Encoded<T>>& written,
                 const FfiResult<std::vector<uint8_t>>& expected) {
  if (!expected.ok()) {
    expect_error(written, expected.error());
    return;
  }
  EXPECT_EQ(bytes_of(written), *expected);
}

TEST_P(RowReadsTest, SelectWritesTheBytesOfTheRecords) {
  std::unique_ptr<VuqraTransaction> tx = ok(engine_->begin_transaction());
  ASSERT_NE(tx, nullptr);
  for (const ReadCase& c : read_cases()) {
    SCOPED_TRACE(c.name);
    const FfiResult<std::vector<uint8_t>> expected = reference_select(c);
    expect_same(engine_->select(c.table, c.query), expected);
    expect_same(tx->select(c.table, c.query), expected);
  }
}

TEST_P(RowReadsTest, GetRowWritesTheBytesOfTheRecord) {
  std::unique_ptr<VuqraTransaction> tx = ok(engine_->begin_transaction());
  ASSERT_NE(tx, nullptr);
  for (const auto& [table, pk] : std::vector<std::pair<std::string, int64_t>>{
           {"kinds", 1}, {"kinds", 10}, {"kinds", kRows + 1}, {"nope", 1} /* aborts: last */}) {
    SCOPED_TRACE(table + " " + std::to_string(pk));
    const FfiResult<std::vector<uint8_t>> expected = reference_get(table, pk);
    expect_same(engine_->get_row(table, F{F::Int{pk}}), expected);
    expect_same(tx->get_row(table, F{F::Int{pk}}), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, RowReadsTest, ::testing::ValuesIn(engine_kinds()),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace vuqra::ffi::value_encoding_test
