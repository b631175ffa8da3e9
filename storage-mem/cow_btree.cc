#include "storage-mem/cow_btree.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "storage-mem/key_head.h"
#include "storage-mem/node_memory.h"

namespace vuqra {
namespace {

// Asks for every cache line of `bytes` bytes at `p` at once, for a search about to probe several
// of them: the lines then arrive together instead of one miss after another.
void prefetch_lines(const void* p, size_t bytes) {
  constexpr size_t kCacheLine = 64;
  const char* first = static_cast<const char*>(p);
  for (size_t offset = 0; offset < bytes; offset += kCacheLine) __builtin_prefetch(first + offset);
}

// Every line that [p, p + bytes) touches, also when p is not at a line's start.
void prefetch_span(const char* p, size_t bytes) {
  constexpr uintptr_t kCacheLine = 64;
  const uintptr_t end = reinterpret_cast<uintptr_t>(p) + bytes;
  for (uintptr_t line = reinterpret_cast<uintptr_t>(p) & ~(kCacheLine - 1); line < end;
       line += kCacheLine) {
    __builtin_prefetch(reinterpret_cast<const void*>(line));
  }
}

// The pairs of a leaf, or the separators of an inner node (keys with empty values), in key
// order. A pair whose key and value together fit in kInlineMax
// bytes lives in `arena_`, key then value; a larger pair lives out of line in a shared,
// immutable record, so that copying the block copies a reference instead of the bytes. Replaced
// and erased inline bytes stay in the arena as garbage until the block is compacted, which
// happens on every copy and whenever garbage outweighs live bytes.
// The keys of a block share their first `skip_` (at most 8) bytes, `prefix_`, and each slot's
// head is taken after them: neighbouring keys (dense ids, entries of one indexed value) agree in
// their first 8 bytes, and a search among them would otherwise read the key bytes of every probe.
class PackedPairs {
 public:
  static constexpr size_t kInlineMax = 256;

  size_t size() const { return slots_.size(); }

  std::string_view key(size_t i) const {
    const Slot& s = slots_[i];
    if (s.key_len == kOutOfLine) return bigs_[s.off]->key;
    return {arena_.data() + s.off, s.key_len};
  }

  std::string_view value(size_t i) const {
    const Slot& s = slots_[i];
    if (s.key_len == kOutOfLine) return bigs_[s.off]->value;
    return {arena_.data() + s.off + s.key_len, s.val_len};
  }

  // The first index whose key is not below `key`.
  size_t lower_bound(std::string_view key) const {
    size_t edge = 0;
    if (outside_prefix(key, edge)) return edge;
    key.remove_prefix(skip_);
    const uint64_t head = key_head(key);
    size_t lo = 0;
    size_t hi = slots_.size();
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      if (compare(mid, key, head) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  // Whether the key at `i` (any index up to size()) is `key`; the key bytes are read only when
  // the head and length cannot tell.
  bool holds_at(size_t i, std::string_view key) const {
    if (i >= size() || key.size() < skip_ || (key_head(key) & prefix_mask(skip_)) != prefix_) {
      return false;
    }
    key.remove_prefix(skip_);
    return compare(i, key, key_head(key)) == 0;
  }

  // Asks for the slots' lines before a search probes them.
  void prefetch_slots() const { prefetch_lines(slots_.data(), slots_.size() * sizeof(Slot)); }

  // Asks for the record of the out-of-line pair a search for `key` would meet first, found by
  // the slots' heads alone: a batch of searches then waits for those records together.
  void prefetch_big_near(std::string_view key) const {
    size_t edge = 0;
    if (bigs_.empty() || outside_prefix(key, edge)) return;
    key.remove_prefix(skip_);
    const uint64_t head = key_head(key);
    size_t lo = 0;
    size_t hi = slots_.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (slots_[mid].head < head) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo == slots_.size() || slots_[lo].key_len != kOutOfLine) return;
    prefetch_span(reinterpret_cast<const char*>(bigs_[slots_[lo].off].get()), sizeof(Big));
  }

  // Asks for the lines of the inline pair at `i` (none for a pair kept out of line), so that a
  // walk finds them in cache when it gets there.
  void prefetch_pair(size_t i) const {
    const Slot& s = slots_[i];
    if (s.key_len == kOutOfLine) return;
    prefetch_span(arena_.data() + s.off, size_t{s.key_len} + s.val_len);
  }

  // The first index whose key is above `key`.
  size_t upper_bound(std::string_view key) const {
    size_t edge = 0;
    if (outside_prefix(key, edge)) return edge;
    key.remove_prefix(skip_);
    const uint64_t head = key_head(key);
    size_t lo = 0;
    size_t hi = slots_.size();
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      if (compare(mid, key, head) > 0) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  }

  // Replaces the key at `i` (a separator), keeping its empty value.
  void set_key(size_t i, std::string_view key) {
    admit(key);
    release(slots_[i]);
    slots_[i] = store(key, {});
    compact_if_wasteful();
  }

  // A copy without garbage: the bytes as they are when there is none.
  PackedPairs copy() const { return copy_with_room(0, 0); }

  // As copy, with room for `pairs` more pairs and `bytes` more inline bytes.
  PackedPairs copy_with_room(size_t pairs, size_t bytes) const {
    PackedPairs out;
    if (dead_bytes_ != 0 || dead_bigs_ != 0) {
      out.reserve(size() + pairs, live_bytes() + bytes);
      out.append(*this, 0, size());
      return out;
    }
    // Two block copies instead of one per pair.
    out.reserve(size() + pairs, arena_.size() + bytes);
    out.arena_.append(arena_);
    out.slots_.assign(slots_.begin(), slots_.end());
    out.bigs_ = bigs_;
    out.prefix_ = prefix_;
    out.skip_ = skip_;
    return out;
  }

  // Room for `pairs` more pairs and `bytes` more inline bytes.
  void reserve(size_t pairs, size_t bytes) {
    slots_.reserve(slots_.size() + pairs);
    arena_.reserve(arena_.size() + bytes);
  }

  // The inline bytes of the live pairs.
  size_t live_bytes() const { return arena_.size() - dead_bytes_; }

  void push_back(std::string_view key, std::string_view value) {
    admit(key);
    slots_.push_back(store(key, value));
  }

  void insert(size_t i, std::string_view key, std::string_view value) {
    admit(key);
    Slot slot = store(key, value);
    slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(i), slot);
  }

  void set_value(size_t i, std::string_view value) {
    Slot& s = slots_[i];
    if (s.key_len != kOutOfLine && value.size() <= s.val_len) {
      // Shrinking or same size: overwrite in place.
      std::memcpy(arena_.data() + s.off + s.key_len, value.data(), value.size());
      dead_bytes_ += s.val_len - value.size();
      s.val_len = static_cast<uint16_t>(value.size());
      return;
    }
    if (s.key_len == kOutOfLine) {
      std::shared_ptr<const Big> old = bigs_[s.off];
      release(s);
      s = store(old->key, value);
    } else {
      std::string key(arena_.data() + s.off, s.key_len);  // the arena may move below
      release(s);
      s = store(key, value);
    }
    compact_if_wasteful();
  }

  // Removes the last pair; its inline bytes are given back when they end the arena.
  void pop_back() {
    const Slot& s = slots_.back();
    if (s.key_len != kOutOfLine && s.off + s.key_len + s.val_len == arena_.size()) {
      arena_.resize(s.off);
      slots_.pop_back();
      return;
    }
    erase(size() - 1);
  }

