// Hnsw: one vector index opened for one operation. It reads the index's AnnMeta, walks and
// rewrites the stored graph inside the caller's storage transaction, and caches every node record
// it reads; `add` and `remove` change the metadata in memory and `save` writes it back. A search
// over trees whose version the engine names shares what it decodes with every other search of
// that version (SharedGraphCaches). Thread-safety: one thread, one operation; isolation comes
// from the storage transaction; the shared tables are safe from any thread.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/big_endian.h"
#include "core/relational/ann/ann_meta.h"
#include "core/relational/ann/cand.h"
#include "core/relational/ann/distance.h"
#include "core/relational/ann/distance_memo.h"
#include "core/relational/ann/flat_links.h"
#include "core/relational/ann/flat_table.h"
#include "core/relational/ann/id_table.h"
#include "core/relational/ann/level.h"
#include "core/relational/ann/node_codec.h"
#include "core/relational/ann/node_store.h"
#include "core/relational/ann/registry.h"
#include "core/relational/ann/run_writer.h"
#include "core/relational/ann/shared_graph_caches.h"
#include "core/relational/ann/vector_metric.h"
#include "core/relational/schema/keys.h"
#include "core/result.h"
#include "core/storage.h"

namespace vuqra::ann {

class Hnsw {
 public:
  // The index over table.column, or none when its metadata is absent. Encoding for undecodable
  // metadata, Corruption for an unknown metric byte.
  template <StorageReadTx Tx>
  static Result<std::optional<Hnsw>> load(Tx& tx, std::string_view table, std::string_view column);

  // Writes the metadata (as `add` and `remove` left it) under its key in "meta".
  template <StorageWriteTx Tx>
  void save(Tx& tx) const {
    tx.put(kMetaTree, metadata_key_, encode_ann_meta(ann_meta_));
  }

  const AnnMeta& ann_meta() const { return ann_meta_; }
  // Puts back metadata taken before an operation that failed: an index kept open across the rows
  // of one call then saves what it would have saved had each row opened it afresh.
  void rewind_metadata(const AnnMeta& meta) {
    ann_meta_ = meta;
    allow_dense_ids();
  }
  VectorMetric vector_metric() const { return vector_metric_; }
  // "{table}.{column}", as messages name the index.
  const std::string& label() const { return label_; }

  // Where `search` shares decoded nodes and lists with other searches over the same versions of
  // the index's trees; nullptr: each search reads and decodes for itself. By default the
  // process's SharedGraphCaches::global(). The results are the same either way.
  void share_decoded_through(SharedGraphCaches* caches) { shared_caches_ = caches; }

  // The decoded node with that id, or nullptr when there is none. Read through the cache: every
  // record is fetched and decoded at most once, absences are remembered too. The node stays
  // valid as long as this Hnsw. (The graph code itself reads nodes through node_ref, which
  // copies nothing.)
  template <StorageReadTx Tx>
  Result<const Node*> node(Tx& tx, uint64_t id);

  // The neighbour ids of a node on a level; empty when none are stored. Read through a cache
  // that put_links and remove write through (no one else writes inside one operation). The view
  // is valid until that node's list on that level is written again.
  template <StorageReadTx Tx>
  Result<std::span<const uint64_t>> links(Tx& tx, uint64_t id, uint8_t level);

  // Stores a neighbour list; an empty list is stored as an empty value. While writes are
  // deferred it is only remembered, and written by write_deferred.
  template <StorageWriteTx Tx>
  void put_links(Tx& tx, uint64_t id, uint8_t level, std::span<const uint64_t> ids) {
    keep_links(id, level, ids);
    if (deferring_) return defer(LinkId{id, level}, LinkChange::Put);
    tx.put(links_tree_, link_key(id, level), encode_links(ids));
  }

  // For a bulk build (index creation, many rows in one call): from now on the node records that
  // `add` inserts and the neighbour lists that `add` and `remove` change are kept in memory
  // only, so a list rewritten by many insertions costs one storage write and the transaction
  // never holds more than one version of it, nor a second copy of what the caches hold. Reads go
  // through the caches, so the graph reads as if everything had been written; pk map entries are
  // written at once.
  void defer_writes() {
    deferring_ = true;
    flat_links0_ = FlatLinks(cap(0));
  }
  // Writes every list changed since defer_writes (or deletes it), each once, in key order, as it
  // last stood, then every node record added and not removed since, in id order, letting the
  // cached copies go as they are written; then writes go straight through again. Call it also
  // when an operation fails: the transaction then holds what immediate writes would have left.
  template <StorageWriteTx Tx>
  void write_deferred(Tx& tx);

  std::optional<std::vector<float>> prepare(std::span<const float> v) const {
    return ann::prepare(vector_metric_, v);
  }
  float dist(std::span<const float> a, std::span<const float> b) const {
    return ann::dist(vector_metric_, a, b);
  }

  // Up to ef nearest candidates found on one level from the (non-empty) entries, whose distances
  // are already to q; ascending in Cand order. With a memo, distances to q it holds are taken
  // from it and the others are added to it.
  template <StorageReadTx Tx>
  Result<std::vector<Cand>> search_layer(Tx& tx, std::span<const float> q,
                                         std::span<const Cand> entries, size_t ef, uint8_t level,
                                         DistanceMemo* memo = nullptr);

  // Up to n ids out of candidates sorted ascending by distance to a base point: a candidate is
  // kept only when it is nearer to the base than to every node kept before it.
  template <StorageReadTx Tx>
  Result<std::vector<uint64_t>> select(Tx& tx, std::span<const Cand> candidates, size_t n);

