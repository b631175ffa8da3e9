/*
 * Appends the keys and records of new edges to shared buffers and notes their positions as
 * offsets, which stay right when a buffer grows and moves. Sorting then reorders only the small
 * Key entries, not the bytes.
 */
#include "core/graph/edge_runs.h"

#include <algorithm>

#include "core/graph/codec.h"

namespace vuqra::graph {

void EdgeRuns::add_record(EdgeId id, std::string_view record) {
  append_id(record_keys_, id.value);
  record_bytes_.append(record);
  // Records of 5 and 3 bytes give ends 5 and 8, so the second spans 5 to 8.
  record_ends_.push_back(record_bytes_.size());
}

void EdgeRuns::add_adjacency(NodeId from, std::string_view edge_type, NodeId to, EdgeId id) {
  out_.add(from.value, edge_type, to.value, id.value);
  in_.add(to.value, edge_type, from.value, id.value);
}

void EdgeRuns::KeyRun::add(uint64_t lead, std::string_view edge_type, uint64_t other,
                           uint64_t edge) {
  const size_t at = bytes.size();
  append_id(bytes, lead);
  append_key_name(bytes, edge_type);
  append_id(bytes, other);
  append_id(bytes, edge);
  keys.push_back(Key{lead, at, bytes.size() - at});
}

void EdgeRuns::KeyRun::sorted_pairs(std::vector<KeyValueView>& out) {
  const std::string_view all(bytes);
  // The lead id decides nearly every comparison; equal leads compare the rest of the bytes.
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    // Big-endian ids sort as bytes just as they do as numbers, so this agrees with the tree's key
    // order.
    if (a.lead != b.lead) return a.lead < b.lead;
    return all.substr(a.at + kKeyBytes, a.size - kKeyBytes) <
           all.substr(b.at + kKeyBytes, b.size - kKeyBytes);
  });
  out.clear();
  out.reserve(keys.size());
  // The views borrow the buffer: they must be used before the next add or clear.
  for (const Key& k : keys) out.push_back(KeyValueView{all.substr(k.at, k.size), {}});
}

void EdgeRuns::KeyRun::clear() {
  bytes.clear();
  keys.clear();
}

void EdgeRuns::clear() {
  record_keys_.clear();
  record_bytes_.clear();
  record_ends_.clear();
  out_.clear();
  in_.clear();
}

}  // namespace vuqra::graph
