// A stored row written into the boundary encoding of FfiRow straight from its record, without
// decoding it into a column map first: the bytes put_row writes for the decoded row.
// Thread-safety: pure functions.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "ffi/runtime/boundary_writer.h"

namespace vuqra::ffi {

// Appends the FfiRow of the row with key `pk` and stored record `record`, keeping only the
// columns `keep` names (every column when `keep_all`), as put_row writes the decoded and projected
// row. True only for an intact record of scalar and text values whose names ascend strictly;
// otherwise false with nothing appended, and the caller decodes the record as before (which
// also gives a damaged record's error).
bool put_record_row(BoundaryWriter& w, const PropValue& pk, std::string_view record,
                    bool keep_all, std::span<const std::string> keep);

// Writes rows as the values of a list of columns, a plain SQL SELECT's row
// (sequence<FfiPropValue>), straight from their stored records: the bytes put_value writes for each
// value the decoded row resolves to (the key for the primary key's name, Null for a column the
// record lacks). Made once per query, then reused row by row; only for plain column names, not
// dotted paths.
class RecordValuesWriter {
 public:
  // `columns`: the names of the row's values, in order (borrowed); `primary_key`: the key's name.
  RecordValuesWriter(std::span<const std::string> columns, std::string_view primary_key);

  // Appends the row of key `pk` and stored record `record`. True only for an intact record of
  // scalar and text values whose names ascend strictly; otherwise false with nothing appended.
  bool put(BoundaryWriter& w, const PropValue& pk, std::string_view record);

 private:
  // Where one value of the row comes from, found anew for each record.
  struct Slot {
    bool is_key = false;
    bool found = false;
    PropValue::Kind kind = PropValue::Kind::Null;
    std::string_view payload;  // of the record being written
  };
  // Finds each column's payload in `record`, checking every step; false for a fault or a kind
  // put_record_row does not write.
  bool locate(std::string_view record);

  std::span<const std::string> columns_;
  std::vector<Slot> slots_;
};

}  // namespace vuqra::ffi
