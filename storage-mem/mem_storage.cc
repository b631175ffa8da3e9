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

std::optional<std::string_view> snapshot_find(const MemRootSnapshot& snapshot,
                                              std::string_view tree, std::string_view key) {
  const MemTree* t = snapshot.find(tree);
  if (t == nullptr) return std::nullopt;
  return t->btree.find(key);
}

void snapshot_find_many(const MemRootSnapshot& snapshot, std::string_view tree,
                        std::span<const std::string_view> keys,
                        std::span<std::optional<std::string_view>> found) {
  const MemTree* t = snapshot.find(tree);
  if (t == nullptr) {
    std::fill(found.begin(), found.end(), std::nullopt);
    return;
  }
  t->btree.find_many(keys, found);
}

Result<std::optional<std::string>> owned(std::optional<std::string_view> value) {
  if (!value) return std::optional<std::string>();
  return std::optional<std::string>(std::string(*value));
}

// Whether `tree` holds no key at or above `key`. A load in key order asks whether each new key is
// stored; the rightmost path answers that without a search at every level.
bool above_all(const CowBTree& tree, std::string_view key) {
  const std::optional<std::string_view> last = tree.last_key();
  return !last || *last < key;
}

MemCursor tree_scan(const CowBTree& tree, const Bound& lower, Bound upper) {
  if (bounds_empty(lower, upper)) return MemCursor();
  return MemCursor(tree.seek(lower, std::move(upper)));
}

MemReverseCursor tree_scan_reverse(const CowBTree& tree, Bound lower, const Bound& upper) {
  return MemReverseCursor(tree.seek_reverse(std::move(lower), upper));
}

}  // namespace

const MemTree* MemRootSnapshot::find(std::string_view tree) const {
  auto it = tree_position(trees, tree);
  if (it == trees.end() || it->first != tree) return nullptr;
  return &it->second;
}

std::optional<std::vector<std::string>> MemReadTx::changed_keys(std::string_view tree,
                                                                uint64_t since) const {
  const std::optional<TreeVersion> version = tree_version(tree);
  if (!version || snapshot_->history == nullptr) return std::nullopt;
  return snapshot_->history->changed_keys(tree, since, version->version);
}

std::optional<TreeVersion> MemRootSnapshot::tree_version(std::string_view tree) const {
  const MemTree* t = find(tree);
  if (t == nullptr) return std::nullopt;
  return TreeVersion{store, t->version};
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
  return owned(lend(tree, key));
}

std::optional<std::string_view> MemReadTx::lend(std::string_view tree, std::string_view key) const {
  return snapshot_find(*snapshot_, tree, key);
}

void MemReadTx::lend_many(std::string_view tree, std::span<const std::string_view> keys,
                          std::span<std::optional<std::string_view>> found) const {
  snapshot_find_many(*snapshot_, tree, keys, found);
}

MemCursor MemReadTx::scan(std::string_view tree, Bound lower, Bound upper) const {
  const MemTree* t = snapshot_->find(tree);
  if (t == nullptr) return MemCursor();
  return tree_scan(t->btree, lower, std::move(upper));
}