  void erase(size_t i) {
    release(slots_[i]);
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(i));
    compact_if_wasteful();
  }

  // Appends the pairs [from, to) of `other` (which is not this block).
  void append(const PackedPairs& other, size_t from, size_t to) {
    if (from == to) return;
    if (slots_.empty()) {
      // An empty block takes the prefix of the keys it receives, and their heads with it.
      skip_ = other.skip_;
      prefix_ = other.prefix_;
    } else {
      // Keys between two ordered keys share the prefix those two share.
      narrow_prefix(other.key(from));
      narrow_prefix(other.key(to - 1));
    }
    const bool same_heads = skip_ == other.skip_;
    slots_.reserve(slots_.size() + (to - from));
    for (size_t i = from; i < to; ++i) {
      const Slot& s = other.slots_[i];
      const uint64_t head = same_heads ? s.head : head_of(other.key(i));
      if (s.key_len == kOutOfLine) {
        slots_.push_back(Slot{head, static_cast<uint32_t>(bigs_.size()), kOutOfLine, 0});
        bigs_.push_back(other.bigs_[s.off]);
      } else {
        slots_.push_back(Slot{head, static_cast<uint32_t>(arena_.size()), s.key_len, s.val_len});
        arena_.append(other.arena_.data() + s.off, s.key_len + s.val_len);
      }
    }
  }

  // A compact block of the pairs [from, to).
  PackedPairs slice(size_t from, size_t to) const {
    PackedPairs out;
    size_t bytes = 0;
    for (size_t i = from; i < to; ++i) {
      if (slots_[i].key_len != kOutOfLine) bytes += slots_[i].key_len + slots_[i].val_len;
    }
    out.arena_.reserve(bytes);
    out.append(*this, from, to);
    return out;
  }

  // Takes the longest prefix (up to 8 bytes) the keys share, and every head again after it: for a
  // block filled key by key, which starts without one.
  void tighten_prefix() {
    if (slots_.empty()) return;
    const std::string_view first = key(0);
    const std::string_view last = key(size() - 1);
    const uint64_t differ = key_head(first) ^ key_head(last);
    size_t shared = differ == 0 ? kKeyHeadBytes : static_cast<size_t>(__builtin_clzll(differ)) / 8;
    shared = std::min({shared, first.size(), last.size()});
    if (shared == skip_) return;
    skip_ = static_cast<uint32_t>(shared);
    prefix_ = key_head(first) & prefix_mask(skip_);
    for (size_t i = 0; i < slots_.size(); ++i) slots_[i].head = head_of(key(i));
  }

  // Whether the shared prefix and every head agree with the keys. For the invariant check.
  std::optional<std::string> check_heads() const {
    for (size_t i = 0; i < size(); ++i) {
      const std::string_view k = key(i);
      if (k.size() < skip_ || (key_head(k) & prefix_mask(skip_)) != prefix_) {
        return fmt::format("key {} outside its block's shared prefix", i);
      }
      if (slots_[i].head != head_of(k)) return fmt::format("head of key {} out of step", i);
    }
    return std::nullopt;
  }

 private:
  static constexpr uint16_t kOutOfLine = 0xFFFF;  // key_len of a pair kept out of line

  struct Slot {
    uint64_t head;     // head_of the key
    uint32_t off;      // arena offset of an inline pair, index into bigs_ otherwise
    uint16_t key_len;  // kOutOfLine for a pair kept out of line
    uint16_t val_len;
  };
  struct Big {
    std::string key;
    std::string value;
  };

  Slot store(std::string_view key, std::string_view value) {
    if (key.size() + value.size() <= kInlineMax) {
      Slot s{head_of(key), static_cast<uint32_t>(arena_.size()), static_cast<uint16_t>(key.size()),
             static_cast<uint16_t>(value.size())};
      arena_.append(key);
      arena_.append(value);
      return s;
    }
    Slot s{head_of(key), static_cast<uint32_t>(bigs_.size()), kOutOfLine, 0};
    bigs_.push_back(std::make_shared<const Big>(Big{std::string(key), std::string(value)}));
    return s;
  }

  // Orders the key at `i` against a key whose bytes after the shared prefix are `rest`, with
  // head `head`: negative, zero or positive.
  // Unequal heads decide without the key bytes: a probe of an out-of-line pair then reads
  // nothing beyond its slot.
  int compare(size_t i, std::string_view rest, uint64_t head) const {
    const uint64_t at = slots_[i].head;
    if (at != head) return at < head ? -1 : 1;
    return compare_with_heads(key(i).substr(skip_), at, rest, head);
  }

  // The head of a key of this block: its 8 bytes after the shared prefix.
  uint64_t head_of(std::string_view key) const { return key_head(key.substr(skip_)); }

  // The first `skip` bytes of a head.
  static uint64_t prefix_mask(size_t skip) {
    return skip == 0 ? 0 : ~uint64_t{0} << (8 * (kKeyHeadBytes - skip));
  }

  // Whether `key` lacks the shared prefix, and so lies below or above every key of the block;
  // then `edge` is its place, 0 or size().
  bool outside_prefix(std::string_view key, size_t& edge) const {
    const uint64_t masked = key_head(key) & prefix_mask(skip_);
    if (masked == prefix_ && key.size() >= skip_) return false;
    // Equal masked bytes from a shorter key: it is a proper prefix of every key.
    edge = masked > prefix_ ? size() : 0;
    return true;
  }

  // Shortens the shared prefix to one that `key`, about to join, shares too, and takes every
  // head again after it. An empty block starts without one: a block filled key by key would
  // otherwise take its heads again at every shortening; it takes its prefix in tighten_prefix.
  void admit(std::string_view key) {
    if (slots_.empty()) {
      skip_ = 0;
      prefix_ = 0;
    } else {
      narrow_prefix(key);
    }
  }

  void narrow_prefix(std::string_view key) {
    const uint64_t differ = (key_head(key) ^ prefix_) & prefix_mask(skip_);
    size_t shared = differ == 0 ? skip_ : static_cast<size_t>(__builtin_clzll(differ)) / 8;
    shared = std::min(shared, key.size());
    if (shared == skip_) return;
    skip_ = static_cast<uint32_t>(shared);
    prefix_ &= prefix_mask(skip_);
    for (size_t i = 0; i < slots_.size(); ++i) slots_[i].head = head_of(this->key(i));
  }

  void release(const Slot& s) {
    if (s.key_len == kOutOfLine) {
      bigs_[s.off].reset();
      ++dead_bigs_;
    } else {
      dead_bytes_ += s.key_len + s.val_len;
    }
  }

  void compact_if_wasteful() {
    bool arena_waste = dead_bytes_ > 2 * kInlineMax && dead_bytes_ * 2 > arena_.size();
    bool big_waste = dead_bigs_ > 4 && dead_bigs_ * 2 > bigs_.size();
    if (arena_waste || big_waste) *this = slice(0, size());
  }

