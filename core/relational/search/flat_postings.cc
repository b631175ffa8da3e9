#include "core/relational/search/flat_postings.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "core/key_successor.h"
#include "core/relational/search/fulltext_index.h"

namespace vuqra::fulltext {

FlatPostings::FlatPostings(std::shared_ptr<const LengthTable> lengths)
    : lengths_(std::move(lengths)) {}

size_t FlatPostings::bytes() const {
  return lengths_->bytes() + names_.size() +
         (name_offsets_.size() + starts_.size() + docs_.size() + tfs_.size()) * sizeof(uint32_t) +
         usable_.size();
}

size_t FlatPostings::first_at_or_after(std::string_view name) const {
  size_t from = 0;
  size_t to = terms();
  while (from < to) {
    const size_t mid = from + (to - from) / 2;
    if (term_at(mid) < name) {
      from = mid + 1;
    } else {
      to = mid;
    }
  }
  return from;
}

std::pair<size_t, size_t> FlatPostings::reach(const QueryTerm& term) const {
  const size_t first = first_at_or_after(term.token);
  if (!term.prefix) {
    const bool found = first < terms() && term_at(first) == term.token;
    return {first, found ? first + 1 : first};
  }
  const std::optional<std::string> end = prefix_upper_bound(term.token);
  return {first, end ? first_at_or_after(*end) : terms()};
}

bool FlatPostings::append(std::string_view key, std::string_view value, size_t budget) {
  constexpr size_t kMax = std::numeric_limits<uint32_t>::max();
  const size_t split = key.find(kTermEnd);
  // A key without the separator is kept as a term of its own bytes that no search may use.
  const std::string_view name = key.substr(0, split);
  if (terms() == 0 || name != term_at(terms() - 1)) {
    if (terms() > 0 && name < term_at(terms() - 1)) return false;
    if (names_.size() + name.size() > kMax) return false;
    names_.append(name);
    name_offsets_.push_back(static_cast<uint32_t>(names_.size()));
    starts_.push_back(static_cast<uint32_t>(docs_.size()));
    usable_.push_back(1);
    next_doc_ = 0;
  }
  uint8_t& usable = usable_.back();
  const std::optional<uint32_t> tf = decode_count(value);
  if (split == std::string_view::npos || !tf) {
    usable = 0;
    return bytes() <= budget;
  }
  // Documents of one term come in ascending key order: gallop ahead from the last one found.
  const std::string_view pk_key = key.substr(split + 1);
  const LengthTable& lengths = *lengths_;
  const size_t n = lengths.size();
  size_t low = next_doc_;
  size_t step = 1;
  while (low + step < n && lengths.key_at(low + step) < pk_key) {
    low += step;
    step *= 2;
  }
  const size_t doc = lengths.lower_bound(pk_key, low, std::min(n, low + step + 1));
  if (doc == n || lengths.key_at(doc) != pk_key) {
    usable = 0;
    return bytes() <= budget;
  }
  if (docs_.size() >= kMax) return false;
  next_doc_ = doc + 1;
  docs_.push_back(static_cast<uint32_t>(doc));
  tfs_.push_back(*tf);
  ++starts_.back();
  return bytes() <= budget;
}

}  // namespace vuqra::fulltext
