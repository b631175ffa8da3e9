// Encoding and decoding a 1,000-row FfiQueryResult in the boundary encoding, and converting it
// from the core QueryResult; and writing the core QueryResult straight into the encoding, which is
// what sql and graph_query do (ConvertFromCore + Encode was their work before).
#include <benchmark/benchmark.h>

#include <string>

#include "core/lang/query_result.h"
#include "ffi/convert/lang.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/runtime/codec.h"
#include "ffi/runtime/lift.h"

namespace vuqra::ffi {
namespace {

constexpr int kRows = 1000;

// Five columns of the usual kinds: an Int key, a short Str, a Float, a List and a Map.
QueryResult core_result() {
  QueryResult out;
  out.columns = {"id", "name", "score", "tags", "meta"};
  for (int i = 0; i < kRows; ++i) {
    PropValue::Map meta{{"rank", PropValue(i % 7)}, {"ok", PropValue(i % 2 == 0)}};
    out.rows.push_back({PropValue(i), PropValue("name-" + std::to_string(i)), PropValue(i * 0.5),
                        PropValue(PropValue::List{PropValue("a"), PropValue("b")}),
                        PropValue(std::move(meta))});
  }
  return out;
}

void BM_ConvertFromCore(benchmark::State& state) {
  const QueryResult core = core_result();
  for (auto _ : state) benchmark::DoNotOptimize(to_ffi_query_result(core));
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ConvertFromCore);

void BM_Encode(benchmark::State& state) {
  const FfiQueryResult result = to_ffi_query_result(core_result());
  size_t bytes = 0;
  for (auto _ : state) {
    ByteBuffer buf = lower_value<FfiQueryResult>(result);
    bytes = buf.len;
    OwnedBuffer::adopt(buf);  // released at once
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["encoded_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Encode);

void BM_EncodeStraightFromCore(benchmark::State& state) {
  const QueryResult core = core_result();
  size_t bytes = 0;
  for (auto _ : state) {
    Encoded<FfiQueryResult> written = encode_query_result(core);
    bytes = written.bytes().size();
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeStraightFromCore);

void BM_Decode(benchmark::State& state) {
  const OwnedBuffer encoded =
      OwnedBuffer::adopt(lower_value<FfiQueryResult>(to_ffi_query_result(core_result())));
  for (auto _ : state) {
    BoundaryReader reader(encoded.bytes());
    auto decoded = Codec<FfiQueryResult>::read(reader);
    if (!decoded.ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.len()));
}
BENCHMARK(BM_Decode);

void BM_EncodeDecode(benchmark::State& state) {
  const FfiQueryResult result = to_ffi_query_result(core_result());
  for (auto _ : state) {
    OwnedBuffer encoded = OwnedBuffer::adopt(lower_value<FfiQueryResult>(result));
    auto decoded = lift_buffer<FfiQueryResult>(encoded);
    if (!decoded.ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(BM_EncodeDecode);

}  // namespace
}  // namespace vuqra::ffi