  // Node memory (see node_memory.h): a tree's leaves are most of the fresh memory a bulk load
  // touches.
  std::basic_string<char, std::char_traits<char>, NodeAllocator<char>> arena_;
  std::vector<Slot, NodeAllocator<Slot>> slots_;
  std::vector<std::shared_ptr<const Big>> bigs_;
  uint64_t prefix_ = 0;  // the first skip_ bytes every key starts with, as a head
  uint32_t skip_ = 0;
  uint32_t dead_bigs_ = 0;
  size_t dead_bytes_ = 0;
};

template <typename T, typename A>
void erase_at(std::vector<T, A>& v, size_t i) {
  v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
}

template <typename T, typename A>
void insert_at(std::vector<T, A>& v, size_t i, T item) {
  v.insert(v.begin() + static_cast<std::ptrdiff_t>(i), std::move(item));
}

// Moves v[from..] out of `v` into a new vector.
template <typename T, typename A>
std::vector<T, A> split_tail(std::vector<T, A>& v, size_t from) {
  std::vector<T, A> tail(std::make_move_iterator(v.begin() + static_cast<std::ptrdiff_t>(from)),
                      std::make_move_iterator(v.end()));
  v.resize(from);
  return tail;
}

// The separators of an inner node, shared by the node and its copies until one of them changes
// them: a path copy changes one child reference and seldom a separator, so it copies no bytes.
// The block carries its own count, read with acquire ordering before a change in place, so the
// reads of a node another thread has just let go of come before the change.
class SharedPairs {
 public:
  SharedPairs() = default;
  SharedPairs(const SharedPairs& other) : block_(other.block_) { retain(); }
  SharedPairs(SharedPairs&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SharedPairs& operator=(const SharedPairs& other) {
    SharedPairs(other).swap(*this);
    return *this;
  }
  SharedPairs& operator=(SharedPairs&& other) noexcept {
    SharedPairs(std::move(other)).swap(*this);
    return *this;
  }
  ~SharedPairs() { release(); }

  size_t size() const { return block_ ? block_->pairs.size() : 0; }
  std::string_view key(size_t i) const { return block_->pairs.key(i); }
  const PackedPairs& pairs() const { return block_ ? block_->pairs : empty(); }
  PackedPairs copy() const { return pairs().copy(); }
  PackedPairs slice(size_t from, size_t to) const { return pairs().slice(from, to); }

  SharedPairs& operator=(PackedPairs pairs) {
    SharedPairs(fresh(std::move(pairs))).swap(*this);
    return *this;
  }
  void insert(size_t i, std::string_view key, std::string_view value) {
    own().insert(i, key, value);
  }
  void erase(size_t i) { own().erase(i); }
  void set_key(size_t i, std::string_view key) { own().set_key(i, key); }
  void append(const SharedPairs& other, size_t from, size_t to) {
    own().append(other.pairs(), from, to);
  }

 private:
  struct Block {
    std::atomic<size_t> refs{1};
    PackedPairs pairs;
  };
  explicit SharedPairs(Block* fresh_block) : block_(fresh_block) {}

  static Block* fresh(PackedPairs pairs) {
    auto block = std::make_unique<Block>();
    block->pairs = std::move(pairs);
    return block.release();  // its one reference is taken over by a SharedPairs
  }
  static const PackedPairs& empty() {
    static const PackedPairs none;
    return none;
  }
  void swap(SharedPairs& other) noexcept { std::swap(block_, other.block_); }
  void retain() {
    if (block_ != nullptr) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() {
    if (block_ != nullptr && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      const std::unique_ptr<Block> last(block_);
    }
    block_ = nullptr;
  }
  // The block, copied first when another node shares it. The keys handed in must not point
  // into this node's block (they never do: they come from other nodes or owned strings).
  PackedPairs& own() {
    if (block_ == nullptr) {
      block_ = fresh(PackedPairs());
    } else if (block_->refs.load(std::memory_order_acquire) > 1) {
      *this = block_->pairs.copy();
    }
    return block_->pairs;
  }

  Block* block_ = nullptr;
};

size_t min_leaf(const BTreeShape& shape) { return std::max<size_t>(1, shape.max_leaf_entries / 4); }
size_t min_inner(const BTreeShape& shape) {
  return std::max<size_t>(2, shape.max_inner_children / 4);
}

// A child of an inner node beside the summary of the separator before it (unused for the first
// child), so that a descent reads the summaries and the chosen child from one block and reaches
// the separators' bytes only when two summaries tie.
struct Child {
  CowBTree::NodePtr node;
  KeySummary sep;

  CowBTree::Node* get() const { return node.get(); }
  CowBTree::Node* operator->() const { return node.get(); }
  CowBTree::Node& operator*() const { return *node; }
};
using Children = std::vector<Child, NodeAllocator<Child>>;

}  // namespace

struct CowBTree::Node {
  // References held by parents, tree versions and cursors. Every node starts with one.
  std::atomic<uint32_t> refs{1};
  bool leaf = true;
  uint64_t epoch = 0;  // the edit epoch that made it; only that epoch may change it
  // Inner: the children with their separators' summaries, kept in step with `seps` by
  // sync_summaries after every change of the separators or of the children's order.
  Children children;
  SharedPairs seps;     // inner: children.size() - 1 separators
  PackedPairs entries;  // leaf

  size_t count() const { return leaf ? entries.size() : children.size(); }

  // Nodes live in node memory beside their pairs.
  static void* operator new(size_t bytes) { return allocate_node_block(bytes); }
  static void operator delete(void* node, size_t bytes) noexcept { free_node_block(node, bytes); }

  // The child of an inner node whose range holds `key` (whose summary is `summary`): child i
  // holds [sep i-1, sep i).
  size_t child_index(std::string_view key, const KeySummary& summary) const {
    size_t lo = 1;  // the first child whose separator may be above the key
    size_t hi = children.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      int order = order_by_summaries(children[mid].sep, summary);
      if (order == KeySummary::kUndecided) {
        order = compare_bytes(seps.key(mid - 1).substr(KeySummary::kBytes),
                              key.substr(KeySummary::kBytes));
      }
      if (order > 0) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo - 1;
  }
  size_t child_index(std::string_view key) const { return child_index(key, KeySummary::of(key)); }

  void prefetch_children() const {
    prefetch_lines(children.data(), children.size() * sizeof(Child));
  }

