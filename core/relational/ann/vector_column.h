// read_vector_column: one column of a stored row record read straight into floats, as
// vector_into reads the decoded value, without decoding the record into values. Search re-scores
// every proposed row from its stored vector; a List of 128 numbers decoded as values costs more
// than the whole graph walk. Thread-safety: a pure function over borrowed bytes.
#pragma once

#include <string_view>
#include <vector>

namespace vuqra::ann {

// True when the record is intact (every check the record walk makes) and its column `column`
// (the last entry of that name, as decode_row keeps) holds a vector: Bytes of a length divisible
// by 4, or a List of Int and Float elements; `out` then holds it. False in every other case
// (damaged bytes, no such column, a value that is no vector): the caller then decodes the row
// the ordinary way, which gives the outcome and any error.
bool read_vector_column(std::string_view record, std::string_view column, std::vector<float>& out);

}  // namespace vuqra::ann