MemReverseCursor MemReadTx::scan_reverse(std::string_view tree, Bound lower,
                                         const Bound& upper) const {
  const MemTree* t = snapshot_->find(tree);
  if (t == nullptr) return MemReverseCursor();
  return tree_scan_reverse(t->btree, std::move(lower), upper);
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
      trees_(std::move(other.trees_)),
      last_(other.last_),
      own_log_(std::move(other.own_log_)) {}

MemWriteTx& MemWriteTx::operator=(MemWriteTx&& other) noexcept {
  if (this != &other) {
    release();
    backend_ = std::exchange(other.backend_, nullptr);
    snapshot_ = std::move(other.snapshot_);
    trees_ = std::move(other.trees_);
    last_ = other.last_;
    own_log_ = std::move(other.own_log_);
  }
  return *this;
}

MemWriteTx::~MemWriteTx() { release(); }

void MemWriteTx::release() {
  trees_.clear();
  last_ = 0;
  snapshot_.reset();
  if (backend_ != nullptr) std::exchange(backend_, nullptr)->release_writer();
}

MemWriteTx::TxTree* MemWriteTx::written(std::string_view tree) const {
  if (last_ < trees_.size() && trees_[last_].name == tree) return &trees_[last_];
  for (size_t i = 0; i < trees_.size(); ++i) {
    if (trees_[i].name == tree) {
      last_ = i;
      return &trees_[i];
    }
  }
  return nullptr;
}

MemWriteTx::TxTree& MemWriteTx::tree_for_write(std::string_view tree) {
  if (TxTree* t = written(tree)) return *t;
  // Most transactions write a table and its indexes: one allocation for their trees.
  if (trees_.empty()) trees_.reserve(kTreesReserved);
  TxTree& t = trees_.emplace_back();
  t.name = tree;
  if (const MemTree* published = snapshot_->find(tree)) t.btree = published->btree;
  last_ = trees_.size() - 1;
  return t;
}

void MemWriteTx::apply_buffer(TxTree& t) const {
  if (t.buffer.empty()) return;
  // Nodes stamped with the tree's epoch were made by this transaction and are changed in place,
  // unless a cursor still walks the version they belong to: then a fresh epoch copies them.
  if (t.epoch == 0 || t.btree.root_shared()) t.epoch = ++backend_->epoch_;
  const BTreeEdit edit{t.epoch, backend_->shape_};
  t.buffer.apply_sorted([&](std::span<const BTreeWrite> slice) { t.btree.apply(edit, slice); });
  t.buffer.clear();
}

Result<std::optional<std::string>> MemWriteTx::get(std::string_view tree,
                                                   std::string_view key) const {
  return owned(lend(tree, key));
}

std::optional<std::string_view> MemWriteTx::lend(std::string_view tree,
                                                 std::string_view key) const {
  TxTree* t = written(tree);
  if (t == nullptr) return snapshot_find(*snapshot_, tree, key);
  if (const std::optional<std::optional<std::string_view>> write = t->buffer.find(key)) {
    return *write;
  }
  // Writes in key order mostly ask about keys above every stored one.
  if (t->buffer.ascending() && above_all(t->btree, key)) return std::nullopt;
  return t->btree.find(key);
}

void MemWriteTx::lend_many(std::string_view tree, std::span<const std::string_view> keys,
                           std::span<std::optional<std::string_view>> found) const {
  if (written(tree) == nullptr) {
    snapshot_find_many(*snapshot_, tree, keys, found);
    return;
  }
  // Pending writes answer first, key by key; this transaction's own reads are rarely batches.
  for (size_t i = 0; i < keys.size(); ++i) found[i] = lend(tree, keys[i]);
}

MemCursor MemWriteTx::scan(std::string_view tree, Bound lower, Bound upper) const {
  TxTree* t = written(tree);
  if (t == nullptr) {
    const MemTree* published = snapshot_->find(tree);
    if (published == nullptr) return MemCursor();
    return tree_scan(published->btree, lower, std::move(upper));
  }
  apply_buffer(*t);
  return tree_scan(t->btree, lower, std::move(upper));
}

MemReverseCursor MemWriteTx::scan_reverse(std::string_view tree, Bound lower,
                                          const Bound& upper) const {
  TxTree* t = written(tree);
  if (t == nullptr) {
    const MemTree* published = snapshot_->find(tree);
    if (published == nullptr) return MemReverseCursor();
    return tree_scan_reverse(published->btree, std::move(lower), upper);
  }
  apply_buffer(*t);
  return tree_scan_reverse(t->btree, std::move(lower), upper);
}

Result<std::vector<KeyValue>> MemWriteTx::range(std::string_view tree, Bound lower,
                                                Bound upper) const {
  return scan(tree, std::move(lower), std::move(upper)).collect();
}

std::optional<TreeVersion> MemWriteTx::tree_version(std::string_view tree) const {
  if (written(tree) != nullptr) return std::nullopt;
  return snapshot_->tree_version(tree);
}

std::optional<std::vector<std::string>> MemWriteTx::changed_keys(std::string_view tree,
                                                                 uint64_t since) const {
  const std::optional<TreeVersion> version = tree_version(tree);
  if (!version || snapshot_->history == nullptr) return std::nullopt;
  return snapshot_->history->changed_keys(tree, since, version->version);
}

std::optional<TreeVersion> MemWriteTx::base_tree_version(std::string_view tree) const {
  // A tree the snapshot does not hold is empty; no commit publishes version 0 (epochs start at
  // 1), and the history names an absent tree's version 0 too.
  return snapshot_->tree_version(tree).value_or(TreeVersion{snapshot_->store, 0});
}

OwnWrites MemWriteTx::own_writes_since(std::string_view tree, OwnWritesMark since) const {
  return own_log_.since(tree, since, [&]() -> std::optional<std::vector<std::string>> {
    const TxTree* t = written(tree);
    if (t == nullptr) return std::vector<std::string>();
    // The commit's key list, which a large transaction no longer keeps.
    const std::vector<std::string>* written_keys = t->keys.keys();
    if (written_keys == nullptr) return std::nullopt;
    std::vector<std::string> keys = *written_keys;
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
  });
}

void MemWriteTx::put(std::string_view tree, std::string key, std::string value) {
  add_write(tree, key, std::string_view(value));
}

void MemWriteTx::apply_run(std::string_view tree, std::span<const KeyValueView> pairs) {
  if (pairs.empty()) return;
  TxTree& t = tree_for_write(tree);
  if (pairs.size() > CommitHistory::kMaxKeysPerTree) {
    t.keys.give_up();
  } else {
    for (const KeyValueView& pair : pairs) t.keys.add(pair.key);
  }
  for (const KeyValueView& pair : pairs) own_log_.note(tree, pair.key);
  apply_buffer(t);  // the writes before the run come first
  if (t.epoch == 0 || t.btree.root_shared()) t.epoch = ++backend_->epoch_;
  std::vector<BTreeWrite> writes;
  writes.reserve(pairs.size());
  for (const KeyValueView& pair : pairs) writes.push_back(BTreeWrite{pair.key, pair.value});
  t.btree.apply(BTreeEdit{t.epoch, backend_->shape_}, writes);
}

void MemWriteTx::del(std::string_view tree, std::string key) {
  add_write(tree, key, std::nullopt);
}

void MemWriteTx::add_write(std::string_view tree, std::string_view key,
                           std::optional<std::string_view> value) {
  TxTree& t = tree_for_write(tree);
  t.buffer.add(key, value);
  t.keys.add(key);
  own_log_.note(tree, key);
  const size_t n = t.buffer.size();
  if (n >= kBufferedWritesMax &&
      (t.buffer.ascending() || n >= std::min(t.btree.size(), kScatteredWritesMax))) {
    apply_buffer(t);
  }
}

Status MemWriteTx::commit() && {
  assert(backend_ != nullptr && "commit of a released write transaction");
  if (backend_ == nullptr) return VuqError::backend("commit of a released write transaction");
  if (trees_.empty()) {
    release();
    return ok_status();
  }
  // Only while every write still sits in a buffer: a tree this transaction already edited is
  // private to it, and its old version is best let go outside the root lock.
  if (std::all_of(trees_.begin(), trees_.end(), [](const TxTree& t) {
        return t.epoch == 0 && t.buffer.size() < CowBTree::kSmallBatch;
      })) {
    std::vector<CommitHistory::TreeWrite> history = history_writes();
    if (!commit_in_place()) {
      release();
      return MemoryStorageBackend::stopped_error();
    }
    // The writer slot is still held: the published state is this commit's.
    record_history(std::move(history), *backend_->current_root().value());
    release();
    return ok_status();
  }
  // No other writer can have committed since this one began, so its snapshot is the current
  // root. The new root is built privately; readers keep running on the old one meanwhile.
  for (TxTree& t : trees_) apply_buffer(t);
  std::vector<CommitHistory::TreeWrite> history = history_writes();
  // Epochs grow with each edit, so a fresh one names this state of every tree written.
  const uint64_t version = ++backend_->epoch_;
  auto next = std::make_shared<MemRootSnapshot>(*snapshot_);
  for (TxTree& t : trees_) {
    auto it = tree_position(next->trees, t.name);
    const bool present = it != next->trees.end() && it->first == t.name;
    if (t.btree.empty()) {
      if (present) next->trees.erase(it);
      continue;
    }
    if (!present) it = next->trees.emplace(it, t.name, MemTree());
    it->second.btree = std::move(t.btree);
    it->second.version = version;
  }
  std::shared_ptr<const MemRootSnapshot> old;
  const MemRootSnapshot& published = *next;
  {
    std::unique_lock lock(backend_->root_mutex_);
    old = std::exchange(backend_->root_, std::move(next));
  }
  record_history(std::move(history), published);
  release();
  return ok_status();
}

std::vector<CommitHistory::TreeWrite> MemWriteTx::history_writes() noexcept {
  std::vector<CommitHistory::TreeWrite> writes;
  try {
    writes.reserve(trees_.size());
    for (TxTree& t : trees_) {
      const std::optional<TreeVersion> before = snapshot_->tree_version(t.name);
      writes.push_back(CommitHistory::TreeWrite{.tree = std::string(t.name),
                                                .before = before ? before->version : 0,
                                                .keys = std::move(t.keys).take()});
    }
  } catch (const std::bad_alloc&) {
    writes.clear();
  }
  return writes;
}

void MemWriteTx::record_history(std::vector<CommitHistory::TreeWrite> writes,
                                const MemRootSnapshot& published) noexcept {
  if (writes.empty() || published.history == nullptr) return;
  for (CommitHistory::TreeWrite& write : writes) {
    const std::optional<TreeVersion> after = published.tree_version(write.tree);
    write.after = after ? after->version : 0;
  }
  published.history->record(std::move(writes));
}

bool MemWriteTx::commit_in_place() {
  // Whatever allocates is done first, while the published state still stands: the next state's
  // tree list (without holds on the written trees' roots) and the sorted writes.
  auto next = std::make_shared<MemRootSnapshot>(*snapshot_);
  std::vector<std::vector<BTreeWrite>> writes;
  writes.reserve(trees_.size());
  for (TxTree& t : trees_) {
    auto it = tree_position(next->trees, t.name);
    if (it == next->trees.end() || it->first != t.name) {
      next->trees.emplace(it, t.name, MemTree());
    } else {
      it->second.btree = CowBTree();
    }
    writes.push_back(t.buffer.sorted());
  }
  std::unique_lock lock(backend_->root_mutex_);
  return publish_in_place(std::move(next), writes);
}

bool MemWriteTx::publish_in_place(std::shared_ptr<MemRootSnapshot> next,
                                  std::span<const std::vector<BTreeWrite>> writes) noexcept {
  // No other writer can have committed since this one began, so its snapshot is the published
  // one. Letting it go drops the last hold on the written roots unless a reader still has it.
  backend_->root_.reset();
  snapshot_.reset();
  try {
    for (size_t i = 0; i < trees_.size(); ++i) {
      TxTree& t = trees_[i];
      // Nodes of this transaction's epoch are changed in place, unless a cursor still walks the
      // version they belong to; nodes nothing else holds are changed in place too.
      if (t.epoch == 0 || t.btree.root_shared()) t.epoch = ++backend_->epoch_;
      t.btree.apply(BTreeEdit{t.epoch, backend_->shape_, true}, writes[i]);
    }
  } catch (const std::exception&) {
    // The old version is half changed and gone: with no root published every later transaction
    // is refused (transactions begun before keep theirs, whose nodes were not changed).
    return false;
  }
  const uint64_t version = ++backend_->epoch_;
  for (TxTree& t : trees_) {
    auto it = tree_position(next->trees, t.name);
    if (t.btree.empty()) {
      next->trees.erase(it);
      continue;
    }
    it->second.btree = std::move(t.btree);
    it->second.version = version;
  }
  backend_->root_ = std::move(next);
  return true;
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
      root_(std::make_shared<const MemRootSnapshot>(MemRootSnapshot{
          {}, new_store_number(), std::make_shared<CommitHistory>(),
          std::make_shared<StoreCaches>()})) {}

VuqError MemoryStorageBackend::stopped_error() {
  return VuqError::backend(
      "in-memory storage engine stopped: a commit ran out of memory while changing its trees in "
      "place, and their contents are lost; open a new database");
}

Result<std::shared_ptr<const MemRootSnapshot>> MemoryStorageBackend::current_root() const {
  std::shared_lock lock(root_mutex_);
  if (!root_) return stopped_error();
  return root_;
}

Result<MemReadTx> MemoryStorageBackend::begin_read() {
  VUQ_ASSIGN_OR_RETURN(std::shared_ptr<const MemRootSnapshot> root, current_root());
  return MemReadTx(std::move(root));
}

Result<MemWriteTx> MemoryStorageBackend::begin_write() {
  {
    std::unique_lock lock(writer_mutex_);
    writer_free_.wait(lock, [this] { return !writer_active_; });
    writer_active_ = true;
  }
  MemWriteTx tx(this, nullptr);  // owns the slot from here, also if the next line throws
  VUQ_ASSIGN_OR_RETURN(tx.snapshot_, current_root());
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
