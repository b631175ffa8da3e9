// CowBTree: a persistent ordered map of byte strings (a copy-on-write B+-tree). Copying a tree
// copies one reference; an edit copies only the nodes on the path it changes, so every older
// copy keeps seeing its own version. Thread-safety: a published version is immutable and may be
// read from any number of threads; edits need the single writer (the engine's writer slot).
//
// How it works
// - Nodes are shared through reference counts. Leaves hold up to `max_leaf_entries` pairs in one
//   byte block (small pairs packed inline, large ones out of line behind shared references, so
//   copying a leaf is two memcpys and never copies a large value); inner nodes hold up to
//   `max_inner_children` children and the separator keys between them, packed the same way
//   (child i holds keys in [sep[i-1], sep[i])).
// - A search reads key bytes only when numbers cannot decide: each child sits beside a 15-byte
//   summary of its separator, and a leaf's slots hold 8 bytes of each key taken after the prefix
//   all of the leaf's keys share, so a point read touches about two blocks per level.
// - Every edit runs under an edit epoch, one per commit. A node stamped with the current epoch
//   was made by this commit and is reachable from no published version, so it is changed in
//   place; any other node is copied first (path copying) and the copy stamped. A commit of w
//   writes into a tree of n keys therefore copies at most w * height nodes, height ~ log n, and
//   a second write into the same leaf in the same commit copies nothing.
// - An edit marked `in_place` also changes in place every node that nothing but this tree can
//   reach: the root and each node below it on the path held once (reference count one). A node
//   that an older version or a cursor still holds is copied as above. Single puts and erases
//   honour it; batch rebuilds do not.
// - Inserts split full nodes (unevenly when the insert lands at a node's end, so that ascending
//   inserts fill nodes); deletes merge or rebalance a node that falls below a quarter full with a
//   sibling. All leaves stay at one depth. Leaves have no sibling links (they could not be
//   shared), so a cursor keeps its path from the root.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/storage.h"

namespace vuqra {

// Node capacities. Copying an inner node touches the reference count of every child (scattered
// cache lines), so inner nodes are narrower than leaves. Small values serve the tests, which
// want splits and merges early.
struct BTreeShape {
  size_t max_leaf_entries = 64;
  size_t max_inner_children = 32;

  // The least capacities for which splits make valid nodes: an over-full leaf of 3 splits into
  // two non-empty leaves, and an over-full inner node of 4 children into two of at least two
  // (an inner node of capacity 2 would split off a node with one child).
  static constexpr size_t kMinLeafEntries = 2;
  static constexpr size_t kMinInnerChildren = 3;

  bool valid() const {
    return max_leaf_entries >= kMinLeafEntries && max_inner_children >= kMinInnerChildren;
  }
};

// One write of a batch: a pair to store, or (no value) a key to remove.
struct BTreeWrite {
  std::string_view key;
  std::optional<std::string_view> value;
};

// What a batch displaced: the stored pairs it replaced or removed and their key and value bytes.
struct BTreeDisplaced {
  size_t pairs = 0;
  size_t bytes = 0;
};

// The context of one commit's edits: its epoch (unique per engine and commit) and the shape.
// With `in_place`, nodes only this tree reaches are changed instead of copied (see above).
struct BTreeEdit {
  uint64_t epoch = 0;
  BTreeShape shape;
  bool in_place = false;
};

class CowBTree {
 public:
  struct Node;

