#include "storage-mem/mem_storage.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <stdexcept>

namespace vuqra {
namespace {

// The first tree not named below `name` (works on const and changeable lists).
template <typename Trees>
auto tree_position(Trees& trees, std::string_view name) {
  return std::lower_bound(trees.begin(), trees.end(), name,
                          [](const auto& entry, std::string_view n) { return entry.first < n; });
}

Result<std::optional<std::string>> snapshot_get(const MemRootSnapshot& snapshot,
                                                std::string_view tree, std::string_view key) {
  const MemTree* t = snapshot.find(tree);
  if (t == nullptr) return std::optional<std::string>();
  std::optional<std::string_view> value = t->btree.find(key);
  if (!value) return std::optional<std::string>();
  return std::optional<std::string>(std::string(*value));
}

MemCursor snapshot_scan(const MemRootSnapshot& snapshot, std::string_view tree, Bound lower,
                        Bound upper, std::shared_ptr<const MemPendingTree> pending) {
  if (bounds_empty(lower, upper)) return MemCursor();
  const MemTree* t = snapshot.find(tree);
  if (t == nullptr && pending == nullptr) return MemCursor();
  CowBTree::Cursor base = t == nullptr ? CowBTree::Cursor() : t->btree.seek(lower, upper);
  return MemCursor(std::move(base), std::move(pending), lower, upper);
}

}  // namespace

const MemTree* MemRootSnapshot::find(std::string_view tree) const {
  auto it = tree_position(trees, tree);
  if (it == trees.end() || it->first != tree) return nullptr;
  return &it->second;
}

std::optional<TreeVersion> MemRootSnapshot::tree_version(std::string_view tree) const {
  const MemTree* t = find(tree);
  if (t == nullptr) return std::nullopt;
  return TreeVersion{store, t->version};
}

MemCursor::MemCursor(CowBTree::Cursor base, std::shared_ptr<const MemPendingTree> pending,
                     const Bound& lower, const Bound& upper)
    : base_(std::move(base)), pending_tree_(std::move(pending)) {
  if (pending_tree_ == nullptr) return;
  const MemPendingTree* writes = pending_tree_.get();
  const std::string* lo = bound_key(lower);
  const std::string* hi = bound_key(upper);
  pending_ = lo == nullptr                             ? writes->begin()
             : std::holds_alternative<Included>(lower) ? writes->lower_bound(*lo)
                                                       : writes->upper_bound(*lo);
  pending_end_ = hi == nullptr                             ? writes->end()
                 : std::holds_alternative<Included>(upper) ? writes->upper_bound(*hi)
                                                           : writes->lower_bound(*hi);
}

bool MemCursor::step(std::string_view& key, std::string_view& value) {
  if (base_taken_) {
    base_.next();
    base_taken_ = false;
  }
  while (true) {
    bool has_base = base_.valid();
    bool has_write = pending_tree_ != nullptr && pending_ != pending_end_;
    if (!has_base && !has_write) return false;
    if (has_write && (!has_base || pending_->first <= base_.key())) {
      // The pending write is the newest source: it replaces or hides the snapshot's pair.
      if (has_base && pending_->first == base_.key()) base_.next();
      auto write = pending_++;
      if (!write->second) continue;
      key = write->first;
      value = *write->second;
      return true;
    }
    // Handed out as views into the snapshot's leaf; the cursor moves on at the next step.
    key = base_.key();
    value = base_.value();
    base_taken_ = true;
    return true;
  }
}

std::optional<ScanItem> MemCursor::next() {
  std::string_view key;
  std::string_view value;
  if (!step(key, value)) return std::nullopt;
  return ScanItem(KeyValueView{key, value});
}

std::vector<KeyValue> MemCursor::collect() && {
  std::vector<KeyValue> out;
  std::string_view key;
  std::string_view value;
  while (step(key, value)) out.push_back(KeyValue{std::string(key), std::string(value)});
  return out;
}

Result<std::optional<std::string>> MemReadTx::get(std::string_view tree,
                                                  std::string_view key) const {
  return snapshot_get(*snapshot_, tree, key);
}

MemCursor MemReadTx::scan(std::string_view tree, Bound lower, Bound upper) const {
  return snapshot_scan(*snapshot_, tree, std::move(lower), std::move(upper), nullptr);
}

Result<std::vector<KeyValue>> MemReadTx::range(std::string_view tree, Bound lower,
                                               Bound upper) const {
  return scan(tree, std::move(lower), std::move(upper)).collect();
}

MemWriteTx::MemWriteTx(MemoryStorageBackend* backend,
                       std::shared_ptr<const MemRootSnapshot> snapshot)
    : backend_(backend), snapshot_(std::move(snapshot)) {}

MemWriteTx::MemWriteTx(MemWriteTx&& other) noexcept
    : backend_(std::exchange(other.backend_, nullptr)),
      snapshot_(std::move(other.snapshot_)),
      pending_(std::move(other.pending_)) {}

MemWriteTx& MemWriteTx::operator=(MemWriteTx&& other) noexcept {
  if (this != &other) {
    release();
    backend_ = std::exchange(other.backend_, nullptr);
    snapshot_ = std::move(other.snapshot_);
    pending_ = std::move(other.pending_);
  }
  return *this;
}

MemWriteTx::~MemWriteTx() { release(); }

void MemWriteTx::release() {
  pending_.clear();
  snapshot_.reset();
  if (backend_ != nullptr) std::exchange(backend_, nullptr)->release_writer();
}

Result<std::optional<std::string>> MemWriteTx::get(std::string_view tree,
                                                   std::string_view key) const {
  if (auto t = pending_.find(tree); t != pending_.end()) {
    if (auto w = t->second->find(key); w != t->second->end()) return w->second;
  }
  return snapshot_get(*snapshot_, tree, key);
}

MemCursor MemWriteTx::scan(std::string_view tree, Bound lower, Bound upper) const {
  auto t = pending_.find(tree);
  std::shared_ptr<const MemPendingTree> writes;
  if (t != pending_.end()) writes = t->second;
  return snapshot_scan(*snapshot_, tree, std::move(lower), std::move(upper), std::move(writes));
}

Result<std::vector<KeyValue>> MemWriteTx::range(std::string_view tree, Bound lower,
                                                Bound upper) const {
  return scan(tree, std::move(lower), std::move(upper)).collect();
}

std::optional<TreeVersion> MemWriteTx::tree_version(std::string_view tree) const {
  if (pending_.find(tree) != pending_.end()) return std::nullopt;
  return snapshot_->tree_version(tree);
}

MemPendingTree& MemWriteTx::pending_tree(std::string_view tree) {
  std::shared_ptr<MemPendingTree>& slot = pending_[tree];
  if (slot == nullptr) slot = std::make_shared<MemPendingTree>();
  return *slot;
}

void MemWriteTx::put(std::string_view tree, std::string key, std::string value) {
  pending_tree(tree).insert_or_assign(std::move(key), std::optional<std::string>(std::move(value)));
}

void MemWriteTx::del(std::string_view tree, std::string key) {
  pending_tree(tree).insert_or_assign(std::move(key), std::optional<std::string>());
}

Status MemWriteTx::commit() && {
  assert(backend_ != nullptr && "commit of a released write transaction");
  if (backend_ == nullptr) return VuqError::backend("commit of a released write transaction");
  if (pending_.empty()) {
    release();
    return ok_status();
  }
  // No other writer can have committed since this one began, so its snapshot is the current
  // root. The new root is built privately; readers keep running on the old one meanwhile.
  auto next = std::make_shared<MemRootSnapshot>(*snapshot_);
  BTreeEdit edit{++backend_->epoch_, backend_->shape_};
  std::vector<BTreeWrite> batch;
  for (const auto& [name, writes] : pending_) {
    auto it = tree_position(next->trees, name);
    if (it == next->trees.end() || it->first != name) it = next->trees.emplace(it, name, MemTree());
    // Epochs grow with each commit, so the tree's version names this state of it.
    it->second.version = edit.epoch;
    // The pending writes are already in key order: applied as one batch, leaf by leaf.
    batch.clear();
    batch.reserve(writes->size());
    for (const auto& [key, value] : *writes) {
      batch.push_back(
          BTreeWrite{key, value ? std::optional<std::string_view>(*value) : std::nullopt});
    }
    CowBTree& tree = it->second.btree;
    tree.apply(edit, batch);
    if (tree.empty()) next->trees.erase(it);
  }
  std::shared_ptr<const MemRootSnapshot> old;
  {
    std::unique_lock lock(backend_->root_mutex_);
    old = std::exchange(backend_->root_, std::move(next));
  }
  release();
  return ok_status();
}

namespace {

BTreeShape checked(BTreeShape shape) {
  if (!shape.valid()) {
    throw std::invalid_argument(fmt::format(
        "tree shape needs at least {} pairs per leaf and {} children per inner node, got {} and {}",
        BTreeShape::kMinLeafEntries, BTreeShape::kMinInnerChildren, shape.max_leaf_entries,
        shape.max_inner_children));
  }
  return shape;
}

}  // namespace

MemoryStorageBackend::MemoryStorageBackend(BTreeShape shape)
    : shape_(checked(shape)),
      root_(std::make_shared<const MemRootSnapshot>(
          MemRootSnapshot{{}, new_store_number()})) {}

std::shared_ptr<const MemRootSnapshot> MemoryStorageBackend::current_root() const {
  std::shared_lock lock(root_mutex_);
  return root_;
}

Result<MemReadTx> MemoryStorageBackend::begin_read() { return MemReadTx(current_root()); }

Result<MemWriteTx> MemoryStorageBackend::begin_write() {
  {
    std::unique_lock lock(writer_mutex_);
    writer_free_.wait(lock, [this] { return !writer_active_; });
    writer_active_ = true;
  }
  MemWriteTx tx(this, nullptr);  // owns the slot from here, also if the next line throws
  tx.snapshot_ = current_root();
  return tx;
}

void MemoryStorageBackend::release_writer() {
  {
    std::lock_guard lock(writer_mutex_);
    writer_active_ = false;
  }
  writer_free_.notify_one();
}

}  // namespace vuqra