  // A neighbour list of the node at `base` on `level`, without ids of missing nodes and cut to
  // its cap (m, or 2m on level 0) by `select` when longer.
  template <StorageReadTx Tx>
  Result<std::vector<uint64_t>> shrink(Tx& tx, std::span<const float> base,
                                       std::span<const uint64_t> ids, uint8_t level);

  // Inserts a row's vector under its pk key. An empty vector, and under Cosine one that cannot be
  // normalised, is left out without error; a vector of another dimension than the index's is
  // InvalidQuery. Does not look for an existing node of the pk key: callers remove first.
  template <StorageWriteTx Tx>
  Status add(Tx& tx, std::string_view pk, std::span<const float> vector);

  // The pk keys of up to ef approximate nearest nodes to the prepared query, nearest first. A
  // memo (of this query's distances, from earlier searches) saves computing them again; the
  // answer is the same with or without one.
  template <StorageReadTx Tx>
  Result<std::vector<std::string>> search(Tx& tx, std::span<const float> q, size_t ef,
                                          DistanceMemo* memo = nullptr);

  // Takes a row's node out of the index and repairs the lists that named it; an absent pk key is
  // no error. Picks a new entry point when the entry point goes.
  template <StorageWriteTx Tx>
  Status remove(Tx& tx, std::string_view pk);

 private:
  Hnsw(AnnMeta meta, VectorMetric metric, std::string_view table, std::string_view column)
      : ann_meta_(meta),
        label_(fmt::format("{}.{}", table, column)),
        metadata_key_(meta_key(table, column)),
        nodes_tree_(nodes_table(table, column)),
        links_tree_(links_table(table, column)),
        pks_tree_(pks_table(table, column)),
        vector_metric_(metric) {
    allow_dense_ids();
  }

  // Ids below next_id are the ones handed out: the per-id tables hold them in flat arrays.
  void allow_dense_ids() {
    nodes_.allow_dense_below(ann_meta_.next_id);
    links0_cache_.allow_dense_below(ann_meta_.next_id);
  }
  // The cached list of (id, level), empty when fresh, and whether it was absent.
  std::pair<std::vector<uint64_t>*, bool> cached_links(uint64_t id, uint8_t level) {
    return level == 0 ? links0_cache_.insert(id) : links_cache_.insert(LinkId{id, level});
  }
  std::vector<uint64_t>* find_cached_links(uint64_t id, uint8_t level) {
    return level == 0 ? links0_cache_.find(id) : links_cache_.find(LinkId{id, level});
  }
  // A list as the caches hold it: during a bulk build level 0 in flat rows first.
  std::optional<std::span<const uint64_t>> find_links(uint64_t id, uint8_t level) {
    if (level == 0) {
      if (std::optional<std::span<const uint64_t>> row = flat_links0_.find(id)) return row;
    }
    if (const std::vector<uint64_t>* cached = find_cached_links(id, level)) return *cached;
    return std::nullopt;
  }
  void keep_links(uint64_t id, uint8_t level, std::span<const uint64_t> ids) {
    if (level == 0 && deferring_ && flat_links0_.put(id, ids)) return;
    cached_links(id, level).first->assign(ids.begin(), ids.end());
  }

  size_t cap(uint8_t level) const {
    return level == 0 ? size_t{2} * ann_meta_.m : size_t{ann_meta_.m};
  }
  VuqError lost_entry() const {
    return VuqError::corruption(fmt::format("vector index '{}' lost its entry point", label_));
  }
  // Binds the shared tables of the transaction's versions of the node and link trees for the
  // search under way, and lets them go when it ends.
  class SharingScope {
   public:
    template <StorageReadTx Tx>
    SharingScope(Hnsw& index, const Tx& tx);
    SharingScope(const SharingScope&) = delete;
    SharingScope& operator=(const SharingScope&) = delete;
    ~SharingScope();

   private:
    Hnsw& index_;
  };
  template <StorageReadTx Tx>
  Result<const Node*> shared_node(Tx& tx, uint64_t id);
  template <StorageReadTx Tx>
  Result<std::span<const uint64_t>> shared_links(Tx& tx, uint64_t id, uint8_t level);

  // Asks for every cache line of [p, p + bytes) (nothing when p is null): the distance kernel
  // reads many vectors side by side, more streams than the hardware prefetcher follows.
  static void prefetch_whole(const void* p, size_t bytes) {
    if (p == nullptr) return;
    constexpr uintptr_t kLine = 64;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p) & ~(kLine - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(p) + bytes;
    for (uintptr_t line = start; line < end; line += kLine) {
      __builtin_prefetch(reinterpret_cast<const void*>(line));
    }
  }
  // out[i] = the distance of q to vectors[i]; out has vectors.size() items.
  void dists_to(std::span<const float> q, std::span<const std::span<const float>> vectors,
                std::span<float> out) {
    dist_many(vector_metric_, q, vectors, out);
  }
  // Candidates judged together by `select`: the widest distance kernel's lane count.
  static constexpr size_t kSelectAhead = 16;
  // Writes the deferred node records (those not removed since); `release` lets the cached
  // copies go as they are written.
  template <StorageWriteTx Tx>
  void write_deferred_nodes(Tx& tx, bool release);
  // The node of the highest level in the whole node tree, the lowest id among equals.
  template <StorageReadTx Tx>
  Status scan_for_entry(Tx& tx);

