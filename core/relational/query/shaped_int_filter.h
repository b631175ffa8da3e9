// ShapedIntFilter: a filter whose conjuncts all compare a column with an Int constant, tested on
// a record the RecordChecker told intact by reading each Int where the checker's learnt shape
// puts it: no row is built and nothing is dispatched per column. It decides exactly as
// BoundFilter does on the same row; a record whose shape does not hold each named column as an
// Int is left to the caller's general path.
// Thread-safety: one per query and thread, like the checker it reads.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/relational/query/bound_filter.h"
#include "core/relational/rows/record_checker.h"
#include "core/relational/rows/row_reader.h"

namespace vuqra {

class ShapedIntFilter {
 public:
  ShapedIntFilter(const BoundFilter& bound, const RowReader& reader) {
    for (const BoundFilter::IntLeaf& leaf : bound.int_leaves()) {
      leaves_.push_back(Leaf{.name = std::string(reader.slot_name(leaf.slot)),
                             .op = leaf.op,
                             .constant = leaf.constant});
    }
  }

  // Whether the filter is such a filter at all.
  bool usable() const { return !leaves_.empty(); }

  // Whether the record `checker` last told intact satisfies the filter; nullopt when its shape
  // does not hold each named column as an Int (then the row's value decides elsewhere).
  std::optional<bool> matches(const RecordChecker& checker) {
    if (checker.generation() != bound_generation_) bind(checker);
    if (!bound_) return std::nullopt;
    bool all = true;
    for (const Leaf& leaf : leaves_) {
      int64_t value = 0;
      std::memcpy(&value, checker.segment_start(leaf.segment) + leaf.offset, sizeof value);
      if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
      all = all && BoundFilter::int_meets(value, leaf.constant, leaf.op);
    }
    return all;
  }

 private:
  struct Leaf {
    std::string name;
    CmpOp op = CmpOp::Eq;
    int64_t constant = 0;
    size_t segment = 0;
    size_t offset = 0;
  };

  // Places each leaf's column in the checker's shape: the last column of its name, as a row
  // keeps the later of two equal names.
  void bind(const RecordChecker& checker) {
    bound_generation_ = checker.generation();
    bound_ = checker.has_shape();
    for (Leaf& leaf : leaves_) {
      std::optional<size_t> at;
      for (size_t c = 0; bound_ && c < checker.columns(); ++c) {
        if (same_name(leaf.name, checker.name(c))) at = c;
      }
      bound_ = bound_ && at && checker.kind(*at) == PropValue::Kind::Int;
      if (!bound_) return;
      leaf.segment = checker.segment_of(*at);
      leaf.offset = checker.offset_of(*at);
    }
  }

  std::vector<Leaf> leaves_;
  uint64_t bound_generation_ = 0;
  bool bound_ = false;
};

}  // namespace vuqra
