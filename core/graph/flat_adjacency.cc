/*
 * Turns the graph trees' pairs, fed in key order, into arrays indexed by dense node number, and
 * answers lookups on them. The builder first gathers raw 64-bit ids per side, because a
 * neighbour's dense number is unknown until all ids have been seen; finish then numbers the ids,
 * places the labels and builds the offsets. Edge types and labels get their numbers on first
 * sight. A second builder keeps one weight per edge record and spreads the weights over the
 * finished entries of both sides.
 */
#include "core/graph/flat_adjacency.h"

#include <algorithm>
#include <cmath>

namespace vuqra::graph {
namespace {

template <typename T>
size_t vector_bytes(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

// Bytes one side keeps per entry (neighbour, type, edge) and what the builder holds meanwhile.
constexpr size_t kFlatEntryBytes = 2 * sizeof(uint32_t) + sizeof(uint64_t);
constexpr size_t kRawEntryBytes = 3 * sizeof(uint64_t) + sizeof(uint32_t);

}  // namespace

// Without gaps the number is plain subtraction: for ids 5, 6, 7, id 6 is number 1. Otherwise the
// index is asked.
uint32_t FlatAdjacency::dense(uint64_t id) const {
  if (ids_.empty()) return kNoDense;
  if (contiguous_) {
    if (id < ids_.front() || id > ids_.back()) return kNoDense;
    return static_cast<uint32_t>(id - ids_.front());
  }
  const auto [number, found] = index_.find(id);
  return found ? static_cast<uint32_t>(number) : kNoDense;
}

std::optional<uint32_t> FlatAdjacency::type_number(std::string_view name) const {
  const auto it = type_numbers_.find(std::string(name));
  if (it == type_numbers_.end()) return std::nullopt;
  return it->second;
}

std::vector<char> FlatAdjacency::type_mask(const std::vector<std::string>& names) const {
  std::vector<char> mask(types_.size(), 0);
  for (const std::string& name : names) {
    // Names that no edge uses are skipped, so a list of unknown names gives a mask of zeros.
    if (const std::optional<uint32_t> type = type_number(name)) mask[*type] = 1;
  }
  return mask;
}

std::optional<uint32_t> FlatAdjacency::label_number(std::string_view label) const {
  const auto it = label_numbers_.find(std::string(label));
  if (it == label_numbers_.end()) return std::nullopt;
  return it->second;
}

const std::vector<NodeId>* FlatAdjacency::label_index_entries(std::string_view label) const {
  const auto it = label_index_.find(std::string(label));
  return it == label_index_.end() ? nullptr : &it->second;
}

// An estimate of the gathered arrays: 28 bytes per entry of either side, 16 per node and 8 per
// label entry. The text of names is not counted.
bool FlatAdjacencyBuilder::within_budget() const {
  const size_t entries = out_.lead.size() + in_.lead.size();
  return entries * kRawEntryBytes + (node_ids_.size() * 2 + label_entries_) * sizeof(uint64_t) <=
         max_bytes_;
}

bool FlatAdjacencyBuilder::add_label_entry(std::string_view key) {
  if (key.size() < kKeyNameLengthBytes) return false;
  const size_t n =
      (static_cast<size_t>(static_cast<uint8_t>(key[0])) << 8) | static_cast<uint8_t>(key[1]);
  // The length must match exactly: a label of 2 bytes needs a key of 2 + 2 + 8 = 12.
  if (key.size() != kKeyNameLengthBytes + n + kIdBytes) return false;
  flat_->label_index_[std::string(key.substr(kKeyNameLengthBytes, n))].push_back(
      NodeId{read_be64(key.substr(kKeyNameLengthBytes + n))});
  ++label_entries_;
  // The budget is checked only at every 4096th entry, to keep the common path cheap; finish checks
  // it once more.
  return (label_entries_ & 0xFFF) != 0 || within_budget();
}

// Keys must come in ascending order, since finish takes the first and last ids as the range and
// merges the list as sorted. A record that does not decode still counts as a node with a record;
// it gets kNoLabel and marks the labels as unknown.
bool FlatAdjacencyBuilder::add_node(std::string_view key, std::string_view value) {
  const Result<NodeId> id = decode_node_id(key);
  if (!id.ok()) return false;
  node_ids_.push_back(id->value);
  uint32_t label = FlatAdjacency::kNoLabel;
  Result<NodeRecord> record = decode<NodeRecord>(value);
  if (record.ok()) {
    // The size is read before the insertion, so new labels get 0, 1, 2 and so on; a known label
    // keeps its number.
    auto [it, fresh] = flat_->label_numbers_.try_emplace(
        std::move(record->label), static_cast<uint32_t>(flat_->label_numbers_.size()));
    label = it->second;
  } else {
    flat_->labels_known_ = false;
  }
  node_labels_.push_back(label);
  return within_budget();
}

uint32_t FlatAdjacencyBuilder::type_number(std::string_view name) {
  // Entries of one node and type are adjacent in key order: most lookups repeat the last one.
  if (last_type_number_ != kNoDense && name == last_type_) return last_type_number_;
  auto [it, fresh] = flat_->type_numbers_.try_emplace(std::string(name),
                                                      static_cast<uint32_t>(flat_->types_.size()));
  // The number given above is the name's position in types_, so both must grow together.
  if (fresh) flat_->types_.emplace_back(name);
  // A copy is kept because the name views the caller's key.
  last_type_.assign(name);
  last_type_number_ = it->second;
  return it->second;
}

bool FlatAdjacencyBuilder::add_adjacency(Direction side, std::string_view key) {
  const std::optional<AdjKeyView> adj = split_adj_key(key);
  // Bytes after the edge id would move a key past the end of its type's range, which the walks
  // over storage do not read: such a graph is left to them.
  if (!adj || key.size() != kAdjKeyFixedBytes + adj->edge_type.size()) return false;
  Raw& raw = side == Direction::In ? in_ : out_;
  raw.lead.push_back(adj->lead.value);
  raw.other.push_back(adj->other.value);
  raw.type.push_back(type_number(adj->edge_type));
  raw.edge.push_back(adj->edge.value);
  return (raw.lead.size() & 0xFFF) != 0 || within_budget();
}

void FlatAdjacencyBuilder::label_index_read(bool sound) {
  flat_->label_index_known_ = sound;
  // A partly read index would pass off incomplete lists as whole ones.
  if (!sound) flat_->label_index_.clear();
}

// Consumes the builder: the type and edge arrays are moved out, not copied. Null means over budget
// or too many nodes or entries for 32-bit numbers.
std::unique_ptr<FlatAdjacency> FlatAdjacencyBuilder::finish() && {
  if (!within_budget()) return nullptr;
  FlatAdjacency& flat = *flat_;
  std::vector<uint64_t>& ids = flat.ids_;
  // Nearly every id of an entry has a record: only the others are sorted in.
  const bool records_contiguous =
      node_ids_.empty() || node_ids_.back() - node_ids_.front() == node_ids_.size() - 1;
  detail::NodeIndex records;
  if (!records_contiguous) {
    for (const uint64_t id : node_ids_) records.insert(id);
  }
  const auto has_record = [&](uint64_t id) {
    if (records_contiguous) {
      return !node_ids_.empty() && id >= node_ids_.front() && id <= node_ids_.back();
    }
    return records.find(id).second;
  };
  // Ids that occur only in adjacency keys, such as a neighbour without a node record; they need
  // dense numbers too.
  std::vector<uint64_t> extra;
  for (const Raw* raw : {&out_, &in_}) {
    for (const std::vector<uint64_t>* side_ids : {&raw->lead, &raw->other}) {
      for (const uint64_t id : *side_ids) {
        if (!has_record(id)) extra.push_back(id);
      }
    }
  }
  std::sort(extra.begin(), extra.end());
  extra.erase(std::unique(extra.begin(), extra.end()), extra.end());
  ids.resize(node_ids_.size() + extra.size());
  // Both lists are sorted and share no id, so the result is strictly ascending.
  std::merge(node_ids_.begin(), node_ids_.end(), extra.begin(), extra.end(), ids.begin());
  // The greatest 32-bit value is the mark for no number, so counts must stay below it.
  if (ids.size() >= kNoDense || out_.lead.size() >= kNoDense || in_.lead.size() >= kNoDense) {
    return nullptr;
  }
  flat.contiguous_ = ids.empty() || ids.back() - ids.front() == ids.size() - 1;
  if (!flat.contiguous_) {
    // Inserted in ascending order, so that the number the index gives an id is its position in
    // ids.
    for (const uint64_t id : ids) flat.index_.insert(id);
  }
  const size_t n = ids.size();

  // Nodes without a record keep this mark.
  flat.labels_.assign(n, FlatAdjacency::kNoLabel);
  flat.record_nodes_.reserve(node_ids_.size());
  for (size_t i = 0; i < node_ids_.size(); ++i) {
    const uint32_t d = flat.dense(node_ids_[i]);
    flat.labels_[d] = node_labels_[i];
    flat.record_nodes_.push_back(d);
  }
  node_ids_ = {};
  node_labels_ = {};

  for (Raw* raw : {&out_, &in_}) {
    FlatSide& side = raw == &out_ ? flat.out_ : flat.in_;
    const size_t count = raw->lead.size();
    // Keys come in order of their lead, so each node's entries are one run.
    side.offsets.assign(n + 1, 0);
    // Counts go one slot late so that the running sum yields starts. Nodes with 2, 0 and 3 entries
    // give 0, 2, 0, 3, then 0, 2, 2, 5: the last node owns entries 2 to 4.
    for (const uint64_t lead : raw->lead) ++side.offsets[flat.dense(lead) + 1];
    for (size_t d = 0; d < n; ++d) side.offsets[d + 1] += side.offsets[d];
    side.neighbor.resize(count);
    for (size_t i = 0; i < count; ++i) side.neighbor[i] = flat.dense(raw->other[i]);
    // The entries are already in key order, so type and edge line up with neighbor as they are.
    side.type = std::move(raw->type);
    side.edge = std::move(raw->edge);
    *raw = Raw{};
  }

  flat.bytes_ = label_entries_ * sizeof(NodeId) + vector_bytes(ids) + vector_bytes(flat.labels_) +
                vector_bytes(flat.record_nodes_) +
                (flat.contiguous_ ? 0 : ids.size() * 4 * sizeof(uint64_t));
  for (const FlatSide* side : {&flat.out_, &flat.in_}) {
    flat.bytes_ += vector_bytes(side->offsets) + side->edge.size() * kFlatEntryBytes;
  }
  return std::move(flat_);
}

void FlatWeightsBuilder::add_edge(std::string_view key, std::string_view value) {
  // Weights are read by 8-byte id keys only; other keys are never examined.
  const Result<NodeId> id = decode_node_id(key);
  if (!id.ok()) return;
  // Stays in place when the property is absent or holds something other than a number.
  double weight = FlatWeights::kUseDefault;
  const Result<std::optional<PropValue>> property = decode_edge_property(value, property_);
  if (!property.ok()) {
    weight = FlatWeights::kReadStored;
  } else if (*property) {
    std::optional<double> number;
    if (const int64_t* i = (*property)->as_int()) {
      number = static_cast<double>(*i);
    } else if (const double* f = (*property)->as_float()) {
      number = *f;
    }
    // Int 3 becomes 3.0, while -1, NaN and infinity are marked to be read from storage. Negative
    // zero passes, as it compares equal to zero.
    if (number)
      weight = std::isfinite(*number) && *number >= 0 ? *number : FlatWeights::kReadStored;
  }
  // Both lines must run for the same keys: the number the index gives an id is the position of its
  // weight.
  numbers_.insert(id->value);
  weights_.push_back(weight);
}

std::shared_ptr<const FlatWeights> FlatWeightsBuilder::finish() && {
  auto out = std::make_shared<FlatWeights>();
  for (const Direction d : {Direction::Out, Direction::In}) {
    const FlatSide& side = flat_.side(d);
    std::vector<double>& target = d == Direction::In ? out->in : out->out;
    target.resize(side.edge.size());
    for (size_t i = 0; i < side.edge.size(); ++i) {
      const auto [number, found] = numbers_.find(side.edge[i]);
      // An edge's entries on the two sides look up the same id and so get the same weight; an edge
      // without a record gets the default mark.
      target[i] = found ? weights_[number] : FlatWeights::kUseDefault;
    }
  }
  return out;
}

}  // namespace vuqra::graph