  struct LinkId {
    uint64_t id = 0;
    uint8_t level = 0;
    friend bool operator==(const LinkId&, const LinkId&) = default;
  };
  struct LinkIdHash {
    uint64_t operator()(const LinkId& k) const { return mix_id(k.id ^ (uint64_t{k.level} << 56)); }
  };
  struct Seen {};
  // A node as the graph code reads it: whether there is one, its level and its vector (valid as
  // long as this Hnsw, until write_deferred). `shared` is the shared record it came from, if any.
  struct NodeRef {
    bool found = false;
    uint8_t level = 0;
    std::span<const float> vector;
    const Node* shared = nullptr;
  };
  static NodeRef ref_of(const Node* n) {
    return n == nullptr ? NodeRef{} : NodeRef{true, n->level, n->vector, n};
  }
  NodeRef ref_of(uint64_t id, const NodeStore::Rec& rec) {
    return rec.present ? NodeRef{true, rec.level, nodes_.vector(id, rec), nullptr} : NodeRef{};
  }
  template <StorageReadTx Tx>
  Result<NodeRef> node_ref(Tx& tx, uint64_t id);
  // The pk key of a node node_ref found.
  std::string pk_of(uint64_t id, const NodeRef& n) {
    if (n.shared != nullptr) return n.shared->pk;
    const NodeStore::Rec* rec = nodes_.find(id);
    return rec == nullptr ? std::string() : std::string(nodes_.pk(*rec));
  }
  // What happens to a list whose write is deferred: the last change wins.
  enum class LinkChange : uint8_t { Put, Delete };
  void defer(const LinkId& key, LinkChange change) {
    auto [slot, fresh] = deferred_.insert(key);
    if (fresh) deferred_order_.push_back(key);
    *slot = change;
  }
  // Deletes a neighbour list (cached as empty), or defers that.
  template <StorageWriteTx Tx>
  void delete_links(Tx& tx, uint64_t id, uint8_t level) {
    keep_links(id, level, {});
    if (deferring_) return defer(LinkId{id, level}, LinkChange::Delete);
    tx.del(links_tree_, link_key(id, level));
  }

