// PendingMap, MapSource and MapReverseSource: a write transaction's pending writes (store key to a
// value, or no value for a deletion) and merge sources over the entries of such a map between two
// bounds, ascending and descending.
// Thread-safety: the source reads the map in place; the map must not change while it is in use.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/storage.h"
#include "storage-lsm/db/merge_iter.h"

namespace vuqra {

using PendingMap = std::map<std::string, std::optional<std::string>, std::less<>>;

class MapSource final : public MergeSource {
 public:
  // `map` must outlive the source.
  MapSource(const PendingMap& map, const Bound& lower, Bound upper);
  std::optional<Result<LsmEntryView>> next() override;

 private:
  PendingMap::const_iterator it_;
  PendingMap::const_iterator end_;
  Bound upper_;
};

class MapReverseSource final : public MergeSource {
 public:
  // `map` must outlive the source.
  MapReverseSource(const PendingMap& map, Bound lower, const Bound& upper);
  std::optional<Result<LsmEntryView>> next() override;

 private:
  PendingMap::const_iterator begin_;
  PendingMap::const_iterator it_;  // one past the next entry to give
  Bound lower_;
};

}  // namespace vuqra
