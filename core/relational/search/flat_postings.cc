/*
 * Packs a full-text index's postings into flat arrays: term names end to end in one string, each
 * term's postings side by side as document number, term count and document length. Document
 * numbers are positions in the shared length table. append takes the stored entries in key order,
 * finish then builds the hash slots, and reach turns a query term into a half-open range of term
 * numbers.
 */
#include "core/relational/search/flat_postings.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

#include "core/key_successor.h"
#include "core/relational/search/fulltext_index.h"

namespace vuqra::fulltext {

FlatPostings::FlatPostings(std::shared_ptr<const LengthTable> lengths)
    : lengths_(std::move(lengths)) {}

size_t FlatPostings::bytes() const {
  return lengths_->bytes() + names_.size() +
         (name_offsets_.size() + starts_.size() + slots_.size()) * sizeof(uint32_t) +
         postings_.size() * sizeof(FlatPosting) + usable_.size();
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

size_t FlatPostings::find(std::string_view name) const {
  // Until finish has run there are no slots, so each name counts as absent, which terms() signals.
  if (slots_.empty()) return terms();
  const size_t mask = slots_.size() - 1;
  for (size_t at = std::hash<std::string_view>()(name) & mask;; at = (at + 1) & mask) {
    const uint32_t slot = slots_[at];
    if (slot == kNoTerm) return terms();
    if (term_at(slot - 1) == name) return slot - 1;
  }
}

bool FlatPostings::finish(size_t budget) {
  // A power of two lets a mask wrap the probe, and at least half the slots stay free, which ends
  // the loop in find for an absent name: 3 terms give 8 slots.
  size_t size = 1;
  while (size < 2 * terms()) size *= 2;
  if (bytes() + size * sizeof(uint32_t) > budget) return false;
  slots_.assign(size, kNoTerm);
  const size_t mask = size - 1;
  for (size_t t = 0; t < terms(); ++t) {
    size_t at = std::hash<std::string_view>()(term_at(t)) & mask;
    while (slots_[at] != kNoTerm) at = (at + 1) & mask;
    slots_[at] = static_cast<uint32_t>(t + 1);
  }
  return true;
}

std::pair<size_t, size_t> FlatPostings::reach(const QueryTerm& term) const {
  if (!term.prefix) {
    const size_t at = find(term.token);
    return at == terms() ? std::pair<size_t, size_t>{0, 0} : std::pair<size_t, size_t>{at, at + 1};
  }
  const size_t first = first_at_or_after(term.token);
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
    starts_.push_back(static_cast<uint32_t>(postings_.size()));
    usable_.push_back(1);
    // A new term's documents start again from the lowest key, so the gallop must too.
    next_doc_ = 0;
  }
  uint8_t& usable = usable_.back();
  const std::optional<uint32_t> tf = decode_count(value);
  if (split == std::string_view::npos || !tf) {
    // One unreadable entry marks the whole term unusable, while loading goes on.
    usable = 0;
    return bytes() <= budget;
  }
  // Documents of one term come in ascending key order: gallop ahead from the last one found.
  const std::string_view pk_key = key.substr(split + 1);
  const LengthTable& lengths = *lengths_;
  const size_t n = lengths.size();
  size_t low = next_doc_;
  size_t step = 1;
  // With next_doc_ at 10 the probes are 11, 13 and 17; if 17 is the first not below the key, the
  // search covers 13 to 17 inclusive.
  while (low + step < n && lengths.key_at(low + step) < pk_key) {
    low += step;
    step *= 2;
  }
  const size_t doc = lengths.lower_bound(pk_key, low, std::min(n, low + step + 1));
  const std::optional<uint32_t> dl =
      doc < n && lengths.key_at(doc) == pk_key ? lengths.count_at(doc) : std::nullopt;
  if (!dl) {
    usable = 0;
    return bytes() <= budget;
  }
  if (postings_.size() >= kMax) return false;
  next_doc_ = doc + 1;
  postings_.push_back(FlatPosting{static_cast<uint32_t>(doc), *tf, *dl});
  // The last element is the end of the newest term's postings, so it moves with each one added.
  ++starts_.back();
  return bytes() <= budget;
}

}  // namespace vuqra::fulltext
