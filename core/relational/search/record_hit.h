// RecordHit: a vector search hit as the stored record of its row, so that a caller that only
// writes the row out again (the exported boundary) can copy its bytes across instead of building
// values first. A row of a 128-float vector decodes into 128 values, each then encoded again.
// Thread-safety: a plain value type and pure functions.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/relational/rows/column_map.h"
#include "core/relational/search/scored_row.h"
#include "core/result.h"
#include "core/value.h"

namespace vuqra {

struct RecordHit {
  PropValue pk;
  // The record, when it passed every check the record walk makes; otherwise its columns as the
  // decoder read them (the walk refuses some records the decoder reads).
  std::variant<std::string, ColumnMap> columns;
  double score = 0.0;
};

// The hits of a vector search, best first: the index's as their rows' stored records, the
// scan's as rows.
using VectorHits = std::variant<std::vector<RecordHit>, std::vector<ScoredRow>>;

// Whether every entry of `record` passes the record walk's checks, those of decode_row.
bool record_intact(std::string_view record);

// The hit of a record: kept as bytes when intact, else decoded, with the decoder's error. Errors
// thus arise hit by hit, where decoding each returned row in turn raised them.
Result<RecordHit> record_hit_of(PropValue pk, std::string_view record, double score);

// The hit's row decoded.
Result<ScoredRow> scored_row_of(RecordHit hit);
// Every hit's row decoded, in order; the first error wins.
Result<std::vector<ScoredRow>> scored_rows_of(std::vector<RecordHit> hits);

}  // namespace vuqra