  // Sets every child's separator summary from the separators.
  void sync_summaries() {
    for (size_t i = 1; i < children.size(); ++i) children[i].sep = KeySummary::of(seps.key(i - 1));
  }
};

void CowBTree::NodePtr::retain(Node* node) { node->refs.fetch_add(1, std::memory_order_relaxed); }

void CowBTree::NodePtr::release(Node* node) {
  if (node->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    const std::unique_ptr<Node> last(node);  // frees it, dropping its children's references
  }
}

bool CowBTree::NodePtr::sole() const {
  // Acquire: whoever dropped the other references finished reading the node before.
  return node_->refs.load(std::memory_order_acquire) == 1;
}

namespace {

using Node = CowBTree::Node;
using NodePtr = CowBTree::NodePtr;

NodePtr new_node(uint64_t epoch, bool leaf) {
  auto node = std::make_unique<Node>();
  node->epoch = epoch;
  node->leaf = leaf;
  return NodePtr(node.release());
}

// Whether the node in `slot` may be changed in place by `edit`: this edit made it, or the edit
// is in place and the slot's holder, itself changeable (`holder_owned`), holds the only reference.
bool owned(const NodePtr& slot, const BTreeEdit& edit, bool holder_owned) {
  return slot->epoch == edit.epoch || (edit.in_place && holder_owned && slot.sole());
}

// The node in `slot`, made changeable by this edit: a node it may not change in place (see
// owned; `holder_owned` says whether the slot's holder is changeable) may be shared with
// published versions, so it is replaced by a fresh copy first.
Node& writable(NodePtr& slot, const BTreeEdit& edit, bool holder_owned = false) {
  if (!owned(slot, edit, holder_owned)) {
    NodePtr copy = new_node(edit.epoch, slot->leaf);
    if (slot->leaf) {
      copy->entries = slot->entries.copy();
    } else {
      copy->seps = slot->seps;
      copy->children = slot->children;  // the summaries with them
    }
    slot = std::move(copy);
  }
  return *slot;
}

// A copy of the leaf `old`, made by `edit`, with `key` stored at `i` (replacing the pair there
// when `present`).
NodePtr leaf_with(const Node& old, const BTreeEdit& edit, size_t i, bool present,
                  std::string_view key, std::string_view value) {
  NodePtr copy = new_node(edit.epoch, true);
  copy->entries = old.entries.copy_with_room(present ? 0 : 1, key.size() + value.size());
  if (present) {
    copy->entries.set_value(i, value);
  } else {
    copy->entries.insert(i, key, value);
  }
  return copy;
}

struct Split {
  std::string sep;  // the first key of `right`'s range
  NodePtr right;
};

// Appends to `out` the pairs [from, to) of `old` with `key` inserted at `i`.
void append_with(PackedPairs& out, const PackedPairs& old, size_t i, std::string_view key,
                 std::string_view value, size_t from, size_t to) {
  out.reserve(to - from,
              old.live_bytes() * (to - from) / (old.size() + 1) + key.size() + value.size());
  if (from < i) out.append(old, from, std::min(to, i));
  if (from <= i && i < to) out.push_back(key, value);
  if (to > i + 1) out.append(old, std::max(from, i + 1) - 1, to - 1);
}

// Gives the new last leaf of an ascending run, `tail`, room to fill up with pairs the size of
// those of the leaf it was split from, `full`, so that the run's appends do not regrow it.
void reserve_for_tail(PackedPairs& tail, const PackedPairs& full, const BTreeShape& shape) {
  if (tail.size() >= shape.max_leaf_entries) return;
  const size_t pairs = shape.max_leaf_entries - tail.size();
  tail.reserve(pairs, pairs * (full.live_bytes() / std::max<size_t>(1, full.size()) + 1));
}

// Inserts `key` at `i` of the shared full leaf in `slot`: the two halves are built straight
// from it, without a copy of the whole leaf first. An insert at the end (ascending keys) leaves
// the left node full; others split evenly.
Split split_shared_leaf(NodePtr& slot, const BTreeEdit& edit, size_t i, std::string_view key,
                        std::string_view value) {
  const PackedPairs& old = slot->entries;
  const size_t n = old.size() + 1;
  const size_t keep = i + 1 == n ? n - 1 : n / 2;
  NodePtr left = new_node(edit.epoch, true);
  NodePtr right = new_node(edit.epoch, true);
  append_with(left->entries, old, i, key, value, 0, keep);
  append_with(right->entries, old, i, key, value, keep, n);
  left->entries.tighten_prefix();
  right->entries.tighten_prefix();
  if (i + 1 == n) reserve_for_tail(right->entries, old, edit.shape);
  slot = std::move(left);
  return Split{std::string(right->entries.key(0)), std::move(right)};
}

// Stores the pair in the subtree in `slot`, whose holder is changeable when `holder_owned`.
std::optional<Split> insert_into(NodePtr& slot, const BTreeEdit& edit, std::string_view key,
                                 std::string_view value, std::optional<size_t>& replaced,
                                 bool holder_owned) {
  if (slot->leaf) {
    size_t i = slot->entries.lower_bound(key);
    const bool present = i < slot->entries.size() && slot->entries.key(i) == key;
    if (present) replaced = slot->entries.value(i).size();
    if (!owned(slot, edit, holder_owned)) {
      if (!present && slot->entries.size() >= edit.shape.max_leaf_entries) {
        return split_shared_leaf(slot, edit, i, key, value);
      }
      // A shared leaf: its copy is built with the write in it, at its final size.
      slot = leaf_with(*slot, edit, i, present, key, value);
    } else if (present) {
      slot->entries.set_value(i, value);
    } else {
      slot->entries.insert(i, key, value);
    }
    if (present) return std::nullopt;
    PackedPairs& e = slot->entries;
    if (e.size() <= edit.shape.max_leaf_entries) return std::nullopt;
    NodePtr right = new_node(edit.epoch, true);
    if (i + 1 == e.size()) {
      // An insert at the end (ascending keys): the new pair opens the next leaf, with room to
      // fill up, and this leaf stays full as it is.
      reserve_for_tail(right->entries, e, edit.shape);
      right->entries.append(e, i, i + 1);
      e.pop_back();
    } else {
      const size_t keep = e.size() / 2;
      right->entries = e.slice(keep, e.size());
      e = e.slice(0, keep);
    }
    // Each half may share a longer prefix than the whole.
    e.tighten_prefix();
    right->entries.tighten_prefix();
    return Split{std::string(right->entries.key(0)), std::move(right)};
  }
  Node& node = writable(slot, edit, holder_owned);
  size_t i = node.child_index(key);
  std::optional<Split> split = insert_into(node.children[i].node, edit, key, value, replaced, true);
  if (!split) return std::nullopt;
  node.seps.insert(i, split->sep, {});
  insert_at(node.children, i + 1, Child{std::move(split->right), KeySummary::of(split->sep)});
  size_t n = node.children.size();
  if (n <= edit.shape.max_inner_children) return std::nullopt;
  size_t keep = i + 2 == n ? n - 2 : n / 2;  // children kept on the left
  NodePtr right = new_node(edit.epoch, false);
  right->children = split_tail(node.children, keep);
  right->seps = node.seps.slice(keep, n - 1);  // the children took their summaries along
  std::string up(node.seps.key(keep - 1));
  node.seps = node.seps.slice(0, keep - 1);
  return Split{std::move(up), std::move(right)};
}

// Merges or rebalances children `left` and `left + 1` of `parent`, one of which is under-full.
// `parent` is changeable by `edit`.
void rebalance(Node& parent, size_t left, const BTreeEdit& edit) {
  Node& a = writable(parent.children[left].node, edit, true);
  Node& b = writable(parent.children[left + 1].node, edit, true);
  size_t total = a.count() + b.count();
  if (a.leaf) {
    if (total <= edit.shape.max_leaf_entries) {
      a.entries.append(b.entries, 0, b.entries.size());
      erase_at(parent.children, left + 1);
      parent.seps.erase(left);
      parent.sync_summaries();
      return;
    }
    size_t want = total / 2;  // pairs on the left afterwards
    if (a.entries.size() > want) {
      PackedPairs moved = a.entries.slice(want, a.entries.size());
      moved.append(b.entries, 0, b.entries.size());
      b.entries = std::move(moved);
      a.entries = a.entries.slice(0, want);
    } else {
      size_t take = want - a.entries.size();
      a.entries.append(b.entries, 0, take);
      b.entries = b.entries.slice(take, b.entries.size());
    }
    parent.seps.set_key(left, b.entries.key(0));
    parent.sync_summaries();
    return;
  }
  if (total <= edit.shape.max_inner_children) {
    a.seps.insert(a.seps.size(), parent.seps.key(left), {});
    a.seps.append(b.seps, 0, b.seps.size());
    std::move(b.children.begin(), b.children.end(), std::back_inserter(a.children));
    a.sync_summaries();
    erase_at(parent.children, left + 1);
    parent.seps.erase(left);
    parent.sync_summaries();
    return;
  }
  // Pool both nodes' separators with the parent's between them and deal them out again.
  PackedPairs seps = a.seps.copy();
  seps.insert(seps.size(), parent.seps.key(left), {});
  seps.append(b.seps.pairs(), 0, b.seps.size());
  Children children = std::move(a.children);
  std::move(b.children.begin(), b.children.end(), std::back_inserter(children));
  size_t want = total / 2;  // children on the left afterwards
  b.children = split_tail(children, want);
  a.children = std::move(children);
  a.seps = seps.slice(0, want - 1);
  b.seps = seps.slice(want, seps.size());
  parent.seps.set_key(left, seps.key(want - 1));
  a.sync_summaries();
  b.sync_summaries();
  parent.sync_summaries();
}

// Removes `key`, which is present in the subtree in `slot`, whose holder is changeable when
// `holder_owned`.
void erase_from(NodePtr& slot, const BTreeEdit& edit, std::string_view key, bool holder_owned) {
  Node& node = writable(slot, edit, holder_owned);
  if (node.leaf) {
    node.entries.erase(node.entries.lower_bound(key));
    return;
  }
  size_t i = node.child_index(key);
  erase_from(node.children[i].node, edit, key, true);
  const Node& child = *node.children[i];
  size_t min = child.leaf ? min_leaf(edit.shape) : min_inner(edit.shape);
  if (child.count() < min) rebalance(node, i > 0 ? i - 1 : i, edit);
}

// A node made by a batch apply and the least key of its range (ignored for the first node of a
// level, whose range starts where its parent's does). The key is a view into a node the batch
// holds alive (see BatchApply::hold) and is copied before that node changes.
struct Piece {
  std::string_view sep;
  NodePtr node;
};

// The state of one batch apply.
struct BatchApply {
  const BTreeEdit& edit;
  bool deletes = false;      // whether the batch removes keys; only then can nodes fall under-full
  std::ptrdiff_t delta = 0;  // pairs added less pairs removed
  BTreeDisplaced displaced;  // stored pairs replaced or removed
  // Nodes cut apart whose separators pieces still view.
  std::vector<NodePtr> hold;
  // apply_leaf's scratch: where each write lands in the leaf being rebuilt, found once for the
  // count and the fill alike.
  std::vector<size_t> positions;
};

// Cuts `n` items into pieces of at most `cap`: evenly, or, when the batch only added at the end
// (ascending loads), full pieces from the left so that those nodes stay full. `least` is the
// smallest last piece allowed in that case. Gives the start of every piece.
std::vector<size_t> cut(size_t n, size_t cap, bool tail, size_t least) {
  std::vector<size_t> starts;
  const size_t k = (n + cap - 1) / cap;
  if (tail) {
    for (size_t i = 0; i < k; ++i) starts.push_back(i * cap);
    if (k > 1 && n - starts.back() < least) starts.back() = n - least;
  } else {
    for (size_t i = 0; i < k; ++i) starts.push_back(n * i / k);
  }
  return starts;
}

// Gathers `pieces` (all of one height) under new inner nodes of at most `cap` children.
std::vector<Piece> group(std::vector<Piece> pieces, const BTreeEdit& edit, bool tail) {
  std::vector<size_t> starts = cut(pieces.size(), edit.shape.max_inner_children, tail, 2);
  std::vector<Piece> out;
  for (size_t g = 0; g < starts.size(); ++g) {
    const size_t end = g + 1 < starts.size() ? starts[g + 1] : pieces.size();
    NodePtr node = new_node(edit.epoch, false);
    for (size_t i = starts[g]; i < end; ++i) {
      if (i > starts[g]) node->seps.insert(node->seps.size(), pieces[i].sep, {});
      node->children.push_back(Child{std::move(pieces[i].node), KeySummary::of(pieces[i].sep)});
    }
    out.push_back(Piece{pieces[starts[g]].sep, std::move(node)});
  }
  return out;
}

// Fills new leaves of the sizes `cut` gave with the pairs handed to it in key order, and appends
// them to `out` as they fill.
class LeafFiller {
 public:
  LeafFiller(const BTreeEdit& edit, std::vector<size_t> starts, size_t total, size_t pair_bytes,
             std::string_view sep, std::vector<Piece>& out)
      : edit_(edit),
        starts_(std::move(starts)),
        total_(total),
        pair_bytes_(pair_bytes),
        sep_(sep),
        out_(out) {}

