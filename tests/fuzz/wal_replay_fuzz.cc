// Replays arbitrary bytes as a write-ahead log. Replay must never fail without an I/O error,
// never read past the file or allocate from an unchecked length, and the records it accepts must
// encode to frames that replay to the same records, as must the accepted prefix of the input.
// Where replay stops short, the damage rule must hold up against the same bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage-lsm/log/wal.h"
#include "storage-lsm/testing/fault_env.h"

namespace {

constexpr std::string_view kPath = "/store.vuqra";

vuqra::wal::Replay replay(std::string_view bytes, uint64_t start = 0) {
  vuqra::FaultEnv env;
  env.set_contents(kPath, bytes);
  auto file = env.open(kPath, {}).value();
  vuqra::Result<vuqra::wal::Replay> out = vuqra::wal::replay_from(*file, start);
  if (!out.ok()) __builtin_trap();
  return std::move(out).value();
}

// Where replay stopped before the end, the damage rule must not fail, and a run it reports lies
// behind the stop and is exactly what replay accepts from the run's start.
void check_damage_rule(std::string_view bytes, uint64_t stop) {
  vuqra::FaultEnv env;
  env.set_contents(kPath, bytes);
  auto file = env.open(kPath, {}).value();
  vuqra::Result<std::optional<vuqra::wal::FrameRun>> run = vuqra::wal::damage_after(*file, stop);
  if (!run.ok()) __builtin_trap();
  if (!*run) return;
  const vuqra::wal::FrameRun r = **run;
  if (r.start <= stop || r.end <= r.start || r.end > bytes.size()) __builtin_trap();
  if (replay(bytes, r.start).end != r.end) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const vuqra::wal::Replay first = replay(input);
  if (first.end > input.size()) __builtin_trap();
  if (first.end < input.size()) check_damage_rule(input, first.end);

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
