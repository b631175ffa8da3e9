// Feeds arbitrary bytes to the container's header and manifest decoders, as a whole store file
// and as a bare manifest. Nothing may crash or allocate from an unchecked length; a store either
// opens (and then reopens the same), is initialised (only when it may count as new, or holds
// nothing but an unfinished initialisation), or fails with Backend or Corruption and is left
// unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "storage-lsm/log/container.h"
#include "storage-lsm/testing/fault_env.h"

namespace {

constexpr std::string_view kPath = "/store.vuqra";

void check_manifest(std::string_view input) {
  const vuqra::Result<vuqra::Manifest> m = vuqra::Manifest::decode(input);
  if (!m.ok()) {
    if (m.error().kind() != vuqra::VuqError::Kind::Encoding) __builtin_trap();
    return;
  }
  const vuqra::Result<std::string> bytes = m->encode();
  if (!bytes.ok() || bytes->size() > input.size()) __builtin_trap();
  if (bytes->size() != vuqra::Manifest::encoded_len(m->sstables.size())) __builtin_trap();
  if (*bytes != input.substr(0, bytes->size())) __builtin_trap();
}

void check_store(std::string_view input) {
  vuqra::FaultEnv env;
  env.set_contents(kPath, input);
  auto file = env.open(kPath, {}).value();
  const vuqra::Result<vuqra::OpenedContainer> opened = vuqra::container::open_or_create(*file);
  if (!opened.ok()) {
    const vuqra::VuqError::Kind kind = opened.error().kind();
    if (kind != vuqra::VuqError::Kind::Backend && kind != vuqra::VuqError::Kind::Corruption) {
      __builtin_trap();
    }
    if (*env.contents(kPath) != input) __builtin_trap();
    return;
  }
  if (opened->created) {
    // Only what a crash while initialising a new store can leave: no longer than a new store,
    // each header slot untouched (zero) or torn in our own write (starting with the magic).
    const auto unfinished_slot = [&](size_t i) {
      const std::string_view slot = input.substr(i * vuqra::kSlotBytes, vuqra::kSlotBytes);
      return std::all_of(slot.begin(), slot.end(), [](char c) { return c == 0; }) ||
             slot.substr(0, vuqra::kHeaderMagic.size()) == vuqra::kHeaderMagic;
    };
    const bool unfinished = input.size() >= vuqra::kHeaderBytes &&
                            input.size() <= vuqra::kFreshStoreBytes && unfinished_slot(0) &&
                            unfinished_slot(1);
    if (!input.empty() && !unfinished) __builtin_trap();
    if (env.contents(kPath)->size() != vuqra::kFreshStoreBytes) __builtin_trap();
  } else if (*env.contents(kPath) != input) {
    __builtin_trap();
  }
  const vuqra::Result<vuqra::OpenedContainer> again = vuqra::container::open_or_create(*file);
  if (!again.ok() || again->created || !(again->header == opened->header) ||
      !(again->manifest == opened->manifest)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_manifest(input);
  if (input.size() >= vuqra::kSlotBytes) {
    const auto slot = vuqra::container::decode_slot(input.substr(0, vuqra::kSlotBytes), 0);
    if (!slot.ok() && slot.error().kind() != vuqra::VuqError::Kind::Backend) __builtin_trap();
  }
  check_store(input);
  return 0;
}
