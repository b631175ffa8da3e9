#include "core/relational/search/text_search.h"

namespace vuqra::fulltext {

VuqError no_text_index(std::string_view table, std::string_view column) {
  return VuqError::invalid_query(
      fmt::format("'{}.{}' has no full-text index (create one first)", table, column));
}

VuqError malformed_posting() { return VuqError::corruption("malformed full-text posting"); }

VuqError malformed_term_frequency() { return VuqError::corruption("malformed term frequency"); }

uint64_t full_match_mask(size_t terms) {
  return terms < 64 ? (uint64_t{1} << terms) - 1 : ~uint64_t{0};
}

std::vector<std::pair<std::string, double>> rank_candidates(
    std::unordered_map<std::string, Candidate>& candidates, bool match_all, size_t terms) {
  const uint64_t full = full_match_mask(terms);
  std::vector<std::pair<std::string, double>> ranked;
  ranked.reserve(candidates.size());
  for (auto& [key, candidate] : candidates) {
    if (match_all && candidate.mask != full) continue;
    ranked.emplace_back(key, candidate.score);
  }
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    const int64_t ka = total_order_key(a.second);
    const int64_t kb = total_order_key(b.second);
    if (ka != kb) return ka > kb;
    return a.first < b.first;
  });
  return ranked;
}

}  // namespace vuqra::fulltext