  // A counted reference to a node. The count lives in the node (one allocation, and the
  // sole-holder test can read it with acquire ordering, so that a node another thread has just
  // let go of is seen whole before it is changed).
  class NodePtr {
   public:
    NodePtr() = default;
    NodePtr(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): reads like a pointer
    // Takes over the one reference a fresh node starts with.
    explicit NodePtr(Node* fresh) : node_(fresh) {}
    NodePtr(const NodePtr& other) : node_(other.node_) {
      if (node_ != nullptr) retain(node_);
    }
    NodePtr(NodePtr&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
    NodePtr& operator=(const NodePtr& other) {
      NodePtr(other).swap(*this);
      return *this;
    }
    NodePtr& operator=(NodePtr&& other) noexcept {
      NodePtr(std::move(other)).swap(*this);
      return *this;
    }
    ~NodePtr() {
      if (node_ != nullptr) release(node_);
    }

    Node* get() const { return node_; }
    Node* operator->() const { return node_; }
    Node& operator*() const { return *node_; }
    explicit operator bool() const { return node_ != nullptr; }
    friend bool operator==(const NodePtr& p, std::nullptr_t) { return p.node_ == nullptr; }
    void reset() { NodePtr().swap(*this); }
    void swap(NodePtr& other) noexcept { std::swap(node_, other.node_); }
    // Whether this is the only reference to its node.
    bool sole() const;

   private:
    static void retain(Node* node);
    static void release(Node* node);

    Node* node_ = nullptr;
  };

 private:
  // A cursor's position: the frames from the root to a leaf.
  struct Frame {
    const Node* node = nullptr;
    size_t index = 0;  // entry index in a leaf, child index in an inner node
  };
  // The frames from the root to the leaf. Trees of any ordinary shape and size are at most
  // kInlineDepth high, so a seek allocates nothing; a deeper path goes on in `spill_`.
  class Path {
   public:
    bool empty() const { return size_ == 0; }
    Frame& back() { return size_ <= kInlineDepth ? near_[size_ - 1] : spill_.back(); }
    // The frame under the top one (the leaf's parent), or nullptr for a path of one frame.
    const Frame* parent() const {
      if (size_ < 2) return nullptr;
      return size_ - 2 < kInlineDepth ? &near_[size_ - 2] : &spill_[size_ - 2 - kInlineDepth];
    }
    const Frame& back() const { return size_ <= kInlineDepth ? near_[size_ - 1] : spill_.back(); }
    void push_back(Frame frame) {
      if (size_ < kInlineDepth) {
        near_[size_] = frame;
      } else {
        spill_.push_back(frame);
      }
      ++size_;
    }
    void pop_back() {
      if (size_ > kInlineDepth) spill_.pop_back();
      --size_;
    }
    void clear() {
      spill_.clear();
      size_ = 0;
    }

   private:
    static constexpr size_t kInlineDepth = 8;
    std::array<Frame, kInlineDepth> near_{};
    std::vector<Frame> spill_;
    size_t size_ = 0;
  };
  // Walks from `root` to the leaf that would hold `key`, recording each inner node and the child
  // taken in `path`; gives the leaf, whose frame the caller adds with its own entry index.
  static const Node* descend_to(const Node* root, std::string_view key, Path& path);

 public:
  // A forward cursor over one version of the tree, up to an upper bound. It holds that version
  // alive, so it stays valid whatever happens to the tree it came from. The bound is tested once
  // per leaf (against its last key), not once per pair.
  class Cursor {
   public:
    Cursor() = default;
    bool valid() const { return !path_.empty(); }
    // The current pair; views valid while the cursor lives. Only when valid().
    std::string_view key() const;
    std::string_view value() const;
    void next();
    // The current pair and those after it, as many as `out` holds, and moves past them; gives
    // how many (0 at the end). One call serves the rest of a leaf without a step per pair. Views
    // valid while the cursor lives.
    size_t take(std::span<KeyValueView> out);

   private:
    friend class CowBTree;
    // How many pairs ahead of the current one a scan asks for: enough to cover a miss.
    static constexpr size_t kPrefetchAhead = 6;
    void descend_leftmost(const Node* node);
    // Sets leaf_end_ for the leaf at the top of the path.
    void enter_leaf();
    // Moves from a spent leaf position to the first admitted pair of a later leaf, or to the end.
    void settle();
    void finish();

