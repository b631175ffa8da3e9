/*
 * Writes and reads the metadata record of one vector index. The bytes carry no field names, so
 * both functions must handle the same fields in the same order, and a change to one needs the same
 * change in the other.
 */
#include "core/relational/ann/ann_meta.h"

#include "core/record.h"

namespace vuqra::ann {

std::string encode_ann_meta(const AnnMeta& meta) {
  RecordWriter w;
  w.put_u8(meta.metric);
  w.put_u32(meta.m);
  w.put_u32(meta.ef_construction);
  w.put_u32(meta.dim);
  w.put_option_tag(meta.entry.has_value());
  if (meta.entry) w.put_u64(*meta.entry);
  w.put_u8(meta.max_level);
  w.put_u64(meta.next_id);
  w.put_u64(meta.count);
  // Only nested values can make a record writer fail; this record has none.
  return std::move(w).finish().value();
}

Result<AnnMeta> decode_ann_meta(std::string_view bytes) {
  RecordReader r(bytes);
  AnnMeta meta;
  // Taken as it is: an unknown metric byte such as 3 decodes here without an error.
  VUQ_ASSIGN_OR_RETURN(meta.metric, r.read_u8());
  VUQ_ASSIGN_OR_RETURN(meta.m, r.read_u32());
  VUQ_ASSIGN_OR_RETURN(meta.ef_construction, r.read_u32());
  VUQ_ASSIGN_OR_RETURN(meta.dim, r.read_u32());
  VUQ_ASSIGN_OR_RETURN(const bool has_entry, r.read_option_tag());
  if (has_entry) {
    VUQ_ASSIGN_OR_RETURN(meta.entry, r.read_u64());
  }
  VUQ_ASSIGN_OR_RETURN(meta.max_level, r.read_u8());
  VUQ_ASSIGN_OR_RETURN(meta.next_id, r.read_u64());
  VUQ_ASSIGN_OR_RETURN(meta.count, r.read_u64());
  return meta;
}

}  // namespace vuqra::ann
