#include "storage-lsm/db/memtable.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "storage-lsm/table/sstable_format.h"

namespace vuqra {
namespace {

// A run at least this many times larger than the memtable it is applied to is adopted whole.
constexpr uint64_t kAdoptRatio = 4;
// A batch at most 1/kSparseRatio of a tree that nothing else reaches is placed key by key, in
// place: its keys mostly land in leaves of their own, each of which a rebuild would copy whole.
constexpr uint64_t kSparseRatio = 4;

std::optional<std::string_view> untag(std::string_view stored) {
  if (static_cast<uint8_t>(stored[0]) == kEntryTombstone) return std::nullopt;
  return stored.substr(1);
}

class MemtableSource final : public MergeSource {
 public:
  MemtableSource(CowBTree::Cursor cursor, Bound upper)
      : cursor_(std::move(cursor)), upper_(std::move(upper)) {}

  std::optional<Result<LsmEntryView>> next() override {
    if (started_) cursor_.next();
    started_ = true;
    if (!cursor_.valid() || !admits_as_upper(upper_, cursor_.key())) return std::nullopt;
    return Result<LsmEntryView>(
        LsmEntryView{.key = cursor_.key(), .value = untag(cursor_.value())});
  }

 private:
  CowBTree::Cursor cursor_;  // holds its version of the tree alive
  Bound upper_;
  bool started_ = false;
};

// The reverse cursor stops at both bounds itself.
class MemtableReverseSource final : public MergeSource {
 public:
  explicit MemtableReverseSource(CowBTree::ReverseCursor cursor) : cursor_(std::move(cursor)) {}

  std::optional<Result<LsmEntryView>> next() override {
    if (started_) cursor_.next();
    started_ = true;
    if (!cursor_.valid()) return std::nullopt;
    return Result<LsmEntryView>(
        LsmEntryView{.key = cursor_.key(), .value = untag(cursor_.value())});
  }

 private:
  CowBTree::ReverseCursor cursor_;  // holds its version of the tree alive
  bool started_ = false;
};

}  // namespace

std::optional<std::optional<std::string_view>> Memtable::find(std::string_view key) const {
  const std::optional<std::string_view> stored = tree_.find(key);
  if (!stored) return std::nullopt;
  return untag(*stored);
}

void Memtable::put(const BTreeEdit& edit, std::string_view key,
                   std::optional<std::string_view> value) {
  std::string stored(1, static_cast<char>(value ? kEntryValue : kEntryTombstone));
  if (value) stored.append(*value);
  size_bytes_ += key.size() + stored.size() - 1;
  if (const std::optional<size_t> old = tree_.put(edit, key, stored)) {
    size_bytes_ -= key.size() + *old - 1;
  }
}

BTreeDisplaced Memtable::apply_to_tree(const BTreeEdit& edit,
                                       std::span<const BTreeWrite> writes) {
  if (!edit.in_place || tree_.root_shared() || writes.size() * kSparseRatio >= tree_.size()) {
    return tree_.apply(edit, writes);
  }
  BTreeDisplaced displaced;
  for (const BTreeWrite& w : writes) {
    // Tombstones are stored as tagged values: every write here is a put.
    if (const std::optional<size_t> replaced = tree_.put(edit, w.key, *w.value)) {
      ++displaced.pairs;
      displaced.bytes += w.key.size() + *replaced;
    }
  }
  return displaced;
}

void Memtable::apply(const BTreeEdit& edit, std::span<const BTreeWrite> writes) {
  // The tagged values are staged a slice at a time, so that the copy of a large commit's values
  // stays small beside the commit itself.
  constexpr size_t kSlice = 4096;
  std::string staged;
  std::vector<BTreeWrite> tagged;
  for (size_t from = 0; from < writes.size(); from += kSlice) {
    const std::span<const BTreeWrite> slice = writes.subspan(from, std::min(kSlice, writes.size() - from));
    size_t bytes = 0;
    for (const BTreeWrite& w : slice) bytes += 1 + (w.value ? w.value->size() : 0);
    staged.clear();
    staged.reserve(bytes);
    tagged.clear();
    for (const BTreeWrite& w : slice) {
      const size_t at = staged.size();
      staged.push_back(static_cast<char>(w.value ? kEntryValue : kEntryTombstone));
      if (w.value) staged.append(*w.value);
      size_bytes_ += w.key.size() + (staged.size() - at) - 1;
    }
    size_t at = 0;
    for (const BTreeWrite& w : slice) {
      const size_t len = 1 + (w.value ? w.value->size() : 0);
      tagged.push_back(BTreeWrite{w.key, std::string_view(staged).substr(at, len)});
      at += len;
    }
    // A replaced entry counted its key and its value without the tag.
    const BTreeDisplaced displaced = tree_.apply(edit, tagged);
    size_bytes_ -= displaced.bytes - displaced.pairs;
  }
}

void Memtable::apply(const BTreeEdit& edit, const Memtable& newer) {
  // Slices keep the list of views small beside the writes themselves.
  constexpr size_t kSlice = 4096;
  std::vector<BTreeWrite> slice;
  auto flush = [&] {
    const BTreeDisplaced displaced = apply_to_tree(edit, slice);
    size_bytes_ -= displaced.bytes - displaced.pairs;
    slice.clear();
  };
  if (newer.entries() >= kSlice && entries() < newer.entries() / kAdoptRatio) {
    // A large run over a small memtable: the run's tree becomes this one, its nodes shared (the
    // edit's epoch is not theirs, so later edits copy them first), and only this memtable's
    // entries the run does not name are applied on top. Nothing of the run is copied or freed.
    const CowBTree older = std::exchange(tree_, newer.tree_);
    size_bytes_ = newer.size_bytes_;
    slice.reserve(std::min<size_t>(kSlice, older.size()));
    for (CowBTree::Cursor at = older.seek(Unbounded{}); at.valid(); at.next()) {
      if (newer.tree_.find(at.key())) continue;
      slice.push_back(BTreeWrite{at.key(), at.value()});
      size_bytes_ += at.key().size() + at.value().size() - 1;
      if (slice.size() == kSlice) flush();
    }
    if (!slice.empty()) flush();
    return;
  }
  slice.reserve(std::min<size_t>(kSlice, newer.entries()));
  for (CowBTree::Cursor at = newer.tree_.seek(Unbounded{}); at.valid(); at.next()) {
    slice.push_back(BTreeWrite{at.key(), at.value()});
    size_bytes_ += at.key().size() + at.value().size() - 1;
    if (slice.size() == kSlice) flush();
  }
  if (!slice.empty()) flush();
}

std::unique_ptr<MergeSource> Memtable::source(const Bound& lower, Bound upper) const {
  return std::make_unique<MemtableSource>(tree_.seek(lower), std::move(upper));
}

std::unique_ptr<MergeSource> Memtable::reverse_source(Bound lower, const Bound& upper) const {
  return std::make_unique<MemtableReverseSource>(tree_.seek_reverse(std::move(lower), upper));
}

}  // namespace vuqra
