/*
 * Turns documents into an in-memory run of postings. Each token becomes a term number through a
 * hash table, a document's numbers are sorted so that repeats sit together, and each group becomes
 * one varint posting at the end of its term's chain. Documents are numbered from 0 in the order
 * added, and the deltas rely on that order. A term number indexes the hashes, the term bounds and
 * the chains alike, so the three grow together.
 */
#include "core/relational/fulltext/fulltext_build.h"

#include <cstring>
#include <functional>
#include <memory>

namespace vuqra::fulltext {
namespace {

// Rough heap bytes per entry of the run, beyond the strings' own bytes.
constexpr size_t kTermOverhead = 64;
constexpr size_t kDocOverhead = 48;
// A power of two, as doubling keeps it, because probing masks the hash with the size minus one.
constexpr size_t kFirstSlots = 1024;

}  // namespace

uint32_t PostingsRun::intern(std::string_view name) {
  const uint64_t hash = std::hash<std::string_view>{}(name);
  if (slots_.empty()) slots_.assign(kFirstSlots, 0);
  size_t mask = slots_.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const uint32_t slot = slots_[at];
    if (slot == 0) break;
    if (term_hashes_[slot - 1] == hash && term(slot - 1) == name) return slot - 1;
  }
  const auto number = static_cast<uint32_t>(term_hashes_.size());
  term_hashes_.push_back(hash);
  term_bytes_.append(name);
  term_starts_.push_back(term_bytes_.size());
  const uint64_t head = new_block(kFirstBlock);
  chains_.push_back(Chain{head, head, head + kFirstBlock, 0, kFirstBlock});
  bytes_ += name.size() + kTermOverhead;
  // With 1024 slots the 513th term doubles the table. Its hash is already stored, so the loop
  // places it with the others and nothing is left to insert.
  if (term_hashes_.size() * 2 > slots_.size()) {
    slots_.assign(slots_.size() * 2, 0);
    mask = slots_.size() - 1;
    for (uint32_t t = 0; t < term_hashes_.size(); ++t) {
      size_t at = term_hashes_[t] & mask;
      while (slots_[at] != 0) at = (at + 1) & mask;
      slots_[at] = t + 1;
    }
    return number;
  }
  size_t at = hash & mask;
  while (slots_[at] != 0) at = (at + 1) & mask;
  slots_[at] = number + 1;
  return number;
}

uint64_t PostingsRun::new_block(size_t size) {
  // A block never straddles two chunks: the rest of a chunk too small for it stays unused.
  const uint64_t offset = used_ & (kChunkBytes - 1);
  if (offset == 0 || offset + size > kChunkBytes) {
    if (offset != 0) used_ += kChunkBytes - offset;
    if ((used_ >> kChunkShift) == chunks_.size()) {
      chunks_.push_back(make_huge_page_array<char>(kChunkBytes));
    }
  }
  const uint64_t block = used_;
  used_ += size;
  bytes_ += size;
  return block;
}

void PostingsRun::append_posting(Chain& chain, uint32_t doc, uint32_t count) {
  // Needs 18 bytes free, 10 for the largest posting and 8 for the link. In a 32-byte block of
  // two-byte postings the eighth starts at 14 and leaves 16, so the ninth opens a new block. The
  // reader repeats this test to find the link, so both must change together.
  if (chain.end - chain.at < kPostingMax + kLinkBytes) {
    chain.block = static_cast<uint32_t>(next_block_size(chain.block));
    const uint64_t next = new_block(chain.block);
    std::memcpy(at(chain.end - kLinkBytes), &next, kLinkBytes);
    chain.at = next;
    chain.end = next + chain.block;
  }
  char* const from = at(chain.at);
  char* p = from;
  // A delta of 300 and a count of 2 give the bytes AC 02 02, low seven bits first.
  for (uint32_t value : {doc - chain.last_doc, count}) {
    while (value >= 0x80) {
      *p++ = static_cast<char>((value & 0x7F) | 0x80);
      value >>= 7;
    }
    *p++ = static_cast<char>(value);
  }
  chain.at += static_cast<uint64_t>(p - from);
  chain.last_doc = doc;
}

uint64_t PostingsRun::add(std::string_view pk_key, std::string_view text) {
  const auto doc = static_cast<uint32_t>(lengths_.size());
  doc_terms_.clear();
  for_each_token(text, [&](std::string_view token) { doc_terms_.push_back(intern(token)); });
  const uint64_t length = doc_terms_.size();
  pk_bytes_.append(pk_key);
  pk_starts_.push_back(pk_bytes_.size());
  lengths_.push_back(static_cast<uint32_t>(length));
  bytes_ += pk_key.size() + kDocOverhead;
  std::sort(doc_terms_.begin(), doc_terms_.end());
  for (size_t i = 0; i < doc_terms_.size();) {
    size_t j = i + 1;
    while (j < doc_terms_.size() && doc_terms_[j] == doc_terms_[i]) ++j;
    append_posting(chains_[doc_terms_[i]], doc, static_cast<uint32_t>(j - i));
    i = j;
  }
  return length;
}

// The chunks stay allocated, and resetting the position makes new blocks overwrite them from the
// start.
void PostingsRun::clear() {
  slots_.clear();
  term_hashes_.clear();
  term_bytes_.clear();
  term_starts_.assign(1, 0);
  chains_.clear();
  used_ = 0;
  pk_bytes_.clear();
  pk_starts_.assign(1, 0);
  lengths_.clear();
  bytes_ = 0;
}

}  // namespace vuqra::fulltext
