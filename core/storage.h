// The storage interface: named trees of byte keys, read snapshots and the single write
// transaction, as compile-time concepts so that core operations are templates over an engine's
// transaction types. Thread-safety: a transaction and its cursors belong to one thread at a time.
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"
#include "core/store_caches.h"

namespace vuqra {

// Keys and values are byte strings. std::string compares through char_traits<char>, whose lt is
// defined on unsigned char, so the order of std::string is the bytewise order of the store.
struct KeyValue {
  std::string key;
  std::string value;
  friend bool operator==(const KeyValue&, const KeyValue&) = default;
};

// A pair lent by a cursor: views into the engine's own storage, valid until the cursor's next
// step (or its release). Converting to KeyValue copies, for callers that keep the pair.
struct KeyValueView {
  std::string_view key;
  std::string_view value;

  KeyValue to_owned() const { return KeyValue{std::string(key), std::string(value)}; }
  operator KeyValue() const { return to_owned(); }  // NOLINT: implicit copy into an owned pair
  friend bool operator==(const KeyValueView&, const KeyValueView&) = default;
  friend bool operator==(const KeyValueView& a, const KeyValue& b) {
    return a.key == b.key && a.value == b.value;
  }
};

// One side of a key range.
struct Included {
  std::string key;
  friend bool operator==(const Included&, const Included&) = default;
};
struct Excluded {
  std::string key;
  friend bool operator==(const Excluded&, const Excluded&) = default;
};
struct Unbounded {
  friend bool operator==(const Unbounded&, const Unbounded&) = default;
};
using Bound = std::variant<Included, Excluded, Unbounded>;

// The key of a set bound, nullptr for Unbounded.
inline const std::string* bound_key(const Bound& bound) {
  if (const auto* in = std::get_if<Included>(&bound)) return &in->key;
  if (const auto* ex = std::get_if<Excluded>(&bound)) return &ex->key;
  return nullptr;
}

// True when `key` is admitted by `lower` used as a lower bound.
inline bool admits_as_lower(const Bound& lower, std::string_view key) {
  const std::string* k = bound_key(lower);
  if (k == nullptr) return true;
  return std::holds_alternative<Included>(lower) ? key >= *k : key > *k;
}

// True when `key` is admitted by `upper` used as an upper bound.
inline bool admits_as_upper(const Bound& upper, std::string_view key) {
  const std::string* k = bound_key(upper);
  if (k == nullptr) return true;
  return std::holds_alternative<Included>(upper) ? key <= *k : key < *k;
}

// True when both bounds are set and no key can lie between them: lower above upper, or lower
// equal to upper unless both are Included. Such a read gives nothing and no error.
inline bool bounds_empty(const Bound& lower, const Bound& upper) {
  const std::string* lo = bound_key(lower);
  const std::string* hi = bound_key(upper);
  if (lo == nullptr || hi == nullptr) return false;
  if (std::holds_alternative<Included>(lower) && std::holds_alternative<Included>(upper)) {
    return *lo > *hi;
  }
  return *lo >= *hi;
}

// One item of a scan: a lent pair, or an error that ends the scan.
using ScanItem = Result<KeyValueView>;

// A lazy, forward-only scan that lends its pairs. `next` gives the next item, or nullopt once the
// scan is over; after it has given an error it gives nullopt. The views of an item stay valid
// until the next call of `next` (or the cursor's release): copy what must outlive the step. An
// engine that fails before reading anything reports that as the first item. A cursor borrows its
// transaction: it must be finished or dropped before the transaction is released (or committed).
template <typename C>
concept StorageCursor = std::movable<C> && requires(C& cursor) {
  { cursor.next() } -> std::same_as<std::optional<ScanItem>>;
};

// Optional for a cursor: the next pairs at once, for a caller that reads many in a row.
//   next_pairs(out) -> fills the front of `out` with the next pairs and gives how many; 0 where
//                      `next` must take the next step: the end, an error, or pairs the cursor
//                      does not lend in runs. The views stay valid until the next call of
//                      next_pairs or next (or the cursor's release).
// Callers go through take_pairs, which falls back to `next`.
template <typename C>
concept StoragePairBatches = StorageCursor<C> && requires(C& cursor, std::span<KeyValueView> out) {
  { cursor.next_pairs(out) } -> std::same_as<size_t>;
};

// The next pairs of `cursor` in the front of `out` (not empty): a run where the cursor lends
// one, else the one pair `next` gives; how many, 0 at the end, or the error that ends the scan.
// Lent as the cursor lends them.
template <StorageCursor C>
Result<size_t> take_pairs(C& cursor, std::span<KeyValueView> out) {
  if constexpr (StoragePairBatches<C>) {
    if (const size_t n = cursor.next_pairs(out)) return n;
  }
  std::optional<ScanItem> item = cursor.next();
  if (!item) return size_t{0};
  if (!item->ok()) return std::move(*item).error();
  out[0] = **item;
  return size_t{1};
}

// Collects a scan into owned pairs, or gives its first error.
template <StorageCursor C>
Result<std::vector<KeyValue>> collect_scan(C cursor) {
  std::vector<KeyValue> out;
  while (std::optional<ScanItem> item = cursor.next()) {
    if (!item->ok()) return std::move(*item).error();
    out.push_back((*item)->to_owned());
  }
  return out;
}

// Base of a cursor type `Derived` (with `next`) that makes it usable in a range-for:
//   for (ScanItem& item : tx.scan(tree, lo, hi)) { if (!item.ok()) ...; }
template <typename Derived>
class CursorRange {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = ScanItem;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    explicit iterator(Derived* cursor) : cursor_(cursor) { ++*this; }

