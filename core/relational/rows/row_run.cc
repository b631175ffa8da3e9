#include "core/relational/rows/row_run.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vuqra {

namespace {
// Blocks double from the first size to one huge page, which every later block is: a write of a
// few rows takes a small block from the heap, while a large run, fresh memory filled front to
// back, takes huge pages; either way a block's allocation is rare per row and the last one's
// unused tail is noise beside the run.
constexpr size_t kFirstBlockBytes = size_t{64} << 10;
constexpr size_t kBlockBytes = kHugePage;
constexpr size_t kDoublings = std::countr_zero(kBlockBytes / kFirstBlockBytes);
}  // namespace

void RowRun::reserve(size_t rows) { rows_.reserve(rows); }

char* RowRun::room(size_t bytes) {
  if (bytes > free_bytes_) {
    const size_t size =
        std::max(bytes, kFirstBlockBytes << std::min<size_t>(blocks_.size(), kDoublings));
    blocks_.push_back(make_huge_page_array<char>(size));
    free_ = blocks_.back().get();
    free_bytes_ = size;
  }
  char* at = free_;
  free_ += bytes;
  free_bytes_ -= bytes;
  return at;
}

void RowRun::add(std::string_view key, std::string_view encoded) {
  char* at = room(key.size() + encoded.size());
  std::memcpy(at, key.data(), key.size());
  std::memcpy(at + key.size(), encoded.data(), encoded.size());
  rows_.push_back(Entry{at, rows_.size(), static_cast<uint32_t>(key.size()),
                        static_cast<uint32_t>(encoded.size())});
}

bool RowRun::sort() {
  auto by_key = [](const Entry& a, const Entry& b) { return key_of(a) < key_of(b); };
  // Keys are often given ascending (generated ids, a load in key order): then nothing moves.
  if (std::is_sorted(rows_.begin(), rows_.end(), by_key)) return true;
  // Equal keys ordered by position make the order a stable sort's, without the buffer of half
  // the run a stable sort takes.
  std::sort(rows_.begin(), rows_.end(), [](const Entry& a, const Entry& b) {
    const int order = key_of(a).compare(key_of(b));
    return order != 0 ? order < 0 : a.position < b.position;
  });
  return false;
}

bool RowRun::repeats() const {
  for (size_t i = 1; i < rows_.size(); ++i) {
    if (key_of(rows_[i]) == key_of(rows_[i - 1])) return true;
  }
  return false;
}

}  // namespace vuqra
