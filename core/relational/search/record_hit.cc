/*
 * Turns vector search hits into stored bytes or decoded rows, and later into rows for callers that
 * need values. record_hit_of walks the record first and decodes only if the walk refuses it;
 * scored_row_of decodes the hits still held as bytes.
 */
#include "core/relational/search/record_hit.h"

#include <cstdint>
#include <utility>

#include "core/relational/rows/record_walk.h"
#include "core/relational/rows/row_codec.h"

namespace vuqra {

bool record_intact(std::string_view record) {
  RecordWalk w(record);
  // The record opens with its entry count, and each entry is a name, a kind and a value; a count
  // of zero passes.
  uint64_t count = 0;
  if (!w.u64(count)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view name;
    PropValue::Kind kind = PropValue::Kind::Null;
    if (!w.text(name) || !w.kind(kind) || !w.skip_value(kind)) return false;
  }
  return true;
}

Result<RecordHit> record_hit_of(PropValue pk, std::string_view record, double score) {
  if (record_intact(record)) return RecordHit{std::move(pk), std::string(record), score};
  VUQ_ASSIGN_OR_RETURN(ColumnMap columns, decode_row(record));
  return RecordHit{std::move(pk), std::move(columns), score};
}

Result<ScoredRow> scored_row_of(RecordHit hit) {
  // Columns decoded earlier are moved out, so no record is decoded twice.
  if (ColumnMap* decoded = std::get_if<ColumnMap>(&hit.columns)) {
    return ScoredRow{Row{std::move(hit.pk), std::move(*decoded)}, hit.score};
  }
  VUQ_ASSIGN_OR_RETURN(ColumnMap columns, decode_row(std::get<std::string>(hit.columns)));
  return ScoredRow{Row{std::move(hit.pk), std::move(columns)}, hit.score};
}

Result<std::vector<ScoredRow>> scored_rows_of(std::vector<RecordHit> hits) {
  std::vector<ScoredRow> out;
  out.reserve(hits.size());
  for (RecordHit& hit : hits) {
    VUQ_ASSIGN_OR_RETURN(ScoredRow row, scored_row_of(std::move(hit)));
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace vuqra
