// Opens arbitrary bytes as a sorted table (of the whole input) and reads it every way: point
// lookups, cursors with each kind of bound, and the integrity pass. Nothing may crash, read out of
// bounds or allocate from an unchecked length; every failure is Corruption, or Backend for the
// file layer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage-lsm/table/sst_cursor.h"
#include "storage-lsm/table/sstable_handle.h"
#include "storage-lsm/testing/fault_env.h"

namespace {

constexpr std::string_view kPath = "/store.vuqra";

void check_error(const vuqra::VuqError& e) {
  if (e.kind() != vuqra::VuqError::Kind::Corruption) __builtin_trap();
}

// Reads every lent view (so that the sanitizer sees them); after an error the cursor ends.
void drain(vuqra::SstCursor cursor) {
  std::string copy;
  while (auto item = cursor.next()) {
    if (!item->ok()) {
      check_error(item->error());
      if (cursor.next().has_value()) __builtin_trap();
      return;
    }
    copy.assign((*item)->key);
    if ((*item)->value) copy.append(*(*item)->value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  vuqra::FaultEnv env;
  env.set_contents(kPath, input);
  vuqra::StoreMapping store(env.open(kPath, {}).value());
  auto opened = vuqra::SstableHandle::open(store, 1, 0, size);
  if (!opened.ok()) {
    if (opened.error().kind() != vuqra::VuqError::Kind::Corruption) __builtin_trap();
    return 0;
  }
  const std::shared_ptr<const vuqra::SstableHandle> t = *opened;
  std::vector<std::string> keys{t->min_key, t->max_key, "", std::string(1, '\0')};
  for (const vuqra::Block& b : t->blocks) {
    keys.push_back(b.first_key);
    if (keys.size() > 16) break;
  }
  for (const std::string& k : keys) {
    const auto got = t->get(k);
    if (!got.ok()) check_error(got.error());
    drain(vuqra::SstableHandle::cursor(t, vuqra::Included{k}, vuqra::Unbounded{}));
    drain(vuqra::SstableHandle::cursor(t, vuqra::Excluded{k}, vuqra::Included{t->max_key}));
  }
  drain(vuqra::SstableHandle::cursor(t, vuqra::Unbounded{}, vuqra::Excluded{t->max_key}));
  const auto verified = t->verify();
  if (!verified.ok()) check_error(verified.error());
  return 0;
}
