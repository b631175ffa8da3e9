// The container file: two header slots, each naming a manifest; switching the slot that is not
// current (after the new data and manifest are synced) makes every change atomic.
//
//   File layout            Header slot (64 bytes, integers big-endian)
//   OFFSET  SIZE  CONTENT   OFFSET  SIZE  FIELD
//   0       64    slot A    0       8     magic "VUQRALS1"
//   64      64    slot B    8       4     version (2 written; 1 read only)
//   128     ...   tables,   12      8     seq
//                 manifests 20      8     manifest_offset
//                 and log   28      8     manifest_len
//                 frames    36      4     v2: manifest_crc   v1: slot_crc over bytes 0..36
//                           40      4     v2: slot_crc over bytes 0..40
//                           44      20    zero
//
// Thread-safety: the functions keep no state; callers serialise writes to one file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "storage-lsm/env/env.h"
#include "storage-lsm/env/file.h"
#include "storage-lsm/log/manifest.h"

namespace vuqra {

inline constexpr std::string_view kHeaderMagic = "VUQRALS1";
inline constexpr uint32_t kFormatVersion = 2;
inline constexpr uint32_t kLegacyFormatVersion = 1;
inline constexpr uint64_t kSlotBytes = 64;
inline constexpr uint64_t kHeaderBytes = 2 * kSlotBytes;
// A new store: the header and the first manifest (no tables); its log starts here.
inline constexpr uint64_t kFreshStoreBytes = kHeaderBytes + Manifest::encoded_len(0);

// A valid, decoded header slot.
struct HeaderSlot {
  std::optional<uint32_t> manifest_crc;  // present for version 2
  uint64_t seq = 0;
  uint64_t manifest_offset = 0;
  uint64_t manifest_len = 0;
  uint8_t slot = 0;  // 0 for A, 1 for B

  friend bool operator==(const HeaderSlot&, const HeaderSlot&) = default;
};

// The current slot: its sequence number and index.
struct SlotPosition {
  uint64_t seq = 0;
  uint8_t slot = 0;

  friend bool operator==(const SlotPosition&, const SlotPosition&) = default;
};

// A store as opened: its current slot and manifest, and whether it was created just now.
struct OpenedContainer {
  SlotPosition header;
  Manifest manifest;
  uint64_t manifest_len = 0;
  bool created = false;
  // The other slot, when it was written once (not all zero) but does not validate: torn while
  // it was being written, or damaged later. Replay tells which.
  std::optional<uint8_t> invalid_other_slot;
};

namespace container {

// Opens `path` for reading and writing, creating it when missing (and then syncing its
// directory), never truncating.
Result<std::shared_ptr<File>> open_container_file(Env& env, std::string_view path);

// Decodes the 64 bytes of one slot: the slot, nullopt when it is invalid (wrong magic or CRC),
// or the unsupported-version error.
Result<std::optional<HeaderSlot>> decode_slot(std::string_view bytes, uint8_t slot);

// The chosen slot (the valid one with the higher seq, A on a tie), or nullopt when the file is
// shorter than the header.
Result<std::optional<HeaderSlot>> read_header(File& file);

// Writes a version-2 slot for the manifest into the slot that is not current, with seq + 1, then
// fully syncs the file. Gives the new current position; on failure the old one stays current.
Result<SlotPosition> write_header(File& file, SlotPosition current, uint64_t manifest_offset,
                                  std::string_view manifest);

// The manifest bytes the slot names, checked against its CRC when it carries one.
Result<std::string> read_manifest(File& file, const HeaderSlot& slot);

// Writes `bytes` at `offset`; no sync.
Status write_blob_at(File& file, uint64_t offset, std::string_view bytes);

// Opens the store held by `file`, or initialises a new one. Only an empty file, or one whose
// header bytes are all zero and which is no longer than a new store (what a crash during
// initialisation leaves), is initialised; any other file shorter than the header is refused
// with Corruption and left unchanged.
Result<OpenedContainer> open_or_create(File& file);

}  // namespace container
}  // namespace vuqra
