/*
 * Turns a Manifest into record bytes and back; no field carries a tag, so both directions must
 * walk the fields in the same order.
 */
#include "storage-lsm/log/manifest.h"

#include "core/record.h"

namespace vuqra {
namespace {

// Three u64 fields of 8 bytes each; a field added to the encoded SstableRef changes this and
// Manifest::encoded_len.
constexpr size_t kRefBytes = 24;

}  // namespace

Result<std::string> Manifest::encode() const {
  return encode_record([&](RecordWriter& w) {
    w.put_u64(next_sstable_id);
    w.put_count(sstables.size());
    for (const SstableRef& ref : sstables) {
      w.put_u64(ref.generation);
      w.put_u64(ref.offset);
      w.put_u64(ref.length);
    }
    // Its position depends on the table count: with one table it starts at 16 + 24 = 40 and the
    // record ends at 48.
    w.put_u64(wal_region_start);
  });
}

Result<Manifest> Manifest::decode(std::string_view bytes) {
  RecordReader r(bytes);
  // Filled locally, so a failed read returns only the error, not a half-read manifest.
  Manifest m;
  VUQ_ASSIGN_OR_RETURN(m.next_sstable_id, r.read_u64());
  VUQ_ASSIGN_OR_RETURN(m.sstables, r.read_sequence<SstableRef>(
                                       [](RecordReader& in) -> Result<SstableRef> {
                                         SstableRef ref;
                                         VUQ_ASSIGN_OR_RETURN(ref.generation, in.read_u64());
                                         VUQ_ASSIGN_OR_RETURN(ref.offset, in.read_u64());
                                         VUQ_ASSIGN_OR_RETURN(ref.length, in.read_u64());
                                         return ref;
                                       },
                                       kRefBytes));
  VUQ_ASSIGN_OR_RETURN(m.wal_region_start, r.read_u64());
  return m;
}

}  // namespace vuqra
