// Feeds arbitrary text to the query languages' lexer in both modes, to the SQL and graph
// parsers and to the typed literal readers. The lexer must answer with tokens at strictly
// ascending offsets inside the text, or with one positioned InvalidQuery error; the parsers with
// a statement or query, or an error (never a crash, however deep the text nests); the literal
// readers with a value of their kind or nothing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/lang/graph/parse.h"
#include "core/lang/lexer.h"
#include "core/lang/sql/parse.h"
#include "core/lang/time.h"

namespace {

void check_tokens(std::string_view text, bool graph_mode) {
  vuqra::Result<std::vector<vuqra::lang::Token>> tokens = vuqra::lang::tokenize(text, graph_mode);
  if (!tokens.ok()) {
    if (tokens.error().kind() != vuqra::VuqError::Kind::InvalidQuery) __builtin_trap();
    if (!tokens.error().message().ends_with(")")) __builtin_trap();
    return;
  }
  size_t previous = 0;
  for (size_t i = 0; i < tokens->size(); ++i) {
    const size_t pos = (*tokens)[i].pos;
    if (pos >= text.size() || (i > 0 && pos <= previous)) __builtin_trap();
    previous = pos;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_tokens(text, false);
  check_tokens(text, true);
  (void)vuqra::lang::sql::parse(text);
  (void)vuqra::lang::graph::parse(text);
  if (std::optional<vuqra::PropValue> ts = vuqra::lang::parse_timestamp(text)) {
    if (ts->as_timestamp() == nullptr) __builtin_trap();
  }
  if (std::optional<vuqra::PropValue> uuid = vuqra::lang::parse_uuid(text)) {
    if (uuid->as_uuid() == nullptr) __builtin_trap();
  }
  return 0;
}
