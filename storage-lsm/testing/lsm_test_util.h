// Helpers for the on-disk engine's tests: hex forms and byte surgery on stored files, and the
// open/write/read steps the engine tests repeat on one tree.
// Thread-safety: the byte helpers are pure; the engine steps are as safe as the engine's own calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage-lsm/db/lsm_storage_backend.h"
#include "storage-lsm/env/crc32.h"

namespace vuqra::lsm_test {

inline std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out.push_back(kDigits[static_cast<uint8_t>(c) >> 4]);
    out.push_back(kDigits[static_cast<uint8_t>(c) & 0xF]);
  }
  return out;
}

// Hex digits to bytes; spaces are ignored.
inline std::string unhex(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (c != ' ') digits.push_back(c);
  }
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<char>(nibble(digits[i]) << 4 | nibble(digits[i + 1])));
  }
  return out;
}

inline uint64_t get_be(std::string_view bytes, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

inline void put_be(std::string& bytes, size_t at, size_t width, uint64_t v) {
  for (size_t i = width; i-- > 0; v >>= 8) bytes[at + i] = static_cast<char>(v & 0xFF);
}

inline void flip_byte(std::string& bytes, size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
}

// Recomputes the slot CRC of the slot starting at `at` (version 2: over bytes 0..40; version 1:
// over 0..36), after a test changed one of its fields on purpose.
inline void fix_slot_crc(std::string& file, size_t at) {
  const size_t covered = get_be(file, at + 8, 4) == 1 ? 36 : 40;
  put_be(file, at + covered, 4, crc32_ieee(std::string_view(file).substr(at, covered)));
}

// The one tree the engine tests write to.
inline constexpr std::string_view kTree = "t";

using Rows = std::map<std::string, std::string>;

inline std::shared_ptr<LsmStorageBackend> open_ok(Env& env, std::string_view path,
                                                  LsmOptions options = {}) {
  Result<std::shared_ptr<LsmStorageBackend>> backend =
      LsmStorageBackend::open_with_options(path, options, env);
  // Later steps need the engine: stop the test here rather than crash on a null one.
  if (!backend.ok()) throw std::runtime_error("open failed: " + backend.error().to_string());
  return *backend;
}

inline Status put(LsmStorageBackend& backend, std::string_view key, std::string_view value) {
  LsmWriteTx tx = backend.begin_write().value();
  tx.put(kTree, std::string(key), std::string(value));
  return std::move(tx).commit();
}

inline Status del(LsmStorageBackend& backend, std::string_view key) {
  LsmWriteTx tx = backend.begin_write().value();
  tx.del(kTree, std::string(key));
  return std::move(tx).commit();
}

// Every live row of the tree, as one read transaction sees it.
inline Rows rows_of(LsmStorageBackend& backend) {
  LsmReadTx tx = backend.begin_read().value();
  Result<std::vector<KeyValue>> pairs = tx.range(kTree, Unbounded{}, Unbounded{});
  EXPECT_TRUE(pairs.ok()) << pairs.error().to_string();
  Rows out;
  if (pairs.ok()) {
    for (KeyValue& kv : *pairs) out.emplace(std::move(kv.key), std::move(kv.value));
  }
  return out;
}

}  // namespace vuqra::lsm_test
