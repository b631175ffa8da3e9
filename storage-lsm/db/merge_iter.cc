#include "storage-lsm/db/merge_iter.h"

#include <algorithm>

namespace vuqra {
MergeIter::MergeIter(std::vector<std::unique_ptr<MergeSource>> sources, Order order)
    : descending_(order == Order::kDescending),
      sources_(std::move(sources)),
      parked_(sources_.size()) {
  heap_.reserve(sources_.size());
  for (size_t i = 0; i < sources_.size(); ++i) advance(i);
}

void MergeIter::advance(size_t i) {
  std::optional<Result<LsmEntryView>> item = sources_[i]->next();
  if (!item) return;
  if (!item->ok()) {
    if (!error_) error_ = std::move(*item).error();
    return;
  }
  parked_[i] = (*item)->value;
  heap_.push_back({(*item)->key, i});
  // std::*_heap build a max-heap: ordering by `later` puts the next item on top.
  std::push_heap(heap_.begin(), heap_.end(),
                 [this](const HeapItem& a, const HeapItem& b) { return later(a, b); });
}

void MergeIter::pop_heap_front() {
  std::pop_heap(heap_.begin(), heap_.end(),
                [this](const HeapItem& a, const HeapItem& b) { return later(a, b); });
  heap_.pop_back();
}

std::optional<Result<MergedEntry>> MergeIter::next_of_last() {
  while (true) {
    std::optional<Result<LsmEntryView>> item = last_->next();
    if (!item || !item->ok()) last_ = nullptr;
    if (!item) return std::nullopt;
    if (!item->ok()) return Result<MergedEntry>(std::move(*item).error());
    if ((*item)->value) return Result<MergedEntry>(MergedEntry{(*item)->key, *(*item)->value});
  }
}

std::optional<Result<MergedEntry>> MergeIter::next() {
  if (last_ != nullptr) return next_of_last();
  while (true) {
    for (const size_t i : to_advance_) advance(i);
    to_advance_.clear();
    if (error_) {
      heap_.clear();
      VuqError e = std::move(*error_);
      error_.reset();
      return Result<MergedEntry>(std::move(e));
    }
    if (heap_.empty()) return std::nullopt;
    if (heap_.size() == 1) {
      // The other sources are done: no key can tie or interleave any more.
      const HeapItem top = heap_.front();
      heap_.clear();
      last_ = sources_[top.source].get();
      if (const std::optional<std::string_view> value = parked_[top.source]) {
        return Result<MergedEntry>(MergedEntry{top.key, *value});
      }
      return next_of_last();
    }
    const HeapItem top = heap_.front();
    pop_heap_front();
    const std::optional<std::string_view> value = parked_[top.source];
    to_advance_.push_back(top.source);
    while (!heap_.empty() && heap_.front().key == top.key) {
      to_advance_.push_back(heap_.front().source);
      pop_heap_front();
    }
    if (value) return Result<MergedEntry>(MergedEntry{top.key, *value});
  }
}

size_t MergeIter::next_pairs(std::span<MergedEntry> out) {
  if (descending_ || out.empty()) return 0;
  // The views this merge lent are done with at this call: the last source may read on.
  if (last_ != nullptr) return last_->next_run(out, std::nullopt, true);
  for (const size_t i : to_advance_) advance(i);
  to_advance_.clear();
  if (error_ || heap_.size() < 2) return 0;
  // The entry after the top one in the merge's order is a child of the top.
  const HeapItem top = heap_.front();
  const HeapItem& second = heap_.size() == 2 || later(heap_[2], heap_[1]) ? heap_[1] : heap_[2];
  if (top.key == second.key) return 0;
  // Every entry of top's source below the second key comes before any other source's: none
  // of them is hidden nor hides anything, and no other source is advanced while they are lent.
  size_t n = 0;
  if (const std::optional<std::string_view> value = parked_[top.source]) {
    out[n++] = MergedEntry{top.key, *value};
  }
  n += sources_[top.source]->next_run(out.subspan(n), second.key, false);
  pop_heap_front();
  to_advance_.push_back(top.source);
  return n;
}

}  // namespace vuqra
