// AnnMeta: the metadata record of one vector index, stored under "relannmeta:{table}:{column}" in
// "meta" in the record encoding. Thread-safety: a value type and pure functions.
//
//   #  FIELD            STORED FORM                          SIZE
//   1  metric           u8 (VectorMetric)                    1
//   2  m                u32 LE                               4
//   3  ef_construction  u32 LE                               4
//   4  dim              u32 LE                               4
//   5  entry            u8 0 | u8 1 then u64 LE              1 or 9
//   6  max_level        u8                                   1
//   7  next_id          u64 LE                               8
//   8  count            u64 LE                               8
// 31 bytes without an entry point, 39 with one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vuqra::ann {

struct AnnMeta {
  uint8_t metric = 0;             // a VectorMetric byte, checked when the index is opened
  uint32_t m = 0;                 // neighbours kept per node above level 0 (2m on level 0)
  uint32_t ef_construction = 0;   // candidate list size during insertion
  uint32_t dim = 0;               // components of every stored vector; meaningful while count > 0
  std::optional<uint64_t> entry;  // the entry node; absent while the index holds no node
  uint8_t max_level = 0;          // the entry node's level; 0 without entry
  uint64_t next_id = 1;           // the id the next inserted vector receives
  uint64_t count = 0;             // nodes in the index

  friend bool operator==(const AnnMeta&, const AnnMeta&) = default;
};

std::string encode_ann_meta(const AnnMeta& meta);
// Bytes after the record are ignored; a short record is an Encoding error.
Result<AnnMeta> decode_ann_meta(std::string_view bytes);

}  // namespace vuqra::ann
