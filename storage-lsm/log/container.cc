#include "storage-lsm/log/container.h"

#include <fmt/format.h>

#include <algorithm>

#include "storage-lsm/env/crc32.h"

namespace vuqra::container {
namespace {

constexpr size_t kVersionAt = 8;
constexpr size_t kSeqAt = 12;
constexpr size_t kManifestOffsetAt = 20;
constexpr size_t kManifestLenAt = 28;
constexpr size_t kLegacyCrcAt = 36;
constexpr size_t kManifestCrcAt = 36;
constexpr size_t kSlotCrcAt = 40;

uint64_t get_be(std::string_view bytes, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

void put_be(std::string& bytes, size_t at, size_t width, uint64_t v) {
  for (size_t i = width; i-- > 0; v >>= 8) bytes[at + i] = static_cast<char>(v & 0xFF);
}

VuqError manifest_unreadable(const VuqError& cause) {
  return VuqError::corruption(fmt::format("manifest unreadable: {}", cause.to_string()));
}

// Decodes both slots of the 128 header bytes and picks the current one.
Result<HeaderSlot> choose_slot(std::string_view header) {
  VUQ_ASSIGN_OR_RETURN(const std::optional<HeaderSlot> a,
                       decode_slot(header.substr(0, kSlotBytes), 0));
  VUQ_ASSIGN_OR_RETURN(const std::optional<HeaderSlot> b,
                       decode_slot(header.substr(kSlotBytes, kSlotBytes), 1));
  if (a && b) return b->seq > a->seq ? *b : *a;
  if (a) return *a;
  if (b) return *b;
  return VuqError::backend("corrupt or unrecognized .vuqra header: neither slot is valid");
}

bool all_zero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
}

// What a crash while a new store was being initialised leaves: no longer than a new store, and
// each slot invalid, either untouched (zero) or torn in our own write (it starts with the
// magic). No commit can have been acknowledged in such a file.
bool unfinished_initialisation(std::string_view header, uint64_t size) {
  if (size > kFreshStoreBytes) return false;
  for (uint8_t i = 0; i < 2; ++i) {
    const std::string_view slot = header.substr(i * kSlotBytes, kSlotBytes);
    const Result<std::optional<HeaderSlot>> decoded = decode_slot(slot, i);
    if (!decoded.ok() || decoded->has_value()) return false;
    if (!all_zero(slot) && slot.substr(0, kHeaderMagic.size()) != kHeaderMagic) return false;
  }
  return true;
}

// Writes the first manifest and slot A of a new store.
Result<OpenedContainer> create(File& file) {
  Manifest manifest;
  VUQ_ASSIGN_OR_RETURN(const std::string sizing, manifest.encode());
  manifest.wal_region_start = kHeaderBytes + sizing.size();
  VUQ_ASSIGN_OR_RETURN(const std::string bytes, manifest.encode());
  VUQ_TRY(write_blob_at(file, kHeaderBytes, bytes));
  VUQ_TRY(file.sync());
  // Slot B counts as current, so slot A receives sequence 1.
  VUQ_ASSIGN_OR_RETURN(const SlotPosition header,
                       write_header(file, SlotPosition{0, 1}, kHeaderBytes, bytes));
  return OpenedContainer{header, std::move(manifest), bytes.size(), true, std::nullopt};
}

}  // namespace

Result<std::shared_ptr<File>> open_container_file(Env& env, std::string_view path) {
  VUQ_ASSIGN_OR_RETURN(const bool existed, env.exists(path));
  VUQ_ASSIGN_OR_RETURN(std::shared_ptr<File> file,
                       env.open(path, OpenOptions{.create = true, .truncate = false}));
  // A new file's directory entry is made durable at once: otherwise a power loss could take the
  // whole store with it, commits that were reported durable included. Created through a
  // symbolic link, the entry lies where the link leads.
  if (!existed) {
    VUQ_ASSIGN_OR_RETURN(const std::optional<std::string> created, env.resolve(path));
    VUQ_TRY(sync_parent_dir(env, created ? *created : path));
  }
  return file;
}

Result<std::optional<HeaderSlot>> decode_slot(std::string_view bytes, uint8_t slot) {
  if (bytes.size() < kSlotBytes || bytes.substr(0, kHeaderMagic.size()) != kHeaderMagic) {
    return std::optional<HeaderSlot>();
  }
  const auto version = static_cast<uint32_t>(get_be(bytes, kVersionAt, 4));
  size_t covered;
  // No format has version 0: it is what a torn first write into a zeroed slot leaves behind
  // (magic written, version not yet), so it makes the slot invalid rather than failing the open.
  if (version == 0) return std::optional<HeaderSlot>();
  if (version == kFormatVersion) {
    covered = kSlotCrcAt;
  } else if (version == kLegacyFormatVersion) {
    covered = kLegacyCrcAt;
  } else {
    return VuqError::backend(
        fmt::format("unsupported .vuqra format version {}, expected {} (or {})", version,
                    kFormatVersion, kLegacyFormatVersion));
  }
  if (crc32_ieee(bytes.substr(0, covered)) != get_be(bytes, covered, 4)) {
    return std::optional<HeaderSlot>();
  }
  HeaderSlot out;
  if (version == kFormatVersion) {
    out.manifest_crc = static_cast<uint32_t>(get_be(bytes, kManifestCrcAt, 4));
  }
  out.seq = get_be(bytes, kSeqAt, 8);
  out.manifest_offset = get_be(bytes, kManifestOffsetAt, 8);
  out.manifest_len = get_be(bytes, kManifestLenAt, 8);
  out.slot = slot;
  return std::optional<HeaderSlot>(out);
}

Result<std::optional<HeaderSlot>> read_header(File& file) {
  VUQ_ASSIGN_OR_RETURN(const uint64_t size, file.size());
  if (size < kHeaderBytes) return std::optional<HeaderSlot>();
  VUQ_ASSIGN_OR_RETURN(const std::string header, read_exact_at(file, 0, kHeaderBytes));
  VUQ_ASSIGN_OR_RETURN(HeaderSlot slot, choose_slot(header));
  return std::optional<HeaderSlot>(slot);
}

Result<SlotPosition> write_header(File& file, SlotPosition current, uint64_t manifest_offset,
                                  std::string_view manifest) {
  const SlotPosition next{current.seq + 1, static_cast<uint8_t>(1 - current.slot)};
  std::string slot(kSlotBytes, '\0');
  std::copy(kHeaderMagic.begin(), kHeaderMagic.end(), slot.begin());
  put_be(slot, kVersionAt, 4, kFormatVersion);
  put_be(slot, kSeqAt, 8, next.seq);
  put_be(slot, kManifestOffsetAt, 8, manifest_offset);
  put_be(slot, kManifestLenAt, 8, manifest.size());
  put_be(slot, kManifestCrcAt, 4, crc32_ieee(manifest));
  put_be(slot, kSlotCrcAt, 4, crc32_ieee(std::string_view(slot).substr(0, kSlotCrcAt)));
  VUQ_TRY(file.write_at(kSlotBytes * next.slot, slot));
  VUQ_TRY(file.sync());
  return next;
}

Result<std::string> read_manifest(File& file, const HeaderSlot& slot) {
  // The length comes from disk: it must fit in the file before anything is allocated for it.
  VUQ_ASSIGN_OR_RETURN(const uint64_t size, file.size());
  if (slot.manifest_offset > size || slot.manifest_len > size - slot.manifest_offset) {
    return manifest_unreadable(unexpected_eof());
  }
  Result<std::string> bytes =
      read_exact_at(file, slot.manifest_offset, static_cast<size_t>(slot.manifest_len));
  if (!bytes.ok()) return manifest_unreadable(bytes.error());
  if (slot.manifest_crc && crc32_ieee(*bytes) != *slot.manifest_crc) {
    return VuqError::corruption("manifest checksum mismatch");
  }
  return bytes;
}

Status write_blob_at(File& file, uint64_t offset, std::string_view bytes) {
  return file.write_at(offset, bytes);
}

Result<OpenedContainer> open_or_create(File& file) {
  VUQ_ASSIGN_OR_RETURN(const uint64_t size, file.size());
  if (size == 0) return create(file);
  if (size < kHeaderBytes) {
    return VuqError::corruption(fmt::format(
        "not a .vuqra store: {} bytes is shorter than the {}-byte header", size, kHeaderBytes));
  }
  VUQ_ASSIGN_OR_RETURN(const std::string header, read_exact_at(file, 0, kHeaderBytes));
  // A crash after the first manifest was written but before slot A was leaves exactly this.
  if (all_zero(header) && size <= kFreshStoreBytes) return create(file);
  Result<HeaderSlot> chosen = choose_slot(header);
  // A crash inside the first write of slot A leaves a torn slot and nothing else.
  if (!chosen.ok() && unfinished_initialisation(header, size)) return create(file);
  VUQ_ASSIGN_OR_RETURN(const HeaderSlot slot, std::move(chosen));
  VUQ_ASSIGN_OR_RETURN(const std::string bytes, read_manifest(file, slot));
  Result<Manifest> manifest = Manifest::decode(bytes);
  if (!manifest.ok()) {
    return VuqError::corruption(
        fmt::format("manifest undecodable: {}", manifest.error().to_string()));
  }
  OpenedContainer out{SlotPosition{slot.seq, slot.slot}, std::move(*manifest), bytes.size(), false,
                      std::nullopt};
  const uint8_t other = 1 - slot.slot;
  const std::string_view other_bytes =
      std::string_view(header).substr(other * kSlotBytes, kSlotBytes);
  VUQ_ASSIGN_OR_RETURN(const std::optional<HeaderSlot> other_slot, decode_slot(other_bytes, other));
  if (!other_slot && !all_zero(other_bytes)) out.invalid_other_slot = other;
  return out;
}

}  // namespace vuqra::container
