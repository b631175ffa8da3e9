// FfiMap<V>: the boundary's map of text keys, unordered as the boundary defines it; keys are
// unique. Keys and values sit in two parallel vectors: a vector may hold a type that is still
// incomplete, which the recursive FfiPropValue needs (a map or pair element type may not).
// Thread-safety: a value type.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vuqra::ffi {

template <typename V>
class FfiMap {
 public:
  FfiMap() = default;

  // Builds a map from keys and values in arrival order (keys[i] goes with values[i]); a key met
  // again replaces the earlier value.
  static FfiMap from_entries(std::vector<std::string> keys, std::vector<V> values) {
    FfiMap out = from_unique_entries(std::move(keys), std::move(values));
    if (out.keys_.size() < 2) return out;
    if (out.keys_.size() <= kLinearDedupLimit) {
      out.dedup_linear();
      return out;
    }
    // Views into keys_, which is not reallocated below: a key only moves to a lower index after
    // its view has been replaced.
    std::unordered_map<std::string_view, size_t> index;
    index.reserve(out.keys_.size());
    size_t kept = 0;
    for (size_t i = 0; i < out.keys_.size(); ++i) {
      auto found = index.find(out.keys_[i]);
      if (found != index.end()) {
        out.values_[found->second] = std::move(out.values_[i]);
        continue;
      }
      if (kept != i) {
        out.keys_[kept] = std::move(out.keys_[i]);
        out.values_[kept] = std::move(out.values_[i]);
      }
      index.emplace(out.keys_[kept], kept);
      ++kept;
    }
    out.keys_.resize(kept);
    out.values_.resize(kept);
    return out;
  }

  // The same from keys known to be unique (the keys of a core map): nothing is checked.
  static FfiMap from_unique_entries(std::vector<std::string> keys, std::vector<V> values) {
    FfiMap out;
    out.keys_ = std::move(keys);
    out.values_ = std::move(values);
    out.values_.resize(out.keys_.size());
    return out;
  }

  // Adds a pair or replaces the value of its key.
  void insert_or_assign(std::string key, V value) {
    auto it = std::find(keys_.begin(), keys_.end(), key);
    if (it != keys_.end()) {
      values_[static_cast<size_t>(it - keys_.begin())] = std::move(value);
      return;
    }
    keys_.push_back(std::move(key));
    values_.push_back(std::move(value));
  }

  // The value of `key`, or nullptr.
  const V* find(std::string_view key) const {
    auto it = std::find(keys_.begin(), keys_.end(), key);
    return it == keys_.end() ? nullptr : &values_[static_cast<size_t>(it - keys_.begin())];
  }

  size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }

  // Iteration yields pairs of references: for (auto [key, value] : map).
  template <typename Map, typename Value>
  class Iterator {
   public:
    Iterator(Map* map, size_t i) : map_(map), i_(i) {}
    std::pair<const std::string&, Value&> operator*() const {
      return {map_->keys_[i_], map_->values_[i_]};
    }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return i_ == other.i_; }

   private:
    Map* map_;
    size_t i_;
  };
  auto begin() { return Iterator<FfiMap, V>(this, 0); }
  auto end() { return Iterator<FfiMap, V>(this, size()); }
  auto begin() const { return Iterator<const FfiMap, const V>(this, 0); }
  auto end() const { return Iterator<const FfiMap, const V>(this, size()); }

  // Equal when both hold the same keys with equal values, in whatever order (quadratic: meant for
  // tests and small maps).
  friend bool operator==(const FfiMap& a, const FfiMap& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      const V* other = b.find(a.keys_[i]);
      if (other == nullptr || !(*other == a.values_[i])) return false;
    }
    return true;
  }

 private:
  // Up to this many pairs, duplicates are found by comparing keys pairwise, which beats building
  // a hash index for the small maps that are the rule.
  static constexpr size_t kLinearDedupLimit = 16;

  void dedup_linear() {
    size_t kept = 0;
    for (size_t i = 0; i < keys_.size(); ++i) {
      size_t j = 0;
      while (j < kept && keys_[j] != keys_[i]) ++j;
      if (j < kept) {
        values_[j] = std::move(values_[i]);
        continue;
      }
      if (kept != i) {
        keys_[kept] = std::move(keys_[i]);
        values_[kept] = std::move(values_[i]);
      }
      ++kept;
    }
    keys_.resize(kept);
    values_.resize(kept);
  }

  std::vector<std::string> keys_;
  std::vector<V> values_;
};

}  // namespace vuqra::ffi
