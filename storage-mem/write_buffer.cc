#include "storage-mem/write_buffer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <utility>

#include "storage-mem/key_head.h"

namespace vuqra {

uint32_t WriteBuffer::hash_of(std::string_view key) {
  return static_cast<uint32_t>(std::hash<std::string_view>{}(key));
}

namespace {
// Large enough that a block is taken rarely per write, small enough to be noise beside a batch.
constexpr size_t kBlockBytes = size_t{64} << 10;

// Below this many writes a group of equal heads is ordered by whole keys: another pass over
// heads would cost more than the key reads it saves.
constexpr size_t kHeadPassAtLeast = 16;

// Orders `items` by their writes' keys (key_of(item.write)), then by write, where the keys agree
// in their first `offset` bytes and each item's head holds its key's next 8 bytes. Heads order
// keys as their bytes do, so a pass sorts numbers without reading a key, and only a group of
// equal heads goes on to its keys' next 8 bytes: the keys of an index (a value, then a primary
// key) share most of their first 8 bytes, and comparing them whole meant a cache miss per probe.
// A small group, or one holding a key that ends within its head, is ordered by whole keys.
template <typename Item, typename KeyOf>
void order_by_heads(std::span<Item> items, size_t offset, const KeyOf& key_of) {
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return a.head != b.head ? a.head < b.head : a.write < b.write;
  });
  for (size_t first = 0; first < items.size();) {
    size_t last = first + 1;
    bool ends = key_of(items[first].write).size() <= offset + kKeyHeadBytes;
    while (last < items.size() && items[last].head == items[first].head) {
      ends = ends || key_of(items[last].write).size() <= offset + kKeyHeadBytes;
      ++last;
    }
    const std::span<Item> group = items.subspan(first, last - first);
    first = last;
    if (group.size() < 2) continue;
    if (ends || group.size() < kHeadPassAtLeast) {
      std::sort(group.begin(), group.end(), [&](const Item& a, const Item& b) {
        const int order =
            compare_bytes(key_of(a.write).substr(offset), key_of(b.write).substr(offset));
        return order != 0 ? order < 0 : a.write < b.write;
      });
      continue;
    }
    for (Item& item : group) {
      item.head = key_head(key_of(item.write).substr(offset + kKeyHeadBytes));
    }
    order_by_heads(group, offset + kKeyHeadBytes, key_of);
  }
}
}  // namespace

char* WriteBuffer::room(size_t bytes) {
  while (block_ < blocks_.size() && used_ + bytes > blocks_[block_].size()) {
    ++block_;
    used_ = 0;
  }
  if (block_ == blocks_.size()) {
    const size_t size = std::max(bytes, kBlockBytes);
    blocks_.emplace_back(size);
    used_ = 0;
  }
  char* at = blocks_[block_].data() + used_;
  used_ += bytes;
  return at;
}

void WriteBuffer::add(std::string_view key, std::optional<std::string_view> value) {
  if (ascending_ && !writes_.empty() && !(writes_.back().key() < key)) ascending_ = false;
  const size_t value_bytes = value ? value->size() : 0;
  char* at = room(key.size() + value_bytes);
  if (!key.empty()) std::memcpy(at, key.data(), key.size());
  if (value_bytes > 0) std::memcpy(at + key.size(), value->data(), value_bytes);
  writes_.push_back(Write{at, static_cast<uint32_t>(key.size()),
                          static_cast<uint32_t>(value_bytes), !value.has_value()});
  if (!slots_.empty()) {
    if (2 * writes_.size() > slots_.size()) {
      build_index();
    } else {
      index(static_cast<uint32_t>(writes_.size() - 1));
    }
  }
}

void WriteBuffer::index(uint32_t i) {
  const std::string_view key = writes_[i].key();
  const uint32_t hash = hash_of(key);
  const size_t mask = slots_.size() - 1;
  for (size_t s = hash & mask;; s = (s + 1) & mask) {
    Slot& slot = slots_[s];
    if (slot.write == 0 || (slot.hash == hash && writes_[slot.write - 1].key() == key)) {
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

std::optional<std::optional<std::string_view>> WriteBuffer::find(std::string_view key) {
  if (writes_.empty()) return std::nullopt;
  if (ascending_) {
    // The writes are sorted and distinct: a key above the last, what a load in key order asks
    // for, costs one comparison, any other a binary search, and no index is built or kept up.
    if (writes_.back().key() < key) return std::nullopt;
    auto it = std::lower_bound(writes_.begin(), writes_.end(), key,
                               [](const Write& w, std::string_view k) { return w.key() < k; });
    if (it->key() != key) return std::nullopt;
    return it->value();
  }
  if (slots_.empty()) build_index();
  const uint32_t hash = hash_of(key);
  const size_t mask = slots_.size() - 1;
  for (size_t s = hash & mask;; s = (s + 1) & mask) {
    const Slot& slot = slots_[s];
    if (slot.write == 0) return std::nullopt;
    if (slot.hash == hash && writes_[slot.write - 1].key() == key) {
      return writes_[slot.write - 1].value();
    }
  }
}

const std::vector<BTreeWrite>& WriteBuffer::sorted() const {
  std::vector<BTreeWrite>& out = sorted_;
  out.clear();
  out.reserve(writes_.size());
  if (ascending_) {
    for (const Write& w : writes_) out.push_back(w.view());
    return out;
  }
  order_writes();
  for (size_t i = 0; i < order_.size(); ++i) {
    if (!superseded(i)) out.push_back(writes_[order_[i].write].view());
  }
  return out;
}

void WriteBuffer::order_writes() const {
  // Ordered by key, then by the order the writes were made, so the last of a run is the one
  // that stands.
  auto& items = order_;
  items.clear();
  items.reserve(writes_.size());
  for (size_t i = 0; i < writes_.size(); ++i) {
    items.push_back(Order{key_head(writes_[i].key()), static_cast<uint32_t>(i)});
  }
  order_by_heads(std::span<Order>(items), 0,
                 [this](uint32_t write) { return writes_[write].key(); });
}

void WriteBuffer::clear() {
  writes_.clear();
  slots_.clear();
  ascending_ = true;
  block_ = 0;
  used_ = 0;
}

}  // namespace vuqra
