// LiveRanges: the key ranges of index trees known to hold only live entries (each naming a row
// that still holds the entry's value), per definition of the table and version of the index tree
// and of its table's tree. Index entries are normally all live, but the index paths skip any that
// is not, so a count may take an index range's entries for its rows only once a count that read
// those rows found every entry of the range live. Equal tree versions name equal contents, so
// what was found holds for every later reader of the same versions; a commit to either tree gives
// new versions. A table created again under its name, or given another definition, is another
// table: what was found of the one before serves it no more.
// Thread-safety: every member is safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/relational/schema/schema.h"
#include "core/storage.h"

namespace vuqra {

class LiveRanges {
 public:
  // What an index range was read under: the table's definition and the versions of both trees.
  struct Versions {
    std::string_view index_tree;  // interned
    TreeVersion index;
    TreeVersion table;
    TableSchema definition;  // last: the versions tell most records apart at less cost
    friend bool operator==(const Versions&, const Versions&) = default;
  };
  using Range = std::pair<Bound, Bound>;

  // The most ranges one count looks up or records (an IN list's values): beyond them the
  // lookups would cost more than they save.
  static constexpr size_t kMaxRanges = 16;

  explicit LiveRanges(size_t capacity) : capacity_(capacity) {}

  // The one set the counts of the process share.
  static LiveRanges& global();

  // Whether every range of `ranges` lies within a range found live at `versions`.
  bool covers(const Versions& versions, std::span<const Range> ranges) const;
  // A record found by covering_before: its versions and the entries it counted then.
  struct Earlier {
    Versions versions;
    uint64_t entries = 0;
  };
  // The newest record of the same definition, index tree and engine instances, at or before
  // `versions` in both trees, whose ranges hold every range of `ranges`: what a commit since may
  // have changed is then all that needs reading to know the ranges live at `versions`.
  std::optional<Earlier> covering_before(const Versions& versions,
                                         std::span<const Range> ranges) const;
  // Records `ranges`, holding `entries` entries, as found live at `versions`; the oldest record
  // goes once there are `capacity` of them.
  void add(const Versions& versions, std::span<const Range> ranges, uint64_t entries);

 private:
  struct Record {
    Versions versions;
    std::vector<Range> ranges;
    uint64_t entries = 0;
  };

  const size_t capacity_;
  mutable std::mutex mu_;
  std::deque<Record> records_;  // Guarded by mu_; newest last.
};

}  // namespace vuqra
