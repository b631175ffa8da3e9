#include "core/relational/fulltext/flat_postings.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

#include "core/key_successor.h"
#include "core/relational/fulltext/fulltext_index.h"

namespace vuqra::fulltext {
namespace {

constexpr uint32_t kEmptySlot = 0;  // slots hold position + 1

size_t slot_count(size_t names) {
  size_t size = 1;
  while (size < 2 * names) size *= 2;
  return size;
}

// Open addressing over the names `name_at(0 .. n - 1)`.
template <typename NameAt>
void fill_slots(std::vector<uint32_t>& slots, size_t n, NameAt&& name_at) {
  slots.assign(slot_count(n), kEmptySlot);
  const size_t mask = slots.size() - 1;
  for (size_t i = 0; i < n; ++i) {
    size_t at = std::hash<std::string_view>()(name_at(i)) & mask;
    while (slots[at] != kEmptySlot) at = (at + 1) & mask;
    slots[at] = static_cast<uint32_t>(i + 1);
  }
}

// A term slot: the upper half of the name's hash, then the term's position + 1.
constexpr uint64_t kPositionBits = 0xFFFFFFFFull;

uint64_t hash_tag(size_t hash) { return static_cast<uint64_t>(hash) & ~kPositionBits; }

// The position of `name` among the names `slots` was filled with, or `n` when absent.
template <typename NameAt>
size_t find_slot(const std::vector<uint32_t>& slots, std::string_view name, size_t n,
                 NameAt&& name_at) {
  if (slots.empty()) return n;
  const size_t mask = slots.size() - 1;
  for (size_t at = std::hash<std::string_view>()(name) & mask;; at = (at + 1) & mask) {
    const uint32_t slot = slots[at];
    if (slot == kEmptySlot) return n;
    if (name_at(slot - 1) == name) return slot - 1;
  }
}

}  // namespace

FlatPostings::FlatPostings(std::shared_ptr<const LengthTable> lengths)
    : lengths_(std::move(lengths)) {
  fill_slots(doc_slots_, lengths_->size(), [&](size_t i) { return lengths_->key_at(i); });
}

size_t FlatPostings::bytes() const {
  return lengths_->bytes() + names_.size() + terms_.size() * sizeof(Term) +
         slots_.size() * sizeof(Slot) + postings_.size() * sizeof(FlatPosting);
}

size_t FlatPostings::first_at_or_after(std::string_view name) const {
  return partition_index(0, terms(), [&](size_t t) { return term_at(t) < name; });
}

size_t FlatPostings::find(std::string_view name) const {
  if (slots_.empty()) return terms();
  const size_t hash = std::hash<std::string_view>()(name);
  const uint64_t tag = hash_tag(hash);
  const size_t mask = slots_.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.tagged == kEmptySlot) return terms();
    if ((slot.tagged & ~kPositionBits) != tag) continue;
    const size_t t = static_cast<size_t>(slot.tagged & kPositionBits) - 1;
    // Most likely the term: its postings and the entry that ends them are asked for while its
    // name is compared, all three at addresses the slot gives.
    __builtin_prefetch(postings_.data() + slot.first);
    __builtin_prefetch(terms_.data() + t + 1);
    if (slot.name_at + name.size() > names_.size() ||
        std::string_view(names_).substr(slot.name_at, name.size()) != name) {
      continue;
    }
    if (terms_[t + 1].name_at - slot.name_at == name.size()) return t;
  }
}

bool FlatPostings::finish(size_t budget) {
  std::vector<uint32_t>().swap(doc_slots_);
  if (bytes() + slot_count(terms()) * sizeof(Slot) > budget) return false;
  slots_.assign(slot_count(terms()), Slot{});
  const size_t mask = slots_.size() - 1;
  for (size_t t = 0; t < terms(); ++t) {
    const size_t hash = std::hash<std::string_view>()(term_at(t));
    size_t at = hash & mask;
    while (slots_[at].tagged != kEmptySlot) at = (at + 1) & mask;
    slots_[at] = Slot{hash_tag(hash) | (t + 1), terms_[t].name_at, terms_[t].first};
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
    // Term positions + 1 must fit the slots' position bits.
    if (names_.size() + name.size() > kMax || terms() + 1 >= kMax) return false;
    names_.append(name);
    terms_.push_back(
        Term{static_cast<uint32_t>(names_.size()), static_cast<uint32_t>(postings_.size()), 1});
  }
  // The last term's own entry: the one before the entry that ends it.
  uint32_t& usable = terms_[terms_.size() - 2].usable;
  const std::optional<uint32_t> tf = decode_count(value);
  if (split == std::string_view::npos || !tf) {
    usable = 0;
    return bytes() <= budget;
  }
  const std::string_view pk_key = key.substr(split + 1);
  const LengthTable& lengths = *lengths_;
  const size_t doc =
      find_slot(doc_slots_, pk_key, lengths.size(), [&](size_t i) { return lengths.key_at(i); });
  const std::optional<uint32_t> dl = doc < lengths.size() ? lengths.count_at(doc) : std::nullopt;
  if (!dl) {
    usable = 0;
    return bytes() <= budget;
  }
  if (postings_.size() >= kMax) return false;
  postings_.push_back(FlatPosting{static_cast<uint32_t>(doc), *tf, *dl});
  ++terms_.back().first;
  return bytes() <= budget;
}

}  // namespace vuqra::fulltext
