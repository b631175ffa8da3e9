// Encoding and decoding a typical stored row: a Map of 10 columns of mixed kinds (two ints, a
// float, two short strings, bytes, a timestamp, a uuid, a small list and a null).
#include <benchmark/benchmark.h>

#include "core/record.h"

namespace vuqra {
namespace {

PropValue typical_row() {
  Uuid uid;
  for (size_t i = 0; i < uid.bytes.size(); ++i) uid.bytes[i] = static_cast<uint8_t>(i * 17);
  PropValue::Map row;
  row["id"] = PropValue(1'234'567);
  row["age"] = PropValue(42);
  row["score"] = PropValue(0.875);
  row["name"] = PropValue("Ada Lovelace");
  row["city"] = PropValue("Lyon");
  row["avatar"] = PropValue(Bytes{std::string(64, '\x5A')});
  row["created"] = PropValue(Timestamp{1'700'000'000'123'456});
  row["uid"] = PropValue(uid);
  row["tags"] = PropValue(PropValue::List{PropValue("a"), PropValue("bc"), PropValue(3)});
  row["deleted"] = PropValue();
  return PropValue(std::move(row));
}

void BM_EncodeRow(benchmark::State& state) {
  const PropValue row = typical_row();
  for (auto _ : state) {
    Result<std::string> bytes = encode_value(row);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(encode_value(row)->size()));
}
BENCHMARK(BM_EncodeRow);

void BM_DecodeRow(benchmark::State& state) {
  const std::string bytes = *encode_value(typical_row());
  for (auto _ : state) {
    Result<PropValue> row = decode_value(bytes);
    benchmark::DoNotOptimize(row);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodeRow);

}  // namespace
}  // namespace vuqra
