// Replays arbitrary bytes as a write-ahead log. Replay must never fail without an I/O error,
// never read past the file or allocate from an unchecked length, and the records it accepts must
// encode to frames that replay to the same records, as must the accepted prefix of the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "storage-lsm/log/wal.h"
#include "storage-lsm/testing/fault_env.h"

namespace {

constexpr std::string_view kPath = "/store.vuqra";

vuqra::wal::Replay replay(std::string_view bytes) {
  vuqra::FaultEnv env;
  env.set_contents(kPath, bytes);
  auto file = env.open(kPath, {}).value();
  vuqra::Result<vuqra::wal::Replay> out = vuqra::wal::replay_from(*file, 0);
  if (!out.ok()) __builtin_trap();
  return std::move(out).value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const vuqra::wal::Replay first = replay(input);
  if (first.end > input.size()) __builtin_trap();

  const vuqra::wal::Replay prefix = replay(input.substr(0, first.end));
  if (prefix.end != first.end || !(prefix.records == first.records)) __builtin_trap();

  std::string frames;
  for (const vuqra::WalRecord& r : first.records) {
    vuqra::Result<std::string> frame = vuqra::wal::encode_frame(r);
    if (!frame.ok()) __builtin_trap();
    frames += *frame;
  }
  if (frames.size() > first.end) __builtin_trap();  // re-encoding drops only ignored bytes
  const vuqra::wal::Replay again = replay(frames);
  if (again.end != frames.size() || !(again.records == first.records)) __builtin_trap();
  return 0;
}
