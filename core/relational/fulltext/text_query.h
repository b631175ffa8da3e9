// The parsed form of a full-text query: its terms in order of first appearance, each a token and
// whether it is a prefix. Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vuqra::fulltext {

struct QueryTerm {
  std::string token;
  bool prefix = false;
  friend bool operator==(const QueryTerm&, const QueryTerm&) = default;
};

// Words are split at Unicode White_Space. A word ending in '*' is a prefix word: its trailing
// '*'s are removed, the rest is tokenized, and only its last token is a prefix term. A term equal
// in token and flag to an earlier one is dropped. Text that is not UTF-8 only separates.
std::vector<QueryTerm> parse_text_query(std::string_view query);

}  // namespace vuqra::fulltext
