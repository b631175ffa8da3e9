// The one tokenizer of full-text indexing and querying: runs of alphanumeric characters,
// lower-cased with the full Unicode mapping (final sigma decided within the run). No
// normalisation, no accent folding, no stop words, no length limit.
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vuqra::fulltext {

// 'a'-'z', 'A'-'Z', '0'-'9', and above U+007F a character with the Alphabetic property or a
// numeric general category (Nd, Nl, No). Everything else separates tokens.
bool is_token_char(char32_t cp);

// The text's tokens in text order, duplicates kept. Bytes that are not valid UTF-8 separate like
// any other non-alphanumeric character, so a token is always valid UTF-8 and never holds 0x00.
std::vector<std::string> tokenize(std::string_view text);

}  // namespace vuqra::fulltext
