// NodeStore: the node records one Hnsw has read or added, by id. The vectors of ids the table
// holds densely lie side by side in chunks of one flat array, at a place computed from the id,
// so that a search reaches a neighbour's vector with one indexed load and can fetch it before it
// has looked at the record; the pk keys lie in one arena. Nothing is allocated per node, and a
// node costs its vector's bytes and a few more. A chunk holds 4,096 vectors: at 128 dimensions
// (and any multiple) exactly whole huge pages, whose memory goes back to the system as soon as a
// bulk build has written the chunk out. Vectors of sparsely held ids (a short search over
// a large index) and of another length than the first one stored live apart, one buffer each.
// Thread-safety: a single-owner object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/huge_page_array.h"
#include "core/relational/ann/flat_table.h"
#include "core/relational/ann/id_table.h"

namespace vuqra::ann {

class NodeStore {
 public:
  // What is known of an id: absent from the table (never read), missing, or a node.
  struct Rec {
    bool present = false;
    bool in_chunks = false;  // the vector lies in the chunks at the id's place
    uint8_t level = 0;
    uint32_t pk_size = 0;
    uint64_t pk_at = 0;
  };

  void allow_dense_below(uint64_t limit) { recs_.allow_dense_below(limit); }

  // Starts fetching the record of id.
  void prefetch(uint64_t id) const { recs_.prefetch(id); }
  // The record of id, or nullptr when nothing is known of it. Valid until the next put.
  const Rec* find(uint64_t id) { return recs_.find(id); }

  // Where the vector of id would lie in the chunks, when the chunk exists; for a prefetch before
  // the record is looked at. Null otherwise.
  const float* chunk_place(uint64_t id) const {
    const uint64_t chunk = id / kChunkIds;
    if (chunk >= chunks_.size() || chunks_[chunk] == nullptr) return nullptr;
    return chunks_[chunk].get() + (id % kChunkIds) * stride_;
  }

  std::span<const float> vector(uint64_t id, const Rec& rec) {
    if (!rec.present) return {};
    if (rec.in_chunks) return {chunk_place(id), stride_};
    const std::vector<float>* apart = apart_.find(id);
    return apart == nullptr ? std::span<const float>() : std::span<const float>(*apart);
  }
  std::string_view pk(const Rec& rec) const {
    return std::string_view(pks_).substr(rec.pk_at, rec.pk_size);
  }

  // Records id as missing.
  void put_missing(uint64_t id) { *recs_.insert(id).first = Rec{}; }
  // Records a node; returns its vector as stored.
  std::span<const float> put(uint64_t id, uint8_t level, std::string_view pk,
                             std::span<const float> vector) {
    Rec* rec = recs_.insert(id).first;
    *rec = Rec{true, false, level, static_cast<uint32_t>(pk.size()), pks_.size()};
    pks_.append(pk);
    if (stride_ == 0 && !vector.empty()) stride_ = vector.size();
    if (recs_.is_dense(id) && vector.size() == stride_ && stride_ != 0) {
      const uint64_t chunk = id / kChunkIds;
      if (chunk >= chunks_.size()) chunks_.resize(static_cast<size_t>(chunk) + 1);
      if (chunks_[chunk] == nullptr) chunks_[chunk] = make_huge_page_array<float>(kChunkIds * stride_);
      float* place = chunks_[chunk].get() + (id % kChunkIds) * stride_;
      std::copy(vector.begin(), vector.end(), place);
      rec->in_chunks = true;
      return {place, stride_};
    }
    std::vector<float>& apart = *apart_.insert(id).first;
    apart.assign(vector.begin(), vector.end());
    return apart;
  }

  // Lets the vectors of the chunk holding id go (after its last id was written out); the
  // records stay, so the store must not be read for those ids again before clear.
  void release_chunk_of(uint64_t id) {
    const uint64_t chunk = id / kChunkIds;
    if (chunk < chunks_.size()) chunks_[chunk].reset();
  }
  static constexpr uint64_t kChunkIds = 4096;

 private:
  IdTable<Rec> recs_;
  size_t stride_ = 0;  // the length of the vectors kept in the chunks
  std::vector<HugePageArray<float>> chunks_;
  FlatTable<uint64_t, std::vector<float>, IdHash> apart_;
  std::string pks_;
};

}  // namespace vuqra::ann