    NodePtr root_;
    Path path_;  // root to leaf; empty at the end
    Bound upper_ = Unbounded{};
    // The pairs of the current leaf the upper bound admits; when below the leaf's size, no later
    // leaf holds an admitted pair.
    size_t leaf_end_ = 0;
  };

  // A backward cursor over one version of the tree: from the last key `upper` admits down to the
  // first, ending before the first key `lower` refuses. It holds its version alive as Cursor
  // does, and tests the lower bound once per leaf (against its first key).
  class ReverseCursor {
   public:
    ReverseCursor() = default;
    bool valid() const { return !path_.empty(); }
    // The current pair; views valid while the cursor lives. Only when valid().
    std::string_view key() const;
    std::string_view value() const;
    // Moves to the previous key.
    void next();

   private:
    friend class CowBTree;
    // In a leaf frame `index` is one past the current entry, so that 0 means spent.
    void descend_rightmost(const Node* node);
    // Sets leaf_begin_ for the leaf at the top of the path.
    void enter_leaf();
    // Moves from a spent leaf position to the last admitted pair of an earlier leaf, or to the
    // end.
    void settle();
    void finish();

    NodePtr root_;
    Path path_;
    Bound lower_ = Unbounded{};
    // The first entry of the current leaf the lower bound admits; when above 0, no earlier leaf
    // holds an admitted pair.
    size_t leaf_begin_ = 0;
  };

  CowBTree() = default;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Whether another tree or a cursor holds this version's root, so that an edit must not change
  // nodes of this version in place whatever their epoch.
  bool root_shared() const { return root_ != nullptr && !root_.sole(); }
  // The value under `key`; the view is valid while this version lives.
  std::optional<std::string_view> find(std::string_view key) const;
  // find for each of `keys`: out[i] = find(keys[i]). The keys descend together, a level at a
  // time, each step asking for the next node of every key before reading any of them, so the
  // cache misses of independent reads overlap instead of following one another. Views as find's.
  void find_many(std::span<const std::string_view> keys,
                 std::span<std::optional<std::string_view>> out) const;
  // The greatest key, nullopt for an empty tree; the view is valid while this version lives.
  // Read down the rightmost path, with no cursor built.
  std::optional<std::string_view> last_key() const;
  // A cursor at the first key admitted by `lower`, ending before the first key `upper` refuses.
  Cursor seek(const Bound& lower, Bound upper = Unbounded{}) const;
  // A backward cursor at the last key admitted by `upper`, ending after the last key `lower`
  // refuses; empty when the bounds admit nothing.
  ReverseCursor seek_reverse(Bound lower, const Bound& upper) const;

  // Stores or replaces a pair. `key` and `value` must not point into this tree. Gives the length
  // of the value it replaced; none when the key was new.
  std::optional<size_t> put(const BTreeEdit& edit, std::string_view key, std::string_view value);
  // Removes `key`; false when it was absent (then nothing is copied).
  bool erase(const BTreeEdit& edit, std::string_view key);
  // Batches below this many writes are applied one key at a time, as puts and erases.
  static constexpr size_t kSmallBatch = 16;
  // Applies a batch of writes whose keys ascend strictly, leaf by leaf: each touched leaf is
  // rebuilt once with all of its writes and each touched inner node once, instead of one descent
  // from the root per key. The result is the same map as putting and erasing one by one.
  // The keys and values must not point into this tree. Gives the pairs it replaced or removed.
  BTreeDisplaced apply(const BTreeEdit& edit, std::span<const BTreeWrite> writes);

  // Checks the structure: ordering, separators, equal leaf depth, occupancy, capacities, the
  // entry count. Gives a description of the first fault found. For tests.
  std::optional<std::string> check_invariants(const BTreeShape& shape) const;
  size_t height() const;

 private:
  NodePtr root_;  // null for an empty tree
  size_t size_ = 0;
};

}  // namespace vuqra
