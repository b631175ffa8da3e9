// FlatLinks: level-0 neighbour lists of a bulk build, by id, each in a fixed-width row of one flat
// array (in chunks), at a place computed from the id: no allocation per list, and a search can
// fetch a candidate's list as soon as it meets the candidate's id. A row holds the list's length
// plus one (0: no list known) and up to `width` ids. Thread-safety: a single-owner object.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vuqra::ann {

class FlatLinks {
 public:
  // Rows of up to `width` ids.
  explicit FlatLinks(size_t width = 0) : width_(width) {}

  // Where the row of id lies, for a prefetch; nullptr when its chunk does not exist.
  const uint64_t* place(uint64_t id) const {
    const uint64_t chunk = id / kChunkIds;
    if (chunk >= chunks_.size() || chunks_[chunk] == nullptr) return nullptr;
    return chunks_[chunk].get() + (id % kChunkIds) * (width_ + 1);
  }
  // The list of id, or nullopt when none is kept. Valid until the next put of that id.
  std::optional<std::span<const uint64_t>> find(uint64_t id) const {
    const uint64_t* row = place(id);
    if (row == nullptr || row[0] == 0) return std::nullopt;
    return std::span<const uint64_t>(row + 1, static_cast<size_t>(row[0] - 1));
  }
  // Keeps the list of id; false (and nothing kept for id) when it is longer than a row.
  bool put(uint64_t id, std::span<const uint64_t> ids) {
    if (ids.size() > width_) {
      forget(id);
      return false;
    }
    const uint64_t chunk = id / kChunkIds;
    if (chunk >= chunks_.size()) chunks_.resize(static_cast<size_t>(chunk) + 1);
    if (chunks_[chunk] == nullptr) {
      chunks_[chunk] = std::make_unique<uint64_t[]>(kChunkIds * (width_ + 1));
    }
    uint64_t* row = chunks_[chunk].get() + (id % kChunkIds) * (width_ + 1);
    row[0] = ids.size() + 1;
    std::copy(ids.begin(), ids.end(), row + 1);
    return true;
  }
  // Lets the rows of the chunk holding id go (after its last list was written out).
  void release_chunk_of(uint64_t id) {
    const uint64_t chunk = id / kChunkIds;
    if (chunk < chunks_.size()) chunks_[chunk].reset();
  }
  static constexpr uint64_t kChunkIds = 1024;

  void forget(uint64_t id) {
    const uint64_t chunk = id / kChunkIds;
    if (chunk < chunks_.size() && chunks_[chunk] != nullptr) {
      chunks_[chunk][(id % kChunkIds) * (width_ + 1)] = 0;
    }
  }

 private:
  size_t width_;
  std::vector<std::unique_ptr<uint64_t[]>> chunks_;
};

}  // namespace vuqra::ann
