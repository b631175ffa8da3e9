/*
 * Gathers one document into the in-memory run: sorting the tokens brings equal ones together, so
 * each distinct term gets one posting with its count. The running byte estimate is what
 * build_fulltext_index compares with its budget.
 */
#include "core/relational/search/fulltext_build.h"

namespace vuqra::fulltext {
namespace {

// Rough heap bytes per entry of the run, beyond the strings' own bytes.
constexpr size_t kTermOverhead = 64;
constexpr size_t kDocOverhead = 48;

}  // namespace

uint64_t PostingsRun::add(std::string pk_key, std::vector<std::string> tokens) {
  const auto doc = static_cast<uint32_t>(docs_.size());
  const uint64_t length = tokens.size();
  bytes_ += pk_key.size() + kDocOverhead;
  docs_.push_back(Doc{std::move(pk_key), static_cast<uint32_t>(length)});
  std::sort(tokens.begin(), tokens.end());
  for (size_t i = 0; i < tokens.size();) {
    size_t j = i + 1;
    while (j < tokens.size() && tokens[j] == tokens[i]) ++j;
    const auto count = static_cast<uint32_t>(j - i);
    // The size is read before the token may be moved into the map; tokens b, a, b give a once and
    // b twice.
    const size_t term_bytes = tokens[i].size();
    auto [it, fresh] = terms_.try_emplace(std::move(tokens[i]));
    if (fresh) bytes_ += term_bytes + kTermOverhead;
    it->second.push_back(Posting{doc, count});
    bytes_ += sizeof(Posting);
    i = j;
  }
  return length;
}

}  // namespace vuqra::fulltext