    ScanItem& operator*() const { return *current_; }
    ScanItem* operator->() const { return &*current_; }
    iterator& operator++() {
      current_ = cursor_->next();
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, std::default_sentinel_t) {
      return !it.current_.has_value();
    }

   private:
    Derived* cursor_ = nullptr;
    mutable std::optional<ScanItem> current_;
  };

  iterator begin() { return iterator(static_cast<Derived*>(this)); }
  std::default_sentinel_t end() { return {}; }
};

// A snapshot reader over named trees. `tree` names a tree; a tree never written reads as empty.
// Reads take any name; only writes need a name that lives as long as the process (see `intern`).
//   get(tree, key)             -> the value under key, nullopt when absent, or an error
//   scan(tree, lower, upper)   -> a lazy StorageCursor lending the pairs between the bounds,
//                                 ascending
//   range(tree, lower, upper)  -> the same pairs copied into a sequence, or the first error
template <typename T>
concept StorageReadTx = std::movable<T> &&
    requires(T& tx, std::string_view tree, std::string_view key, const Bound& bound) {
  { tx.get(tree, key) } -> std::same_as<Result<std::optional<std::string>>>;
  { tx.scan(tree, bound, bound) } -> StorageCursor;
  { tx.range(tree, bound, bound) } -> std::same_as<Result<std::vector<KeyValue>>>;
};

// The single write transaction: a reader over its snapshot overlaid with its own pending writes.
//   put(tree, key, value)  -> records the value; replaces an earlier pending put or del of the key
//   del(tree, key)         -> records a deletion (`delete` is a keyword); a missing key is no error
//   std::move(tx).commit() -> publishes every pending write at once
// Destroying it without commit discards the pending writes and frees the writer slot. `tree` of
// put and del must live as long as the process: a string literal or a name from `intern`.
template <typename T>
concept StorageWriteTx = StorageReadTx<T> &&
    requires(T& tx, std::string_view tree, std::string key, std::string value) {
  { tx.put(tree, std::move(key), std::move(value)) } -> std::same_as<void>;
  { tx.del(tree, std::move(key)) } -> std::same_as<void>;
  { std::move(tx).commit() } -> std::same_as<Status>;
};

