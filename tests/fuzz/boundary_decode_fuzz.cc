// Feeds arbitrary bytes to the boundary decoders, as argument buffers from a host: the first byte
// picks the interface type, the rest is the buffer. Whatever decodes must re-encode to bytes that
// decode to the same encoding again, and values must survive the conversion to core values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "ffi/convert/lang.h"
#include "ffi/convert/types.h"
#include "ffi/generated/ffi_types.h"
#include "ffi/runtime/byte_buffer.h"
#include "ffi/runtime/codec.h"
#include "ffi/runtime/lift.h"

namespace vuqra::ffi {
namespace {

std::vector<uint8_t> encode_value(const auto& value, auto tag) {
  using T = decltype(tag);
  BoundaryWriter w;
  Codec<T>::write(w, value);
  OwnedBuffer buf = std::move(w).finish();
  return {buf.bytes().begin(), buf.bytes().end()};
}

OwnedBuffer host_buffer(std::span<const uint8_t> bytes) {
  CallStatus status{};
  ByteView view{static_cast<int32_t>(bytes.size()), bytes.data()};
  return OwnedBuffer::adopt(buffer_from_bytes(view, &status));
}

template <typename T>
void check(std::span<const uint8_t> bytes) {
  auto value = lift_buffer<T>(host_buffer(bytes));
  if (!value.ok()) return;
  if constexpr (!std::is_same_v<T, String>) {
    const std::vector<uint8_t> once = encode_value(*value, T{});
    auto again = lift_buffer<T>(host_buffer(once));
    if (!again.ok() || encode_value(*again, T{}) != once) std::abort();
  }
}

void convert(std::span<const uint8_t> bytes) {
  auto positional = lift_buffer<Sequence<FfiPropValue>>(host_buffer(bytes));
  if (!positional.ok()) return;
  const QueryResult core{{}, {params(std::move(*positional), std::nullopt).positional}, 0};
  FfiQueryResult back = to_ffi_query_result(core);
  // Outward and inward again: the core values are the same (compared by their encoding, which
  // is defined for NaN too).
  FfiQueryResult twice =
      to_ffi_query_result(QueryResult{{}, {params(back.rows[0], {}).positional}, 0});
  if (encode_value(back, FfiQueryResult{}) != encode_value(twice, FfiQueryResult{})) std::abort();
}

}  // namespace
}  // namespace vuqra::ffi

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vuqra::ffi;  // NOLINT: a fuzz entry point
  if (size == 0) return 0;
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  switch (data[0] % 11) {
    case 0:
      check<FfiPropValue>(bytes);
      break;
    case 1:
      check<Sequence<FfiPropValue>>(bytes);
      break;
    case 2:
      check<Optional<StringMap<FfiPropValue>>>(bytes);
      break;
    case 3:
      check<FfiLsmOptions>(bytes);
      break;
    case 4:
      check<FfiQueryResult>(bytes);
      break;
    case 5:
      check<FfiDbStats>(bytes);
      break;
    case 6:
      check<FfiIntegrityReport>(bytes);
      break;
    case 7:
      check<FfiVuqError>(bytes);
      break;
    case 8:
      check<String>(bytes);
      break;
    case 9:
      check<FfiTableCount>(bytes);
      break;
    default:
      convert(bytes);
      break;
  }
  return 0;
}
