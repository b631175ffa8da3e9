#include "storage-mem/write_buffer.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "storage-mem/key_head.h"

namespace vuqra {

uint32_t WriteBuffer::hash_of(std::string_view key) {
  return static_cast<uint32_t>(std::hash<std::string_view>{}(key));
}

void WriteBuffer::add(std::string key, std::optional<std::string> value) {
  if (ascending_ && !writes_.empty() && !(writes_.back().key < key)) ascending_ = false;
  writes_.push_back(Write{std::move(key), std::move(value)});
  if (!slots_.empty()) {
    if (2 * writes_.size() > slots_.size()) {
      build_index();
    } else {
      index(static_cast<uint32_t>(writes_.size() - 1));
    }
  }
}

void WriteBuffer::index(uint32_t i) {
  const std::string& key = writes_[i].key;
  const uint32_t hash = hash_of(key);
  const size_t mask = slots_.size() - 1;
  for (size_t s = hash & mask;; s = (s + 1) & mask) {
    Slot& slot = slots_[s];
    if (slot.write == 0 || (slot.hash == hash && writes_[slot.write - 1].key == key)) {
      slot = Slot{i + 1, hash};
      return;
    }
  }
}

void WriteBuffer::build_index() {
  size_t capacity = 16;
  while (capacity < 4 * writes_.size()) capacity *= 2;
  slots_.assign(capacity, Slot{});
  for (size_t i = 0; i < writes_.size(); ++i) index(static_cast<uint32_t>(i));
}

const std::optional<std::string>* WriteBuffer::find(std::string_view key) {
  if (writes_.empty()) return nullptr;
  if (ascending_) {
    // The writes are sorted and distinct: a key above the last, what a load in key order asks
    // for, costs one comparison, any other a binary search, and no index is built or kept up.
    if (writes_.back().key < key) return nullptr;
    auto it = std::lower_bound(writes_.begin(), writes_.end(), key,
                               [](const Write& w, std::string_view k) { return w.key < k; });
    return it->key == key ? &it->value : nullptr;
  }
  if (slots_.empty()) build_index();
  const uint32_t hash = hash_of(key);
  const size_t mask = slots_.size() - 1;
  for (size_t s = hash & mask;; s = (s + 1) & mask) {
    const Slot& slot = slots_[s];
    if (slot.write == 0) return nullptr;
    if (slot.hash == hash && writes_[slot.write - 1].key == key) {
      return &writes_[slot.write - 1].value;
    }
  }
}

std::vector<BTreeWrite> WriteBuffer::sorted() const {
  auto view = [](const Write& w) {
    return BTreeWrite{w.key, w.value ? std::optional<std::string_view>(*w.value) : std::nullopt};
  };
  std::vector<BTreeWrite> out;
  out.reserve(writes_.size());
  if (ascending_) {
    for (const Write& w : writes_) out.push_back(view(w));
    return out;
  }
  // Ordered by key, then by the order the writes were made, so the last of a run is the one
  // that stands.
  struct Item {
    uint64_t head;
    uint32_t write;
  };
  std::vector<Item> items;
  items.reserve(writes_.size());
  for (size_t i = 0; i < writes_.size(); ++i) {
    items.push_back(Item{key_head(writes_[i].key), static_cast<uint32_t>(i)});
  }
  std::sort(items.begin(), items.end(), [this](const Item& a, const Item& b) {
    const int order =
        compare_with_heads(writes_[a.write].key, a.head, writes_[b.write].key, b.head);
    return order != 0 ? order < 0 : a.write < b.write;
  });
  for (size_t i = 0; i < items.size(); ++i) {
    const Write& w = writes_[items[i].write];
    if (i + 1 < items.size() && writes_[items[i + 1].write].key == w.key) continue;
    out.push_back(view(w));
  }
  return out;
}

void WriteBuffer::clear() {
  writes_.clear();
  slots_.clear();
  ascending_ = true;
}

}  // namespace vuqra
