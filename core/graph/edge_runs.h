// EdgeRuns: the writes of a bulk edge creation gathered as three runs (edge records by id and
// the "adj_out" and "adj_in" keys) and placed tree by tree in ascending key order, instead of
// one buffered write per key: the keys share one buffer per tree rather than a string each, and
// each tree takes its run in one pass. The stored pairs are those of the edges' puts in turn
// (edge ids are fresh, so no key of a run is written twice).
// Thread-safety: none; it belongs to the thread holding the write transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/model.h"
#include "core/place_sorted_run.h"
#include "core/storage.h"

namespace vuqra::graph {

class EdgeRuns {
 public:
  // Gathered edges and key bytes past which the runs are placed, so that the copy of a large
  // batch stays bounded.
  static constexpr size_t kMaxEdges = size_t{1} << 16;
  static constexpr size_t kMaxBytes = size_t{64} << 20;

  // The record of edge `id`; ids come ascending, one record each.
  void add_record(EdgeId id, std::string_view record);
  // Both adjacency keys of the edge; the caller has checked the type's length.
  void add_adjacency(NodeId from, std::string_view edge_type, NodeId to, EdgeId id);
  bool full() const {
    return record_ends_.size() >= kMaxEdges || record_bytes_.size() >= kMaxBytes ||
           out_.bytes.size() >= kMaxBytes;
  }

  // Places what was gathered (records first, then "adj_out", then "adj_in") and empties it.
  template <StorageWriteTx Tx>
  void flush(Tx& tx) {
    if (record_ends_.empty() && out_.keys.empty()) return;
    pairs_.clear();
    size_t at = 0;
    for (size_t i = 0; i < record_ends_.size(); ++i) {
      pairs_.push_back(
          KeyValueView{std::string_view(record_keys_).substr(i * kKeyBytes, kKeyBytes),
                       std::string_view(record_bytes_).substr(at, record_ends_[i] - at)});
      at = record_ends_[i];
    }
    place_sorted_run(tx, kEdgesTree, pairs_);
    out_.sorted_pairs(pairs_);
    place_sorted_run(tx, kAdjOutTree, pairs_);
    in_.sorted_pairs(pairs_);
    place_sorted_run(tx, kAdjInTree, pairs_);
    clear();
  }

 private:
  static constexpr size_t kKeyBytes = 8;

  // Adjacency keys of one tree, in one buffer, sorted on demand.
  struct KeyRun {
    struct Key {
      uint64_t lead;  // the key's first 8 bytes, compared first
      size_t at;
      size_t size;
    };
    std::string bytes;
    std::vector<Key> keys;
    void add(uint64_t lead, std::string_view edge_type, uint64_t other, uint64_t edge);
    // The keys in ascending order, each with an empty value, into `out` (cleared first).
    void sorted_pairs(std::vector<KeyValueView>& out);
    void clear();
  };

  void clear();

  std::string record_keys_;  // 8 bytes per record: the edge id, big-endian
  std::string record_bytes_;
  std::vector<size_t> record_ends_;  // the end of each record in record_bytes_
  KeyRun out_;
  KeyRun in_;
  std::vector<KeyValueView> pairs_;
};

}  // namespace vuqra::graph
