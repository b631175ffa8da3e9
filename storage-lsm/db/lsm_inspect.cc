// The engine's read-only inspections of its store file: the storage figures and the integrity
// verification of every table, the header, the manifest and the log region.
#include <fmt/format.h>

#include "storage-lsm/db/lsm_storage_backend.h"
#include "storage-lsm/log/wal.h"

namespace vuqra {
namespace {

uint64_t minus_or_zero(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

Result<LsmStats> LsmStorageBackend::stats() const {
  std::lock_guard container_lock(container_mutex_);
  LsmStats out;
  VUQ_ASSIGN_OR_RETURN(out.file_bytes, container_.file->size());
  std::shared_lock state_lock(state_mutex_);
  // The memtables of a stopped engine may hold half a commit.
  VUQ_TRY(check_readable());
  for (const auto& t : state_.sstables) {
    ++out.sstable_count;
    if (!t->entry_count) ++out.legacy_sstable_count;
    out.sstable_bytes += t->length;
    out.sstable_entries += t->entry_count.value_or(kLegacyEntriesPerBlock * t->blocks.size());
  }
  auto add_memtable = [&out](const Memtable& m) {
    out.memtable_entries += m.entries();
    out.memtable_bytes += m.size_bytes();
  };
  add_memtable(*state_.active);
  for (const auto& m : state_.frozen) add_memtable(*m);
  out.wal_bytes = minus_or_zero(out.file_bytes, state_.wal_region_start);
  out.reclaimable_bytes = minus_or_zero(
      out.file_bytes, state_.manifest_len + out.sstable_bytes + out.wal_bytes + kHeaderBytes);
  return out;
}

Result<IntegrityReport> LsmStorageBackend::verify_integrity() const {
  const std::shared_ptr<const ReadSnapshot> snap = snapshot();
  IntegrityReport report;
  // Tables are immutable: no engine lock is needed to read them.
  for (const auto& t : snap->sstables) {
    VUQ_ASSIGN_OR_RETURN(const SstVerifyCounts counts, t->verify());
    ++report.sstables_checked;
    report.blocks_verified += counts.blocks_verified;
    report.legacy_blocks_unchecked += counts.legacy_blocks_unchecked;
    report.entries += counts.entries;
  }
  {
    std::lock_guard container_lock(container_mutex_);
    File& file = *container_.file;
    VUQ_ASSIGN_OR_RETURN(const std::optional<HeaderSlot> header, container::read_header(file));
    if (!header) return VuqError::corruption("database header is missing");
    VUQ_ASSIGN_OR_RETURN(const std::string manifest_bytes, container::read_manifest(file, *header));
    if (Result<Manifest> manifest = Manifest::decode(manifest_bytes); !manifest.ok()) {
      return VuqError::corruption(
          fmt::format("manifest undecodable: {}", manifest.error().to_string()));
    }
    uint64_t wal_start;
    {
      std::shared_lock state_lock(state_mutex_);
      wal_start = state_.wal_region_start;
    }
    VUQ_ASSIGN_OR_RETURN(const wal::Replay replay, wal::replay_from(file, wal_start));
    report.wal_records = replay.records.size();
    VUQ_ASSIGN_OR_RETURN(const uint64_t length, file.size());
    if (replay.end != length) {
      // As the open would see it: damage that valid frames follow is not a torn tail.
      VUQ_ASSIGN_OR_RETURN(const std::optional<VuqError> damage,
                           damage_behind_log(file, replay.end, std::nullopt));
      if (damage) return *damage;
      return VuqError::corruption(
          fmt::format("write-ahead log has {} trailing bytes that are not a valid frame",
                      minus_or_zero(length, replay.end)));
    }
    // The slot this engine wrote last no longer validates, so the next open would fall back to
    // the one before it, behind which the commits logged since then follow.
    if (header->seq < container_.header.seq && !replay.records.empty()) {
      return damaged_slot_error(container_.header.slot);
    }
  }
  // A failing flush or compaction is not damage: it stands as maintenance_error(), and a forced
  // compaction reports it where it fails again.
  return report;
}

}  // namespace vuqra