  // The pairs [from, to) of `old`.
  void take(const PackedPairs& old, size_t from, size_t to) {
    while (from < to) {
      const size_t n = std::min(to - from, room());
      leaf_->entries.append(old, from, from + n);
      from += n;
      filled();
    }
  }

  void take(std::string_view key, std::string_view value) {
    room();
    leaf_->entries.push_back(key, value);
    filled();
  }

 private:
  // Opens the next leaf when none is open; gives the pairs the open leaf still takes.
  size_t room() {
    if (leaf_ == nullptr) {
      const size_t end = next_ + 1 < starts_.size() ? starts_[next_ + 1] : total_;
      want_ = end - starts_[next_];
      leaf_ = new_node(edit_.epoch, true);
      leaf_->entries.reserve(want_, want_ * pair_bytes_);
    }
    return want_ - leaf_->entries.size();
  }

  // Closes the open leaf once it holds its pairs.
  void filled() {
    if (leaf_->entries.size() < want_) return;
    leaf_->entries.tighten_prefix();
    const std::string_view first = next_ == 0 ? sep_ : leaf_->entries.key(0);
    out_.push_back(Piece{first, std::move(leaf_)});
    leaf_ = nullptr;
    ++next_;
  }

  const BTreeEdit& edit_;
  std::vector<size_t> starts_;
  size_t total_;
  size_t pair_bytes_;  // the expected inline bytes of a pair, to size each leaf's block once
  std::string_view sep_;
  std::vector<Piece>& out_;
  NodePtr leaf_;
  size_t want_ = 0;  // the pairs of the open leaf
  size_t next_ = 0;  // the index of the open (or next) leaf
};

// Rebuilds the leaf `node` with `writes` (all inside its range) and appends the result to `out`:
// none when it ends empty, several when it outgrows a leaf. False, appending nothing, when no
// write changes it (deletions of absent keys), so that it stays shared. The result is counted
// first so that every new leaf is built once at its final size, however many writes arrive.
bool apply_leaf(const Node& node, BatchApply& batch, std::span<const BTreeWrite> writes,
                std::string_view sep, std::vector<Piece>& out) {
  const PackedPairs& old = node.entries;
  size_t n = old.size();
  size_t bytes = old.live_bytes();
  bool changed = false;
  BTreeDisplaced displaced;
  // Each write's position, with bit 0 set when it replaces the pair there: the fill below walks
  // the same positions, so each is searched for once.
  std::vector<size_t>& positions = batch.positions;
  positions.clear();
  // Writes that all follow the leaf's last key (a load in key order) land at its end.
  const bool tail = old.size() == 0 || writes.front().key > old.key(old.size() - 1);
  for (const BTreeWrite& w : writes) {
    const size_t pos = tail ? old.size() : old.lower_bound(w.key);
    const bool present = pos < old.size() && old.key(pos) == w.key;
    positions.push_back(pos << 1 | static_cast<size_t>(present));
    if (present) {
      ++displaced.pairs;
      displaced.bytes += w.key.size() + old.value(pos).size();
    }
    if (w.value) {
      if (!present) ++n;
      bytes += w.key.size() + w.value->size();
      changed = true;
    } else if (present) {
      --n;
      changed = true;
    }
  }
  if (!changed) return false;
  batch.displaced.pairs += displaced.pairs;
  batch.displaced.bytes += displaced.bytes;
  batch.delta += static_cast<std::ptrdiff_t>(n) - static_cast<std::ptrdiff_t>(old.size());
  if (n == 0) return true;
  const size_t pair_bytes =
      std::min(PackedPairs::kInlineMax, bytes / (old.size() + writes.size()) + 1);
  LeafFiller filler(batch.edit, cut(n, batch.edit.shape.max_leaf_entries, tail, 1), n, pair_bytes,
                    sep, out);
  size_t i = 0;
  for (size_t k = 0; k < writes.size(); ++k) {
    const size_t pos = positions[k] >> 1;
    filler.take(old, i, pos);
    i = (positions[k] & 1) != 0 ? pos + 1 : pos;
    if (writes[k].value) filler.take(writes[k].key, *writes[k].value);
  }
  filler.take(old, i, old.size());
  return true;
}

// Merges or rebalances the under-full children of `node` (made by this edit) with a neighbour
// until none is left or only one child remains. A batch can leave an inner node with a single
// under-full child of its own, so the nodes a rebalance fills are put right in turn; every repeat
// visit follows a merge, which makes the walk end.
void normalize(Node& node, const BTreeEdit& edit) {
  for (size_t k = 0; k < node.children.size() && node.children.size() > 1;) {
    const Node& child = *node.children[k];
    const size_t min = child.leaf ? min_leaf(edit.shape) : min_inner(edit.shape);
    if (child.count() >= min) {
      ++k;
      continue;
    }
    const size_t left = k > 0 ? k - 1 : 0;
    const size_t before = node.children.size();
    rebalance(node, left, edit);
    if (!node.children[left]->leaf) {
      normalize(*node.children[left], edit);
      if (node.children.size() == before) normalize(*node.children[left + 1], edit);
    }
    k = left;
  }
}

// As apply_leaf, for any node: the writes are dealt to the children whose ranges hold them,
// every touched child is rebuilt once, then under-full children are merged or rebalanced with a
// neighbour and an over-full result is cut into several nodes.
bool apply_node(const NodePtr& slot, BatchApply& batch, std::span<const BTreeWrite> writes,
                std::string_view sep, std::vector<Piece>& out) {
  const Node& old = *slot;
  if (old.leaf) return apply_leaf(old, batch, writes, sep, out);
  const BTreeEdit& edit = batch.edit;
  const size_t n = old.children.size();
  auto sep_of = [&](size_t c) { return c == 0 ? sep : old.seps.key(c - 1); };
  std::vector<Piece> kids;
  kids.reserve(n + 1);
  bool changed = false;
  bool reshaped = false;  // a touched child became other than one node
  size_t c = 0;
  size_t w = 0;
  while (w < writes.size()) {
    const size_t ci = old.child_index(writes[w].key);
    for (; c < ci; ++c) kids.push_back(Piece{sep_of(c), old.children[c].node});
    size_t end = writes.size();
    if (ci + 1 < n) {
      const std::string_view bound = old.seps.key(ci);
      end = static_cast<size_t>(
          std::lower_bound(writes.begin() + static_cast<std::ptrdiff_t>(w), writes.end(), bound,
                           [](const BTreeWrite& x, std::string_view k) { return x.key < k; }) -
          writes.begin());
    }
    const std::string_view child_sep = sep_of(ci);
    const size_t before = kids.size();
    if (apply_node(old.children[ci].node, batch, writes.subspan(w, end - w), child_sep, kids)) {
      changed = true;
      reshaped = reshaped || kids.size() != before + 1;
    } else {
      kids.push_back(Piece{child_sep, old.children[ci].node});
    }
    c = ci + 1;
    w = end;
  }
  if (!changed) return false;
  for (; c < n; ++c) kids.push_back(Piece{sep_of(c), old.children[c].node});
  if (kids.empty()) return true;
  const bool tail = writes.front().key >= (n > 1 ? old.seps.key(n - 2) : std::string_view());

  if (!reshaped) {
    // Every child stayed one node: the separators stand, only the child references change.
    NodePtr node = slot;
    writable(node, edit);
    for (size_t k = 0; k < n; ++k) node->children[k].node = std::move(kids[k].node);
    if (batch.deletes) normalize(*node, edit);
    out.push_back(Piece{sep, std::move(node)});
    return true;
  }
  NodePtr node = old.epoch == edit.epoch ? slot : new_node(edit.epoch, false);
  PackedPairs seps;
  Children children;
  children.reserve(kids.size());
  for (size_t k = 0; k < kids.size(); ++k) {
    if (k > 0) seps.insert(seps.size(), kids[k].sep, {});
    children.push_back(Child{std::move(kids[k].node), KeySummary::of(kids[k].sep)});
  }
  node->seps = std::move(seps);
  node->children = std::move(children);
  if (batch.deletes) normalize(*node, edit);
  if (node->children.size() <= edit.shape.max_inner_children) {
    out.push_back(Piece{sep, std::move(node)});
    return true;
  }
  std::vector<Piece> parts;
  for (size_t k = 0; k < node->children.size(); ++k) {
    parts.push_back(Piece{k == 0 ? sep : node->seps.key(k - 1), std::move(node->children[k].node)});
  }
  batch.hold.push_back(std::move(node));
  for (Piece& p : group(std::move(parts), edit, tail)) out.push_back(std::move(p));
  return true;
}

const Node* leaf_for(const Node* node, std::string_view key) {
  const KeySummary summary = KeySummary::of(key);
  while (!node->leaf) {
    node->prefetch_children();
    node = node->children[node->child_index(key, summary)].get();
  }
  return node;
}

}  // namespace

std::optional<std::string_view> CowBTree::find(std::string_view key) const {
  if (!root_) return std::nullopt;
  const Node* leaf = leaf_for(root_.get(), key);
  // Leaves are what a point read mostly misses in the cache (inner nodes are few and stay warm).
  leaf->entries.prefetch_slots();
  const size_t i = leaf->entries.lower_bound(key);
  if (leaf->entries.holds_at(i, key)) return leaf->entries.value(i);
  return std::nullopt;
}

void CowBTree::find_many(std::span<const std::string_view> keys,
                         std::span<std::optional<std::string_view>> out) const {
  assert(out.size() == keys.size());
  if (!root_) {
    std::fill(out.begin(), out.end(), std::nullopt);
    return;
  }
  // Keys go down in groups small enough for their nodes to stay on the stack and in the cache.
  constexpr size_t kGroup = 16;
  std::array<const Node*, kGroup> nodes{};
  std::array<KeySummary, kGroup> summaries{};
  for (size_t first = 0; first < keys.size(); first += kGroup) {
    const size_t n = std::min(kGroup, keys.size() - first);
    const std::span<const std::string_view> group = keys.subspan(first, n);
    for (size_t j = 0; j < n; ++j) {
      nodes[j] = root_.get();
      summaries[j] = KeySummary::of(group[j]);
    }
    // All leaves lie at one depth, so the group reaches them together. Each pass reads what the
    // pass before asked for: a node's header, then its children's block (or a leaf's slots).
    while (!nodes[0]->leaf) {
      for (size_t j = 0; j < n; ++j) nodes[j]->prefetch_children();
      for (size_t j = 0; j < n; ++j) {
        nodes[j] = nodes[j]->children[nodes[j]->child_index(group[j], summaries[j])].get();
        __builtin_prefetch(nodes[j]);
      }
    }
    for (size_t j = 0; j < n; ++j) nodes[j]->entries.prefetch_slots();
    for (size_t j = 0; j < n; ++j) nodes[j]->entries.prefetch_big_near(group[j]);
    for (size_t j = 0; j < n; ++j) {
      const PackedPairs& entries = nodes[j]->entries;
      const size_t i = entries.lower_bound(group[j]);
      std::optional<std::string_view>& found = out[first + j];
      found.reset();
      if (!entries.holds_at(i, group[j])) continue;
      found = entries.value(i);
      // The caller reads the values next, in turn: their first lines are on the way meanwhile.
      __builtin_prefetch(found->data());
    }
  }
}

std::optional<size_t> CowBTree::put(const BTreeEdit& edit, std::string_view key,
                                    std::string_view value) {
  assert(edit.shape.valid() && "a shape too small to split into valid nodes");
  if (!root_) root_ = new_node(edit.epoch, true);
  std::optional<size_t> replaced;
  // The tree object holds its root, and nothing else may change it meanwhile.
  std::optional<Split> split = insert_into(root_, edit, key, value, replaced, true);
  if (split) {
    NodePtr root = new_node(edit.epoch, false);
    root->seps.insert(0, split->sep, {});
    root->children.push_back(Child{std::move(root_), {}});
    root->children.push_back(Child{std::move(split->right), KeySummary::of(split->sep)});
    root_ = std::move(root);
  }
  if (!replaced) ++size_;
  return replaced;
}

bool CowBTree::erase(const BTreeEdit& edit, std::string_view key) {
  assert(edit.shape.valid() && "a shape too small to split into valid nodes");
  if (!find(key)) return false;  // leaves the shared path alone
  erase_from(root_, edit, key, true);
  while (!root_->leaf && root_->children.size() == 1) {
    NodePtr only = root_->children.front().node;
    root_ = std::move(only);
  }
  if (root_->leaf && root_->entries.size() == 0) root_.reset();
  --size_;
  return true;
}

BTreeDisplaced CowBTree::apply(const BTreeEdit& edit, std::span<const BTreeWrite> writes) {
  assert(edit.shape.valid() && "a shape too small to split into valid nodes");
  assert(std::is_sorted(writes.begin(), writes.end(),
                        [](const BTreeWrite& a, const BTreeWrite& b) { return a.key < b.key; }));
  BTreeDisplaced displaced;
  if (writes.empty()) return displaced;
  if (writes.size() < kSmallBatch) {
    // A few scattered writes cost less as single edits than as node rebuilds.
    for (const BTreeWrite& w : writes) {
      if (const std::optional<std::string_view> before = find(w.key)) {
        ++displaced.pairs;
        displaced.bytes += w.key.size() + before->size();
      }
      if (w.value) {
        put(edit, w.key, *w.value);
      } else {
        erase(edit, w.key);
      }
    }
    return displaced;
  }
  // Rebuilt nodes are made afresh; pieces view keys of the nodes they came from, which must
  // therefore not change in place.
  BTreeEdit rebuild = edit;
  rebuild.in_place = false;
  NodePtr root = root_ ? root_ : new_node(edit.epoch, true);
  std::vector<Piece> pieces;
  BatchApply batch{rebuild, false, 0, {}, {}, {}};
  batch.deletes = std::any_of(writes.begin(), writes.end(),
                              [](const BTreeWrite& w) { return !w.value.has_value(); });
  if (!apply_node(root, batch, writes, {}, pieces)) return batch.displaced;
  // Only whole-tree growth at the end keeps the left nodes of a new level full.
  const bool tail = size_ == 0 || root_ == nullptr;
  while (pieces.size() > 1) pieces = group(std::move(pieces), rebuild, tail);
  root_ = pieces.empty() ? nullptr : std::move(pieces.front().node);
  while (root_ && !root_->leaf && root_->children.size() == 1) {
    NodePtr only = root_->children.front().node;
    root_ = std::move(only);
  }
  size_ = static_cast<size_t>(static_cast<std::ptrdiff_t>(size_) + batch.delta);
  return batch.displaced;
}

const CowBTree::Node* CowBTree::descend_to(const Node* root, std::string_view key, Path& path) {
  const Node* node = root;
  const KeySummary summary = KeySummary::of(key);
  while (!node->leaf) {
    node->prefetch_children();
    const size_t i = node->child_index(key, summary);
    path.push_back({node, i});
    node = node->children[i].get();
  }
  return node;
}

CowBTree::Cursor CowBTree::seek(const Bound& lower, Bound upper) const {
  Cursor cursor;
  if (!root_) return cursor;
  cursor.root_ = root_;
  cursor.upper_ = std::move(upper);
  const std::string* key = bound_key(lower);
  if (key == nullptr) {
    cursor.descend_leftmost(root_.get());
  } else {
    const Node* node = descend_to(root_.get(), *key, cursor.path_);
    cursor.path_.push_back({node, node->entries.lower_bound(*key)});
  }
  cursor.enter_leaf();
  cursor.settle();
  if (std::holds_alternative<Excluded>(lower) && cursor.valid() && cursor.key() == *key) {
    cursor.next();
  }
  return cursor;
}

CowBTree::ReverseCursor CowBTree::seek_reverse(Bound lower, const Bound& upper) const {
  ReverseCursor cursor;
  if (!root_ || bounds_empty(lower, upper)) return cursor;
  cursor.root_ = root_;
  cursor.lower_ = std::move(lower);
  const std::string* key = bound_key(upper);
  if (key == nullptr) {
    cursor.descend_rightmost(root_.get());
  } else {
    const Node* node = descend_to(root_.get(), *key, cursor.path_);
    const bool included = std::holds_alternative<Included>(upper);
    cursor.path_.push_back(
        {node, included ? node->entries.upper_bound(*key) : node->entries.lower_bound(*key)});
  }
  cursor.enter_leaf();
  cursor.settle();
  return cursor;
}

std::optional<std::string_view> CowBTree::last_key() const {
  if (!root_) return std::nullopt;
  const Node* node = root_.get();
  while (!node->leaf) node = node->children.back().get();
  if (node->entries.size() > 0) return node->entries.key(node->entries.size() - 1);
  // A rightmost leaf left empty: the reverse cursor walks back past it.
  const ReverseCursor last = seek_reverse(Unbounded{}, Unbounded{});
  if (!last.valid()) return std::nullopt;
  return last.key();
}

size_t CowBTree::height() const {
  size_t h = 0;
  for (const Node* node = root_.get(); node != nullptr;
       node = node->leaf ? nullptr : node->children.front().get()) {
    ++h;
  }
  return h;
}

std::string_view CowBTree::Cursor::key() const {
  const Frame& f = path_.back();
  return f.node->entries.key(f.index);
}

std::string_view CowBTree::Cursor::value() const {
  const Frame& f = path_.back();
  return f.node->entries.value(f.index);
}

void CowBTree::Cursor::next() {
  Frame& f = path_.back();
  if (++f.index < leaf_end_) {
    // A scan reads on through the leaf: the pair a few steps ahead is asked for now, so that its
    // bytes are in cache when the walk reaches it, wherever the leaf's pages lie.
    if (f.index + kPrefetchAhead < leaf_end_) f.node->entries.prefetch_pair(f.index + kPrefetchAhead);
    return;
  }
  settle();
}

size_t CowBTree::Cursor::take(std::span<KeyValueView> out) {
  size_t n = 0;
  while (n < out.size() && valid()) {
    Frame& f = path_.back();
    const PackedPairs& entries = f.node->entries;
    const size_t stop = std::min(leaf_end_, f.index + (out.size() - n));
    for (size_t i = f.index; i < stop; ++i) {
      out[n++] = KeyValueView{entries.key(i), entries.value(i)};
    }
    f.index = stop;
    settle();
  }
  return n;
}

void CowBTree::Cursor::descend_leftmost(const Node* node) {
  while (!node->leaf) {
    path_.push_back({node, 0});
    node = node->children.front().get();
  }
  path_.push_back({node, 0});
}

void CowBTree::Cursor::enter_leaf() {
  const PackedPairs& entries = path_.back().node->entries;
  const size_t size = entries.size();
  const std::string* bound = bound_key(upper_);
  if (bound == nullptr || size == 0 || admits_as_upper(upper_, entries.key(size - 1))) {
    leaf_end_ = size;
  } else if (std::holds_alternative<Included>(upper_)) {
    leaf_end_ = entries.upper_bound(*bound);
  } else {
    leaf_end_ = entries.lower_bound(*bound);
  }
  for (size_t i = 1; i <= kPrefetchAhead && i < leaf_end_; ++i) entries.prefetch_pair(i);
  // A scan reads on into the leaves after this one. Reaching a leaf takes two dependent loads
  // (its node, then its slots and pairs), so they are asked for a leaf or two early: the node of
  // the leaf after next, and the slots and first pairs of the next leaf, whose node was asked
  // for when this leaf was entered.
  const Frame* parent = path_.parent();
  if (parent == nullptr || leaf_end_ < size) return;
  const Children& siblings = parent->node->children;
  if (parent->index + 2 < siblings.size()) {
    prefetch_lines(siblings[parent->index + 2].get(), sizeof(Node));
  }
  if (parent->index + 1 < siblings.size()) {
    const PackedPairs& next = siblings[parent->index + 1]->entries;
    next.prefetch_slots();
    for (size_t i = 0; i <= kPrefetchAhead && i < next.size(); ++i) next.prefetch_pair(i);
  }
}

void CowBTree::Cursor::settle() {
  if (path_.back().index < leaf_end_) return;
  // A leaf cut short by the bound is the last one with admitted pairs.
  if (leaf_end_ < path_.back().node->entries.size()) return finish();
  path_.pop_back();
  while (!path_.empty()) {
    Frame& top = path_.back();
    if (++top.index < top.node->children.size()) {
      descend_leftmost(top.node->children[top.index].get());
      enter_leaf();
      if (leaf_end_ == 0) return finish();
      return;
    }
    path_.pop_back();
  }
  finish();
}

void CowBTree::Cursor::finish() {
  path_.clear();
  root_.reset();
}

std::string_view CowBTree::ReverseCursor::key() const {
  const Frame& f = path_.back();
  return f.node->entries.key(f.index - 1);
}

std::string_view CowBTree::ReverseCursor::value() const {
  const Frame& f = path_.back();
  return f.node->entries.value(f.index - 1);
}

void CowBTree::ReverseCursor::next() {
  if (--path_.back().index > leaf_begin_) return;
  settle();
}

void CowBTree::ReverseCursor::descend_rightmost(const Node* node) {
  while (!node->leaf) {
    path_.push_back({node, node->children.size() - 1});
    node = node->children.back().get();
  }
  path_.push_back({node, node->entries.size()});
}

void CowBTree::ReverseCursor::enter_leaf() {
  const PackedPairs& entries = path_.back().node->entries;
  const std::string* bound = bound_key(lower_);
  if (bound == nullptr || entries.size() == 0 || admits_as_lower(lower_, entries.key(0))) {
    leaf_begin_ = 0;
  } else if (std::holds_alternative<Included>(lower_)) {
    leaf_begin_ = entries.lower_bound(*bound);
  } else {
    leaf_begin_ = entries.upper_bound(*bound);
  }
}

void CowBTree::ReverseCursor::settle() {
  while (path_.back().index <= leaf_begin_) {
    // A leaf cut short by the bound is the last one with admitted pairs.
    if (leaf_begin_ > 0) return finish();
    path_.pop_back();
    while (!path_.empty() && path_.back().index == 0) path_.pop_back();
    if (path_.empty()) return finish();
    Frame& top = path_.back();
    --top.index;
    descend_rightmost(top.node->children[top.index].get());
    enter_leaf();
  }
}

void CowBTree::ReverseCursor::finish() {
  path_.clear();
  root_.reset();
}

namespace {

struct CheckState {
  const BTreeShape& shape;
  size_t leaf_depth = 0;  // 0 until the first leaf is met
  size_t entries = 0;
};

// Checks the subtree `node` at `depth`, whose keys must lie in [low, high) (null: open).
std::optional<std::string> check_node(const Node& node, bool is_root, size_t depth,
                                      const std::string* low, const std::string* high,
                                      CheckState& state) {
  auto in_range = [&](std::string_view k) {
    return (low == nullptr || k >= *low) && (high == nullptr || k < *high);
  };
  if (node.leaf) {
    const PackedPairs& e = node.entries;
    if (state.leaf_depth == 0) state.leaf_depth = depth;
    if (depth != state.leaf_depth)
      return fmt::format("leaf at depth {} and {}", depth, state.leaf_depth);
    if (e.size() > state.shape.max_leaf_entries) return fmt::format("leaf of {} pairs", e.size());
    if (!is_root && e.size() == 0) return std::string("empty leaf");
    for (size_t i = 0; i < e.size(); ++i) {
      if (i > 0 && !(e.key(i - 1) < e.key(i)))
        return fmt::format("leaf keys out of order at {}", i);
      if (!in_range(e.key(i))) return fmt::format("leaf key {} outside its separators", i);
    }
    if (auto fault = e.check_heads()) return fault;
    state.entries += e.size();
    return std::nullopt;
  }
  if (node.children.size() < 2)
    return fmt::format("inner node of {} children", node.children.size());
  if (node.children.size() > state.shape.max_inner_children) {
    return fmt::format("inner node of {} children", node.children.size());
  }
  if (node.seps.size() + 1 != node.children.size()) return std::string("separator count");
  if (auto fault = node.seps.pairs().check_heads()) return fault;
  std::vector<std::string> seps;
  for (size_t i = 0; i < node.seps.size(); ++i) seps.emplace_back(node.seps.key(i));
  for (size_t i = 0; i < seps.size(); ++i) {
    if (!(node.children[i + 1].sep == KeySummary::of(seps[i]))) {
      return fmt::format("summary of separator {} out of step", i);
    }
    if (i > 0 && !(seps[i - 1] < seps[i])) return std::string("separators out of order");
    if (!in_range(seps[i])) return std::string("separator outside the parent's range");
  }
  for (size_t i = 0; i < node.children.size(); ++i) {
    const std::string* lo = i == 0 ? low : &seps[i - 1];
    const std::string* hi = i + 1 == node.children.size() ? high : &seps[i];
    if (auto fault = check_node(*node.children[i], false, depth + 1, lo, hi, state)) return fault;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> CowBTree::check_invariants(const BTreeShape& shape) const {
  if (!root_) {
    if (size_ != 0) return fmt::format("no root but size {}", size_);
    return std::nullopt;
  }
  if (root_->leaf && root_->entries.size() == 0) return std::string("empty root leaf");
  CheckState state{shape};
  if (auto fault = check_node(*root_, true, 1, nullptr, nullptr, state)) return fault;
  if (state.entries != size_) return fmt::format("{} pairs but size {}", state.entries, size_);
  return std::nullopt;
}

}  // namespace vuqra