  AnnMeta ann_meta_;
  std::string label_;
  std::string metadata_key_;
  std::string_view nodes_tree_;
  std::string_view links_tree_;
  std::string_view pks_tree_;
  VectorMetric vector_metric_;
  // Every node record read or added, and the ids found missing; and the Node copies `node` made.
  NodeStore nodes_;
  FlatTable<uint64_t, std::unique_ptr<const Node>, IdHash> materialised_;
  // Every neighbour list read or written, decoded: level 0 by id, the sparse upper levels apart.
  IdTable<std::vector<uint64_t>> links0_cache_;
  // During a bulk build, the level-0 lists in flat rows (those that fit; the rest as above).
  FlatLinks flat_links0_;
  FlatTable<LinkId, std::vector<uint64_t>, LinkIdHash> links_cache_;
  // The visited set of search_layer, cleared per call: one per thread, kept across indexes and
  // operations, so that a short search meets a flat array already grown instead of hashing.
  // Two bytes an id: the set of a large index stays in a near cache.
  using VisitedSet = IdTable<Seen, uint16_t>;
  static VisitedSet& visited_set() {
    thread_local VisitedSet set;
    return set;
  }
  // Deferred writes: the change per list, the lists in the order first changed, and the ids of
  // the nodes added (ascending).
  bool deferring_ = false;
  FlatTable<LinkId, LinkChange, LinkIdHash> deferred_;
  std::vector<LinkId> deferred_order_;
  std::vector<uint64_t> deferred_nodes_;
  // Where searches share decoded data; null: they do not.
  SharedGraphCaches* shared_caches_ = &SharedGraphCaches::global();
  // The shared tables of the search under way (null outside a search, or when not shared), what
  // they refused to keep (alive until the search ends), and whether they refused anything.
  std::shared_ptr<NodeSlots> shared_nodes_;
  std::shared_ptr<LinkSlots> shared_links_;
  std::shared_ptr<SharedVectors> shared_vectors_;
  std::shared_ptr<SharedKeys> shared_keys_;
  // A row of shared_keys_: the length byte and up to 15 bytes, an integer key with room to spare.
  static constexpr size_t kKeyRow = 16;
  std::shared_ptr<SharedLinkRows> shared_link_rows_;
  std::vector<uint64_t> row_scratch_;
  std::vector<std::unique_ptr<const Node>> spilled_nodes_;
  std::vector<std::unique_ptr<const std::vector<uint64_t>>> spilled_links_;
  bool budget_refused_ = false;
};

template <StorageReadTx Tx>
Hnsw::SharingScope::SharingScope(Hnsw& index, const Tx& tx) : index_(index) {
  if constexpr (StorageTreeVersions<Tx>) {
    // Deferred writes are not in the trees the shared tables were filled from.
    if (index.shared_caches_ == nullptr || index.deferring_) return;
    // Ids are below next_id in the state the metadata was read from.
    const uint64_t capacity = index.ann_meta_.next_id;
    if (const std::optional<TreeVersion> v = tx.tree_version(index.nodes_tree_)) {
      index.shared_nodes_ = index.shared_caches_->nodes(index.nodes_tree_, *v, capacity);
      // Only beside the records: the vectors are taken from them.
      if (index.shared_nodes_ != nullptr && index.ann_meta_.dim != 0) {
        index.shared_vectors_ =
            index.shared_caches_->vectors(index.nodes_tree_, *v, capacity, index.ann_meta_.dim);
      }
      if (index.shared_nodes_ != nullptr) {
        index.shared_keys_ = index.shared_caches_->keys(index.nodes_tree_, *v, capacity, kKeyRow);
      }
    }
    if (const std::optional<TreeVersion> v = tx.tree_version(index.links_tree_)) {
      index.shared_links_ = index.shared_caches_->links(index.links_tree_, *v, capacity);
      // Only beside the lists: the rows are taken from them.
      if (index.shared_links_ != nullptr) {
        index.shared_link_rows_ =
            index.shared_caches_->link_rows(index.links_tree_, *v, capacity, index.cap(0) + 1);
      }
    }
  }
}

inline Hnsw::SharingScope::~SharingScope() {
  if (index_.budget_refused_) index_.shared_caches_->release_idle();
  index_.budget_refused_ = false;
  index_.shared_nodes_.reset();
  index_.shared_vectors_.reset();
  index_.shared_keys_.reset();
  index_.shared_link_rows_.reset();
  index_.shared_links_.reset();
  index_.spilled_nodes_.clear();
  index_.spilled_links_.clear();
}

template <StorageWriteTx Tx>
void Hnsw::write_deferred(Tx& tx) {
  // Key order: the id big-endian, then the level.
  std::sort(deferred_order_.begin(), deferred_order_.end(), [](const LinkId& a, const LinkId& b) {
    return a.id != b.id ? a.id < b.id : a.level < b.level;
  });
  // The records first: their vectors are most of what the store holds, and the chunks holding
  // them go as they are written, before the lists add to the tree.
  write_deferred_nodes(tx, true);
  RunWriter<Tx> lists(tx, links_tree_);
  for (size_t i = 0; i < deferred_order_.size(); ++i) {
    const LinkId& key = deferred_order_[i];
    if (*deferred_.find(key) == LinkChange::Delete) {
      lists.del(link_key(key.id, key.level));
    } else {
      lists.put(link_key(key.id, key.level), encode_links(*find_links(key.id, key.level)));
    }
    // Ids ascend: a chunk of rows goes once its last list is taken.
    if (i + 1 == deferred_order_.size() ||
        deferred_order_[i + 1].id / FlatLinks::kChunkIds != key.id / FlatLinks::kChunkIds) {
      flat_links0_.release_chunk_of(key.id);
    }
  }
  lists.flush();
  deferred_ = {};
  std::vector<LinkId>().swap(deferred_order_);
  // The lists are stored now; later reads fetch them again.
  links0_cache_ = {};
  links_cache_ = {};
  flat_links0_ = FlatLinks();
  allow_dense_ids();
  deferring_ = false;
}

template <StorageWriteTx Tx>
void Hnsw::write_deferred_nodes(Tx& tx, bool release) {
  RunWriter<Tx> records(tx, nodes_tree_);
  for (size_t i = 0; i < deferred_nodes_.size(); ++i) {
    const uint64_t id = deferred_nodes_[i];
    const NodeStore::Rec* rec = nodes_.find(id);
    // A node removed since is recorded as missing.
    if (rec != nullptr && rec->present) {
      records.put(be64(id), encode_node(rec->level, nodes_.pk(*rec), nodes_.vector(id, *rec)));
    }
    // Ids ascend: the vectors of a chunk go once its last deferred id is taken; the whole
    // store is dropped below, before any read.
    const bool chunk_done =
        i + 1 == deferred_nodes_.size() ||
        deferred_nodes_[i + 1] / NodeStore::kChunkIds != id / NodeStore::kChunkIds;
    if (release && chunk_done) nodes_.release_chunk_of(id);
  }
  records.flush();
  std::vector<uint64_t>().swap(deferred_nodes_);
  if (release) {
    nodes_ = {};
    materialised_ = {};
    allow_dense_ids();
  }
}

template <StorageReadTx Tx>
Result<std::optional<Hnsw>> Hnsw::load(Tx& tx, std::string_view table, std::string_view column) {
  VUQ_ASSIGN_OR_RETURN(std::optional<std::string> stored,
                       tx.get(kMetaTree, meta_key(table, column)));
  if (!stored) return std::optional<Hnsw>();
  VUQ_ASSIGN_OR_RETURN(AnnMeta meta, decode_ann_meta(*stored));
  VUQ_ASSIGN_OR_RETURN(VectorMetric metric, metric_from(meta.metric));
  return std::optional<Hnsw>(Hnsw(meta, metric, table, column));
}

template <StorageReadTx Tx>
Result<const Node*> Hnsw::node(Tx& tx, uint64_t id) {
  if (shared_nodes_ != nullptr) return shared_node(tx, id);
  VUQ_ASSIGN_OR_RETURN(const NodeRef n, node_ref(tx, id));
  if (!n.found) return nullptr;
  // Ids are never reused and a node never changes: a copy made once stays right while the
  // node is there.
  auto [copy, fresh] = materialised_.insert(id);
  if (fresh) {
    const NodeStore::Rec* rec = nodes_.find(id);
    *copy =
        std::make_unique<const Node>(Node{n.level, std::string(nodes_.pk(*rec)),
                                          std::vector<float>(n.vector.begin(), n.vector.end())});
  }
  return copy->get();
}

template <StorageReadTx Tx>
Result<Hnsw::NodeRef> Hnsw::node_ref(Tx& tx, uint64_t id) {
  if (shared_nodes_ != nullptr) {
    VUQ_ASSIGN_OR_RETURN(const Node* n, shared_node(tx, id));
    return ref_of(n);
  }
  if (const NodeStore::Rec* hit = nodes_.find(id)) return ref_of(id, *hit);
  VUQ_ASSIGN_OR_RETURN(std::optional<std::string> stored, tx.get(nodes_tree_, be64(id)));
  if (!stored) {
    nodes_.put_missing(id);
    return NodeRef{};
  }
  VUQ_ASSIGN_OR_RETURN(const Node n, decode_node(*stored));
  return NodeRef{true, n.level, nodes_.put(id, n.level, n.pk, n.vector), nullptr};
}

template <StorageReadTx Tx>
Result<const Node*> Hnsw::shared_node(Tx& tx, uint64_t id) {
  if (const std::optional<const Node*> kept = shared_nodes_->find(0, id)) return *kept;
  VUQ_ASSIGN_OR_RETURN(std::optional<std::string> stored, tx.get(nodes_tree_, be64(id)));
  std::optional<Node> decoded;
  if (stored) {
    VUQ_ASSIGN_OR_RETURN(Node n, decode_node(*stored));
    decoded = std::move(n);
  }
  if (const std::optional<const Node*> kept = shared_nodes_->publish(0, id, decoded)) return *kept;
  budget_refused_ = true;
  if (!decoded) return nullptr;
  return spilled_nodes_.emplace_back(std::make_unique<const Node>(std::move(*decoded))).get();
}

template <StorageReadTx Tx>
Result<std::span<const uint64_t>> Hnsw::shared_links(Tx& tx, uint64_t id, uint8_t level) {
  using Ids = std::vector<uint64_t>;
  SharedLinkRows* const rows = level == 0 ? shared_link_rows_.get() : nullptr;
  if (rows != nullptr) {
    if (const uint64_t* row = rows->find(id)) {
      return std::span<const uint64_t>(row + 1, static_cast<size_t>(row[0]));
    }
  }
  // A list found in the slot table goes to the flat rows too, when it fits one.
  auto as_span = [&](const Ids* ids) {
    const std::span<const uint64_t> list =
        ids == nullptr ? std::span<const uint64_t>() : std::span<const uint64_t>(*ids);
    if (rows != nullptr && list.size() < rows->width()) {
      row_scratch_.assign(1, list.size());
      row_scratch_.insert(row_scratch_.end(), list.begin(), list.end());
      rows->publish(id, row_scratch_);
    }
    return list;
  };
  if (const std::optional<const Ids*> kept = shared_links_->find(level, id)) return as_span(*kept);
  VUQ_ASSIGN_OR_RETURN(std::optional<std::string> stored, tx.get(links_tree_, link_key(id, level)));
  std::optional<Ids> decoded;
  if (stored) decoded = decode_links(*stored);
  if (const std::optional<const Ids*> kept = shared_links_->publish(level, id, decoded)) {
    return as_span(*kept);
  }
  budget_refused_ = true;
  if (!decoded) return std::span<const uint64_t>();
  return std::span<const uint64_t>(
      *spilled_links_.emplace_back(std::make_unique<const Ids>(std::move(*decoded))));
}

template <StorageReadTx Tx>
Result<std::span<const uint64_t>> Hnsw::links(Tx& tx, uint64_t id, uint8_t level) {
  if (shared_links_ != nullptr) return shared_links(tx, id, level);
  if (const std::optional<std::span<const uint64_t>> cached = find_links(id, level)) return *cached;
  VUQ_ASSIGN_OR_RETURN(std::optional<std::string> stored, tx.get(links_tree_, link_key(id, level)));
  if (level == 0 && deferring_) {
    keep_links(id, level, stored ? decode_links(*stored) : std::vector<uint64_t>());
    return *find_links(id, level);
  }
  std::vector<uint64_t>& slot = *cached_links(id, level).first;
  if (stored) slot = decode_links(*stored);
  return std::span<const uint64_t>(slot);
}

template <StorageReadTx Tx>
Result<std::vector<Cand>> Hnsw::search_layer(Tx& tx, std::span<const float> q,
                                             std::span<const Cand> entries, size_t ef,
                                             uint8_t level, DistanceMemo* memo) {
  VisitedSet& visited = visited_set();
  visited.allow_dense_below(ann_meta_.next_id);
  visited.clear();
  std::priority_queue<Cand, std::vector<Cand>, std::greater<>> candidates;  // nearest on top
  std::priority_queue<Cand> w;                                              // furthest on top
  for (const Cand& e : entries) {
    visited.insert(e.id);
    candidates.push(e);
    w.push(e);
  }
  while (w.size() > ef) w.pop();
  std::vector<uint64_t> fresh_ids;
  std::vector<const Node*> fresh_shared;
  std::vector<std::span<const float>> fresh;
  std::vector<float> d;
  // With a memo: the places in `fresh` of the vectors it lacks, those vectors, their distances.
  std::vector<size_t> unknown;
  std::vector<std::span<const float>> unknown_vectors;
  std::vector<float> unknown_d;
  while (!candidates.empty()) {
    const Cand c = candidates.top();
    candidates.pop();
    // Plain float comparison: a NaN never stops the search.
    if (w.size() >= ef && !w.empty() && c.dist > w.top().dist) break;
    VUQ_ASSIGN_OR_RETURN(const std::span<const uint64_t> neighbours, links(tx, c.id, level));
    fresh_ids.clear();
    fresh_shared.clear();
    fresh.clear();
    // Three passes, so that the fetches overlap. The first keeps the unvisited neighbours and
    // starts fetching each one's vector, which lies at a place given by the id, and its record.
    // The second reads the records; a vector the flat tables do not hold yet is found through
    // its shared record, which the third pass reads.
    SharedVectors* const flat = shared_vectors_.get();
    for (const uint64_t v : neighbours) {
      if (!visited.insert(v).second) continue;
      fresh_ids.push_back(v);
      // A distance an earlier attempt computed needs no vector: fetching it would only take
      // memory bandwidth from those that do.
      if (memo != nullptr && memo->find(v) != nullptr) continue;
      if (flat != nullptr) {
        prefetch_whole(flat->place(v), flat->width() * sizeof(float));
      } else if (shared_nodes_ == nullptr) {
        prefetch_whole(nodes_.chunk_place(v), ann_meta_.dim * sizeof(float));
        nodes_.prefetch(v);
      }
    }
    size_t kept = 0;
    for (const uint64_t v : fresh_ids) {
      const float* held = flat != nullptr ? flat->find(v) : nullptr;
      if (held != nullptr) {
        fresh_shared.push_back(nullptr);
        fresh.emplace_back(held, flat->width());
      } else if (shared_nodes_ != nullptr) {
        VUQ_ASSIGN_OR_RETURN(const Node* n, shared_node(tx, v));
        if (n == nullptr) continue;
        __builtin_prefetch(n);
        fresh_shared.push_back(n);
        fresh.emplace_back();
      } else {
        VUQ_ASSIGN_OR_RETURN(const NodeRef n, node_ref(tx, v));
        if (!n.found) continue;
        fresh_shared.push_back(nullptr);
        fresh.push_back(n.vector);
      }
      fresh_ids[kept++] = v;
    }
    fresh_ids.resize(kept);
    for (size_t k = 0; k < fresh.size(); ++k) {
      if (fresh_shared[k] == nullptr) continue;
      fresh[k] = fresh_shared[k]->vector;
      if (flat != nullptr && fresh[k].size() == flat->width()) {
        flat->publish(fresh_ids[k], fresh[k]);
      }
      prefetch_whole(fresh[k].data(), fresh[k].size() * sizeof(float));
    }
    // The distances are computed together; they are then taken in list order, each deciding
    // against W as it stands after the ones before it.
    d.resize(fresh.size());
    if (memo == nullptr) {
      dist_many(vector_metric_, q, fresh, d);
    } else {
      unknown.clear();
      unknown_vectors.clear();
      for (size_t k = 0; k < fresh.size(); ++k) {
        if (const float* known = memo->find(fresh_ids[k])) {
          d[k] = *known;
        } else {
          unknown.push_back(k);
          unknown_vectors.push_back(fresh[k]);
        }
      }
      unknown_d.resize(unknown.size());
      dist_many(vector_metric_, q, unknown_vectors, unknown_d);
      for (size_t i = 0; i < unknown.size(); ++i) {
        d[unknown[i]] = unknown_d[i];
        memo->put(fresh_ids[unknown[i]], unknown_d[i]);
      }
    }
    for (size_t k = 0; k < fresh.size(); ++k) {
      if (w.size() < ef || (!w.empty() && d[k] < w.top().dist)) {
        const Cand found{fresh_ids[k], d[k]};
        // Its list is likely read soon: fetch it now when it lies at a known place.
        if (level == 0) {
          const uint64_t* row = shared_link_rows_ != nullptr ? shared_link_rows_->place(found.id)
                                                             : flat_links0_.place(found.id);
          prefetch_whole(row, (cap(0) + 1) * sizeof(uint64_t));
        }
        candidates.push(found);
        w.push(found);
        if (w.size() > ef) w.pop();
      }
    }
  }
  std::vector<Cand> out(w.size());
  for (size_t i = out.size(); i-- > 0; w.pop()) out[i] = w.top();
  return out;
}

template <StorageReadTx Tx>
Result<std::vector<uint64_t>> Hnsw::select(Tx& tx, std::span<const Cand> candidates, size_t n) {
  std::vector<uint64_t> kept_ids;
  std::vector<std::span<const float>> kept;
  // Candidates are judged kSelectAhead at a time. First against each node kept before the group,
  // nearest kept first: the distances of the group members still standing are computed together,
  // one lane each (a distance is the same bits either way round), and a member that is not
  // strictly nearer to the base drops out. Then in order, as the one-by-one rule has it, against
  // the nodes kept within the group, until n are kept; distances computed for members after the
  // n-th kept one are never looked at. The callers have read every candidate's node already, so
  // reading ahead meets no error the one-by-one order would not.
  std::vector<const Cand*> group;
  std::vector<std::span<const float>> group_nodes;
  std::vector<float> d;
  size_t next = 0;
  while (next < candidates.size() && kept_ids.size() < n) {
    group.clear();
    group_nodes.clear();
    while (next < candidates.size() && group.size() < kSelectAhead) {
      const Cand& c = candidates[next++];
      VUQ_ASSIGN_OR_RETURN(const NodeRef cn, node_ref(tx, c.id));
      if (!cn.found) continue;
      group.push_back(&c);
      group_nodes.push_back(cn.vector);
    }
    const size_t before = kept.size();
    for (size_t j = 0; j < before && !group.empty(); ++j) {
      d.resize(group.size());
      dists_to(kept[j], group_nodes, d);
      size_t standing = 0;
      for (size_t i = 0; i < group.size(); ++i) {
        // NaN rejects.
        if (!(group[i]->dist < d[i])) continue;
        group[standing] = group[i];
        group_nodes[standing] = group_nodes[i];
        ++standing;
      }
      group.resize(standing);
      group_nodes.resize(standing);
    }
    for (size_t i = 0; i < group.size() && kept_ids.size() < n; ++i) {
      bool keep = true;
      for (size_t j = before; keep && j < kept.size(); ++j) {
        keep = group[i]->dist < dist(group_nodes[i], kept[j]);
      }
      if (keep) {
        kept_ids.push_back(group[i]->id);
        kept.push_back(group_nodes[i]);
      }
    }
  }
  return kept_ids;
}

template <StorageReadTx Tx>
Result<std::vector<uint64_t>> Hnsw::shrink(Tx& tx, std::span<const float> base,
                                           std::span<const uint64_t> ids, uint8_t level) {
  std::vector<uint64_t> ids_left;
  std::vector<std::span<const float>> nodes;
  for (const uint64_t id : ids) {
    VUQ_ASSIGN_OR_RETURN(const NodeRef n, node_ref(tx, id));
    if (!n.found) continue;
    ids_left.push_back(id);
    nodes.push_back(n.vector);
  }
  if (ids_left.size() <= cap(level)) return ids_left;
  std::vector<float> d(nodes.size());
  dists_to(base, nodes, d);
  std::vector<Cand> survivors(ids_left.size());
  for (size_t k = 0; k < survivors.size(); ++k) survivors[k] = Cand{ids_left[k], d[k]};
  std::stable_sort(survivors.begin(), survivors.end());
  return select(tx, survivors, cap(level));
}

template <StorageWriteTx Tx>
Status Hnsw::add(Tx& tx, std::string_view pk, std::span<const float> vector) {
  if (vector.empty()) return ok_status();
  if (ann_meta_.count == 0) {
    ann_meta_.dim = static_cast<uint32_t>(vector.size());
  } else if (vector.size() != ann_meta_.dim) {
    return VuqError::invalid_query(
        fmt::format("vector index '{}' holds {}-dimensional vectors; this row has {}", label_,
                    ann_meta_.dim, vector.size()));
  }
  std::optional<std::vector<float>> prepared = prepare(vector);
  if (!prepared) return ok_status();
  const uint64_t id = ann_meta_.next_id++;
  allow_dense_ids();
  const uint8_t level = level_for(pk, ann_meta_.m);
  if (deferring_) {
    deferred_nodes_.push_back(id);
  } else {
    tx.put(nodes_tree_, be64(id), encode_node(level, pk, *prepared));
  }
  tx.put(pks_tree_, std::string(pk), be64(id));
  ann_meta_.count += 1;
  const std::span<const float> v = nodes_.put(id, level, pk, *prepared);

  if (!ann_meta_.entry) {
    ann_meta_.entry = id;
    ann_meta_.max_level = level;
    return ok_status();
  }
  const uint8_t top = std::min(level, ann_meta_.max_level);
  VUQ_ASSIGN_OR_RETURN(const NodeRef entry, node_ref(tx, *ann_meta_.entry));
  if (!entry.found) return lost_entry();
  std::vector<Cand> w{Cand{*ann_meta_.entry, dist(v, entry.vector)}};
  for (int l = ann_meta_.max_level; l > top; --l) {
    VUQ_ASSIGN_OR_RETURN(w, search_layer(tx, v, w, 1, static_cast<uint8_t>(l)));
  }
  const size_t ef = std::max(ann_meta_.m, ann_meta_.ef_construction);
  for (int l = top; l >= 0; --l) {
    const auto lv = static_cast<uint8_t>(l);
    VUQ_ASSIGN_OR_RETURN(w, search_layer(tx, v, w, ef, lv));
    VUQ_ASSIGN_OR_RETURN(const std::vector<uint64_t> chosen, select(tx, w, ann_meta_.m));
    put_links(tx, id, lv, chosen);
    for (const uint64_t s : chosen) {
      VUQ_ASSIGN_OR_RETURN(const NodeRef sn, node_ref(tx, s));
      if (!sn.found) continue;
      VUQ_ASSIGN_OR_RETURN(const std::span<const uint64_t> stored, links(tx, s, lv));
      std::vector<uint64_t> list(stored.begin(), stored.end());
      list.push_back(id);
      VUQ_ASSIGN_OR_RETURN(list, shrink(tx, sn.vector, list, lv));
      put_links(tx, s, lv, list);
    }
  }
  if (level > ann_meta_.max_level) {
    ann_meta_.entry = id;
    ann_meta_.max_level = level;
  }
  return ok_status();
}

template <StorageReadTx Tx>
Result<std::vector<std::string>> Hnsw::search(Tx& tx, std::span<const float> q, size_t ef,
                                              DistanceMemo* memo) {
  if (!ann_meta_.entry) return std::vector<std::string>();
  const SharingScope sharing(*this, tx);
  VUQ_ASSIGN_OR_RETURN(const NodeRef entry, node_ref(tx, *ann_meta_.entry));
  if (!entry.found) return lost_entry();
  std::vector<Cand> w{Cand{*ann_meta_.entry, dist(q, entry.vector)}};
  for (int l = ann_meta_.max_level; l >= 1; --l) {
    VUQ_ASSIGN_OR_RETURN(w, search_layer(tx, q, w, 1, static_cast<uint8_t>(l), memo));
  }
  VUQ_ASSIGN_OR_RETURN(w, search_layer(tx, q, w, ef, 0, memo));
  std::vector<std::string> pks;
  pks.reserve(w.size());
  if (shared_nodes_ != nullptr) {
    // The records lie scattered on the heap; the keys of the flat table lie where the ids say, so
    // they are all fetched at once and their misses overlap. A key found only in its record goes
    // to the table for the next search.
    SharedKeys* const keys = shared_keys_.get();
    if (keys != nullptr) {
      for (const Cand& c : w) {
        if (const char* place = keys->place(c.id)) __builtin_prefetch(place);
      }
    }
    for (const Cand& c : w) {
      if (const char* row = keys != nullptr ? keys->find(c.id) : nullptr) {
        pks.emplace_back(row + 1, static_cast<uint8_t>(row[0]));
        continue;
      }
      VUQ_ASSIGN_OR_RETURN(const Node* n, shared_node(tx, c.id));
      if (n == nullptr) continue;
      pks.push_back(n->pk);
      if (keys != nullptr && n->pk.size() < kKeyRow) {
        std::array<char, kKeyRow> row{};
        row[0] = static_cast<char>(n->pk.size());
        std::copy(n->pk.begin(), n->pk.end(), row.begin() + 1);
        keys->publish(c.id, std::span<const char>(row.data(), n->pk.size() + 1));
      }
    }
    return pks;
  }
  for (const Cand& c : w) {
    VUQ_ASSIGN_OR_RETURN(const NodeRef n, node_ref(tx, c.id));
    if (n.found) pks.push_back(pk_of(c.id, n));
  }
  return pks;
}

template <StorageWriteTx Tx>
Status Hnsw::remove(Tx& tx, std::string_view pk) {
  VUQ_ASSIGN_OR_RETURN(std::optional<std::string> stored, tx.get(pks_tree_, pk));
  if (!stored) return ok_status();
  if (stored->size() != kBe64Bytes) return VuqError::corruption(std::string(kMalformedId));
  const uint64_t id = read_be64(*stored);
  tx.del(pks_tree_, std::string(pk));
  VUQ_ASSIGN_OR_RETURN(const NodeRef removed, node_ref(tx, id));
  // Its vector stays where it is; the store records the id as missing from now on.
  nodes_.put_missing(id);
  tx.del(nodes_tree_, be64(id));
  if (!removed.found) return ok_status();
  if (ann_meta_.count > 0) ann_meta_.count -= 1;

  // The removed node's neighbour lists as they were, per level: the first source of a new entry.
  std::vector<std::vector<uint64_t>> kept_lists;
  for (int l = 0; l <= removed.level; ++l) {
    const auto lv = static_cast<uint8_t>(l);
    VUQ_ASSIGN_OR_RETURN(const std::span<const uint64_t> own, links(tx, id, lv));
    std::vector<uint64_t> neighbours(own.begin(), own.end());
    delete_links(tx, id, lv);
    for (const uint64_t x : neighbours) {
      VUQ_ASSIGN_OR_RETURN(const NodeRef xn, node_ref(tx, x));
      if (!xn.found) continue;
      VUQ_ASSIGN_OR_RETURN(const std::span<const uint64_t> x_stored, links(tx, x, lv));
      if (std::find(x_stored.begin(), x_stored.end(), id) == x_stored.end()) continue;
      std::vector<uint64_t> list(x_stored.begin(), x_stored.end());
      std::erase(list, id);
      for (const uint64_t y : neighbours) {
        if (y != x && std::find(list.begin(), list.end(), y) == list.end()) list.push_back(y);
      }
      VUQ_ASSIGN_OR_RETURN(list, shrink(tx, xn.vector, list, lv));
      put_links(tx, x, lv, list);
    }
    kept_lists.push_back(std::move(neighbours));
  }

  if (ann_meta_.entry != id) return ok_status();
  ann_meta_.entry.reset();
  ann_meta_.max_level = 0;
  for (size_t l = kept_lists.size(); l-- > 0;) {
    std::optional<uint8_t> best;
    uint64_t best_id = 0;
    for (const uint64_t x : kept_lists[l]) {
      VUQ_ASSIGN_OR_RETURN(const NodeRef xn, node_ref(tx, x));
      if (xn.found && (!best || xn.level > *best)) {
        best = xn.level;
        best_id = x;
      }
    }
    if (best) {
      ann_meta_.entry = best_id;
      ann_meta_.max_level = *best;
      return ok_status();
    }
  }
  if (ann_meta_.count == 0) return ok_status();
  // The scan reads the stored records: deferred ones are stored first (and stay cached).
  write_deferred_nodes(tx, false);
  return scan_for_entry(tx);
}

template <StorageReadTx Tx>
Status Hnsw::scan_for_entry(Tx& tx) {
  auto cursor = tx.scan(nodes_tree_, Bound(Unbounded{}), Bound(Unbounded{}));
  std::optional<uint64_t> chosen;
  uint8_t chosen_level = 0;
  while (std::optional<ScanItem> item = cursor.next()) {
    if (!item->ok()) return std::move(*item).error();
    const KeyValue& kv = item->value();
    if (kv.value.empty()) return VuqError::corruption(std::string(kMalformedNode));
    const auto level = static_cast<uint8_t>(kv.value[0]);
    if (chosen && level <= chosen_level) continue;
    if (kv.key.size() != kBe64Bytes) return VuqError::corruption(std::string(kMalformedId));
    chosen = read_be64(kv.key);
    chosen_level = level;
  }
  if (chosen) {
    ann_meta_.entry = chosen;
    ann_meta_.max_level = chosen_level;
  }
  return ok_status();
}

}  // namespace vuqra::ann
