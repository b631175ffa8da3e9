/*
 * Walks a pending-writes map between two bounds, forwards or backwards: the constructor finds the
 * starting position, and next() checks the far bound on each read. The views it gives point into
 * the map's own strings.
 */
#include "storage-lsm/db/pending_source.h"

#include <iterator>

namespace vuqra {

MapSource::MapSource(const PendingMap& map, const Bound& lower, Bound upper)
    : end_(map.end()), upper_(std::move(upper)) {
  const std::string* lo = bound_key(lower);
  if (lo == nullptr) {
    it_ = map.begin();
  } else {
    // With keys a, b, c and lower bound b, Included starts at b and Excluded at c.
    it_ = std::holds_alternative<Included>(lower) ? map.lower_bound(*lo) : map.upper_bound(*lo);
  }
}

std::optional<Result<LsmEntryView>> MapSource::next() {
  if (it_ == end_ || !admits_as_upper(upper_, it_->first)) return std::nullopt;
  const auto& [key, value] = *it_++;
  return Result<LsmEntryView>(LsmEntryView{
      .key = key, .value = value ? std::optional<std::string_view>(*value) : std::nullopt});
}

MapReverseSource::MapReverseSource(const PendingMap& map, Bound lower, const Bound& upper)
    : begin_(map.begin()), lower_(std::move(lower)) {
  const std::string* hi = bound_key(upper);
  if (hi == nullptr) {
    it_ = map.end();
  } else {
    // The position is one past the next entry, so Included must step beyond an equal key for that
    // key to be given.
    it_ = std::holds_alternative<Included>(upper) ? map.upper_bound(*hi) : map.lower_bound(*hi);
  }
}

std::optional<Result<LsmEntryView>> MapReverseSource::next() {
  if (it_ == begin_ || !admits_as_lower(lower_, std::prev(it_)->first)) return std::nullopt;
  const auto& [key, value] = *--it_;
  return Result<LsmEntryView>(LsmEntryView{
      .key = key, .value = value ? std::optional<std::string_view>(*value) : std::nullopt});
}

}  // namespace vuqra
