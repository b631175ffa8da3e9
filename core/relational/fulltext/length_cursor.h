// LengthCursor: the document-length reads of one search on one transaction. Ascending runs go
// through one forward cursor over the document-length tree (a merge join with the sorted
// candidates); a key too far ahead for stepping is read on its own and the cursor reopens after it.
// Thread-safety: one thread; it borrows the transaction and must be dropped before it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/relational/fulltext/fulltext_index.h"
#include "core/relational/fulltext/length_reader.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::fulltext {

template <StorageReadTx Tx>
class LengthCursor final : public LengthReader {
 public:
  // `documents`: how many lengths the tree holds, as the statistics tell.
  LengthCursor(Tx& tx, std::string_view tree, double avgdl, uint64_t documents)
      : tx_(&tx), tree_(tree), avgdl_(avgdl), documents_(documents) {}

  // Keys further apart than the step budget on average are read on their own.
  void start_run(size_t keys) override {
    at_.reset();
    cursor_.reset();
    budget_ = kMaxSteps;
    sparse_ = keys == 0 || documents_ / keys > kMaxSteps;
  }

  Result<double> next(std::string_view key) override {
    if (sparse_) return lookup(key);
    if (!cursor_.has_value() || key < last_) VUQ_TRY(reopen(key));
    // Step toward the key, within a budget that shrinks while keys lie far apart (a point read
    // then costs less) and grows back while they lie close.
    size_t steps = 0;
    int order = 1;  // the cursor's key against `key`; the end of the tree lies above every key
    while (at_.has_value() && (order = at_->key.compare(key)) < 0) {
      if (steps++ == budget_) {
        budget_ = std::max(budget_ / 2, kMinSteps);
        at_.reset();
        cursor_.reset();
        return lookup(key);
      }
      VUQ_TRY(advance());
    }
    budget_ = std::min(budget_ * 2, kMaxSteps);
    last_.assign(key);
    if (!at_.has_value() || order != 0) return avgdl_;
    return length_of(at_->value);
  }

  Result<double> lookup(std::string_view key) override {
    VUQ_ASSIGN_OR_RETURN(std::optional<std::string> stored, tx_->get(tree_, key));
    return stored ? length_of(*stored) : avgdl_;
  }

 private:
  static constexpr size_t kMinSteps = 4;
  static constexpr size_t kMaxSteps = 16;
  using Cursor = decltype(std::declval<Tx&>().scan(std::string_view(), std::declval<const Bound&>(),
                                                   std::declval<const Bound&>()));

  double length_of(std::string_view value) const {
    const std::optional<uint32_t> dl = decode_count(value);
    return dl ? static_cast<double>(*dl) : avgdl_;
  }

  Status reopen(std::string_view key) {
    at_.reset();
    cursor_.reset();
    cursor_.emplace(tx_->scan(tree_, Bound(Included{std::string(key)}), Bound(Unbounded{})));
    return advance();
  }

  // Moves to the next entry; at_ is empty at the end of the tree.
  Status advance() {
    std::optional<ScanItem> item = cursor_->next();
    if (!item.has_value()) {
      at_.reset();
      return ok_status();
    }
    if (!item->ok()) return std::move(*item).error();
    at_ = **item;
    return ok_status();
  }

  Tx* tx_;
  std::string_view tree_;
  double avgdl_;
  std::optional<Cursor> cursor_;
  std::optional<KeyValueView> at_;  // the first entry at or after last_, lent by the cursor
  std::string last_;
  uint64_t documents_;
  size_t budget_ = kMaxSteps;
  bool sparse_ = false;
};

}  // namespace vuqra::fulltext
