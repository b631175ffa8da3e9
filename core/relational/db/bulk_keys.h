// BulkKeys: the primary keys of a bulk write's rows in input order, held compactly. Integer keys,
// the usual kind, take eight bytes each instead of a whole value; the first key of another kind
// turns the list into values. A batch of 100k rows then holds 0.8 MB of keys rather than 5.6 MB
// of memory it would touch for the first time.
// Thread-safety: none; one list belongs to one bulk write.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/value.h"

namespace vuqra {

class BulkKeys {
 public:
  void reserve(size_t n) {
    if (values_.empty()) {
      ints_.reserve(n);
    } else {
      values_.reserve(n);
    }
  }

  void push_back(PropValue key) {
    if (values_.empty()) {
      if (const int64_t* id = key.as_int()) {
        ints_.push_back(*id);
        return;
      }
      values_.reserve(std::max(ints_.capacity(), ints_.size() + 1));
      for (int64_t id : ints_) values_.emplace_back(id);
      ints_ = {};
    }
    values_.push_back(std::move(key));
  }

  size_t size() const { return values_.empty() ? ints_.size() : values_.size(); }

  // The i-th key.
  PropValue at(size_t i) const { return values_.empty() ? PropValue(ints_[i]) : values_[i]; }
  // The i-th key, left unspecified in the list.
  PropValue take(size_t i) { return values_.empty() ? PropValue(ints_[i]) : std::move(values_[i]); }
  // The i-th key when it is an Int.
  std::optional<int64_t> int_at(size_t i) const {
    if (values_.empty()) return ints_[i];
    if (const int64_t* id = values_[i].as_int()) return *id;
    return std::nullopt;
  }

  void clear() {
    ints_.clear();
    values_.clear();
  }

  // Hands every key to `sink` (a KeySink) in order, the list left unspecified.
  template <typename Sink>
  void move_to(Sink& sink) {
    if (values_.empty()) {
      for (int64_t id : ints_) sink.push_back(PropValue(id));
    } else {
      for (PropValue& key : values_) sink.push_back(std::move(key));
    }
  }

 private:
  std::vector<int64_t> ints_;      // while every key is an Int
  std::vector<PropValue> values_;  // from the first key of another kind on: every key
};

}  // namespace vuqra