// One version of one tree's contents. `store` names an engine instance (unique within the
// process), `version` grows with every commit that writes the tree. Two reads naming equal
// versions see equal contents, so what is decoded from one may serve the other.
struct TreeVersion {
  uint64_t store = 0;
  uint64_t version = 0;
  friend bool operator==(const TreeVersion&, const TreeVersion&) = default;
};

// A fresh engine-instance number for TreeVersion::store, shared by every engine kind so that two
// stores of the process never share one; never 0.
inline uint64_t new_store_number() {
  static std::atomic<uint64_t> made{0};
  return made.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Optional for an engine: a transaction that names the version of a tree its reads see.
//   tree_version(tree) -> that version, or nullopt when it has none to give (a write transaction
//                         with pending writes to the tree, an empty tree)
// Callers fall back to reading everything afresh when an engine does not offer it.
template <typename T>
concept StorageTreeVersions = StorageReadTx<T> && requires(const T& tx, std::string_view tree) {
  { tx.tree_version(tree) } -> std::same_as<std::optional<TreeVersion>>;
};

// Optional for an engine: the keys of a tree that commits wrote between two of its versions, so
// that what was derived from an earlier version is brought up to date by reading those alone.
//   changed_keys(tree, since) -> the keys of `tree` (ascending, distinct) written by the commits
//                               that took it from version `since` (of this engine instance) to
//                               the version this transaction reads; nullopt when the engine
//                               does not know them all any more, or the transaction has pending
//                               writes to the tree
template <typename T>
concept StorageChangedKeys =
    StorageTreeVersions<T> && requires(const T& tx, std::string_view tree, uint64_t since) {
  { tx.changed_keys(tree, since) } -> std::same_as<std::optional<std::vector<std::string>>>;
};

// Where a reader of a write transaction's own writes got to: the transaction (unique within the
// process, never 0) and how far its writes to the tree had been handed out (in the engine's own
// measure).
struct OwnWritesMark {
  uint64_t tx = 0;
  uint64_t writes = 0;
  friend bool operator==(const OwnWritesMark&, const OwnWritesMark&) = default;
};

// Keys a write transaction wrote to a tree (ascending, distinct), and the mark to ask from next.
struct OwnWrites {
  // Null only for `whole` when the engine no longer names every key (a large transaction).
  std::optional<std::vector<std::string>> keys;
  OwnWritesMark mark;
  bool whole = false;  // every key the transaction wrote to the tree, not those since a mark
};

// Optional for an engine: a write transaction's own writes to a tree on top of the version of it
// the transaction began from, so that what was derived from that version (or from an earlier one
// and the keys written since) serves the transaction once its own keys are read again.
//   base_tree_version(tree)         -> the version of `tree` the transaction began from (nullopt
//                                      as tree_version gives it for that version)
//   own_writes_since(tree, since)   -> the keys this transaction wrote to `tree` after `since`, a
//                                      mark an earlier call of this transaction gave; every key
//                                      it wrote there (`whole`; or none named, when the engine
//                                      no longer knows them all) for any other mark. A reader
//                                      that keeps what it derived from them reads only the new
//                                      ones.
template <typename T>
concept StorageOwnWrites =
    StorageReadTx<T> &&
    requires(const T& tx, std::string_view tree, OwnWritesMark mark) {
  { tx.base_tree_version(tree) } -> std::same_as<std::optional<TreeVersion>>;
  { tx.own_writes_since(tree, mark) } -> std::same_as<OwnWrites>;
};

// Optional for an engine: a reader of the state a write transaction began from, without its own
// writes, so that what is derived from that state is derived as any reader of it would.
//   base_reader() -> a read transaction of that state; it must not outlive the write transaction
template <typename T>
concept StorageBaseReader = requires(const T& tx) {
  { tx.base_reader() } -> StorageReadTx;
};

// Optional for an engine: the store's StoreCaches, which a transaction reaches so that what is
// derived from the store's contents is kept with the store and goes when it is closed.
//   store_caches() -> the store's caches, valid as long as the transaction; null when none
template <typename T>
concept StorageKeepsCaches = StorageReadTx<T> && requires(const T& tx) {
  { tx.store_caches() } -> std::same_as<StoreCaches*>;
};

// Optional for an engine: a point read that lends the stored value instead of copying it.
//   visit(tree, key, fn) -> calls fn(std::string_view value) once when the key is present (its
//                           latest value, pending writes first in a write transaction) and gives
//                           whether it was; an error leaves fn uncalled. The view is valid only
//                           during the call.
// Callers go through visit_point, which falls back to `get` for an engine without it.
template <typename T>
concept StoragePointVisit = StorageReadTx<T> &&
    requires(T& tx, std::string_view tree, std::string_view key, void (*fn)(std::string_view)) {
  { tx.visit(tree, key, fn) } -> std::same_as<Result<bool>>;
};

// The end of a point visit: fn(*value) when there is a value; whether there was.
template <typename Fn>
bool visit_found(std::optional<std::string_view> value, Fn&& fn) {
  if (!value) return false;
  std::forward<Fn>(fn)(*value);
  return true;
}

// tx.visit(tree, key, fn) where the engine lends its values, else `get` and fn over the copy.
template <StorageReadTx Tx, typename Fn>
Result<bool> visit_point(Tx& tx, std::string_view tree, std::string_view key, Fn&& fn) {
  if constexpr (StoragePointVisit<Tx>) {
    return tx.visit(tree, key, std::forward<Fn>(fn));
  } else {
    VUQ_ASSIGN_OR_RETURN(std::optional<std::string> value, tx.get(tree, key));
    if (!value) return false;
    return visit_found(std::string_view(*value), std::forward<Fn>(fn));
  }
}

// Optional for an engine: point reads of many keys of one tree at once, lending the values.
//   visit_many(tree, keys, fn) -> calls fn(i, value) for each present keys[i], in ascending i,
//                                 with the view visit would lend; an error ends the calls.
// An engine offers it where reading the keys together is faster than one after another.
// Callers go through visit_points, which falls back to visit_point for each key.
template <typename T>
concept StorageBatchVisit =
    StorageReadTx<T> && requires(T& tx, std::string_view tree,
                                 std::span<const std::string_view> keys,
                                 void (*fn)(size_t, std::string_view)) {
      { tx.visit_many(tree, keys, fn) } -> std::same_as<Status>;
    };

// tx.visit_many(tree, keys, fn) where the engine offers it, else visit_point key by key.
template <StorageReadTx Tx, typename Fn>
Status visit_points(Tx& tx, std::string_view tree, std::span<const std::string_view> keys,
                    Fn&& fn) {
  if constexpr (StorageBatchVisit<Tx>) {
    return tx.visit_many(tree, keys, std::forward<Fn>(fn));
  } else {
    for (size_t i = 0; i < keys.size(); ++i) {
      VUQ_TRY(visit_point(tx, tree, keys[i], [&](std::string_view value) { fn(i, value); }));
    }
    return ok_status();
  }
}

// Optional for an engine: a run of writes to one tree whose keys ascend strictly, taken at once.
//   put_run(tree, pairs) -> the same as put of each pair in turn
// An engine offers it where placing a sorted run costs less than one search per key. Callers go
// through put_sorted_run, which falls back to put pair by pair.
template <typename T>
concept StorageSortedRun =
    requires(T& tx, std::string_view tree, std::span<const KeyValueView> pairs) {
      { tx.put_run(tree, pairs) } -> std::same_as<void>;
    };

// tx.put_run(tree, pairs) where the engine offers it, else put of each pair in order.
template <typename Tx>
void put_sorted_run(Tx& tx, std::string_view tree, std::span<const KeyValueView> pairs) {
  if constexpr (StorageSortedRun<Tx>) {
    tx.put_run(tree, pairs);
  } else {
    for (const KeyValueView& pair : pairs) tx.put(tree, std::string(pair.key), std::string(pair.value));
  }
}

// Optional for an engine: a put whose key and value bytes the engine copies during the call.
//   put_view(tree, key, value) -> the same as put(tree, std::string(key), std::string(value))
// An engine offers it where it copies a put's bytes anyway, so that a caller writing many pairs
// can encode each into one buffer it reuses instead of handing over a fresh string per pair.
// Callers go through put_viewed, which falls back to put of owned copies.
template <typename T>
concept StorageViewPut =
    requires(T& tx, std::string_view tree, std::string_view key, std::string_view value) {
      { tx.put_view(tree, key, value) } -> std::same_as<void>;
    };

// tx.put_view(tree, key, value) where the engine offers it, else put of copies of the bytes.
template <typename Tx>
void put_viewed(Tx& tx, std::string_view tree, std::string_view key, std::string_view value) {
  if constexpr (StorageViewPut<Tx>) {
    tx.put_view(tree, key, value);
  } else {
    tx.put(tree, std::string(key), std::string(value));
  }
}

// Optional for an engine: a scan that walks its keys backwards.
//   scan_reverse(tree, lower, upper) -> a lazy StorageCursor lending the pairs between the bounds
//                                       in descending key order, views valid as for `scan`
// Callers go through scan_descending, which falls back to collecting `range` and handing the
// pairs out from the end for an engine without it.
template <typename T>
concept StorageReverseScan = StorageReadTx<T> &&
    requires(T& tx, std::string_view tree, const Bound& bound) {
  { tx.scan_reverse(tree, bound, bound) } -> StorageCursor;
};

// The fallback of scan_descending: a collected range handed out last pair first, or its error
// as the only item.
class CollectedReverseCursor : public CursorRange<CollectedReverseCursor> {
 public:
  explicit CollectedReverseCursor(Result<std::vector<KeyValue>> pairs) {
    if (pairs.ok()) {
      pairs_ = std::move(pairs).value();
      left_ = pairs_.size();
    } else {
      error_ = std::move(pairs).error();
    }
  }
  std::optional<ScanItem> next() {
    if (error_) {
      VuqError e = std::move(*error_);
      error_.reset();
      return std::optional<ScanItem>(std::in_place, std::move(e));
    }
    if (left_ == 0) return std::nullopt;
    const KeyValue& kv = pairs_[--left_];
    return std::optional<ScanItem>(std::in_place, KeyValueView{kv.key, kv.value});
  }

 private:
  std::vector<KeyValue> pairs_;
  size_t left_ = 0;
  std::optional<VuqError> error_;
};

// tx.scan_reverse(tree, lower, upper) where the engine offers it, else the collected fallback.
template <StorageReadTx Tx>
auto scan_descending(Tx& tx, std::string_view tree, const Bound& lower, const Bound& upper) {
  if constexpr (StorageReverseScan<Tx>) {
    return tx.scan_reverse(tree, lower, upper);
  } else {
    return CollectedReverseCursor(tx.range(tree, lower, upper));
  }
}

// An engine. begin_read gives a snapshot of the last commit; begin_write gives the one write
// transaction, waiting while another one lives.
template <typename B>
concept StorageBackend = requires(B& backend) {
  typename B::ReadTx;
  typename B::WriteTx;
  requires StorageReadTx<typename B::ReadTx>;
  requires StorageWriteTx<typename B::WriteTx>;
  { backend.begin_read() } -> std::same_as<Result<typename B::ReadTx>>;
  { backend.begin_write() } -> std::same_as<Result<typename B::WriteTx>>;
};

}  // namespace vuqra
