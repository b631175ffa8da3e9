// LengthReader: how the ranking of a full-text search reads document lengths. A length is the
// stored u32, or the average length when it is missing or malformed; a storage error is returned.
// Thread-safety: an implementation serves one search on one thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/result.h"

namespace vuqra::fulltext {

class LengthReader {
 public:
  virtual ~LengthReader() = default;
  // Announces an ascending run of at most `keys` reads through `next`, so that the reader can
  // choose between stepping a cursor and reading each key on its own.
  virtual void start_run(size_t keys) = 0;
  // The length of one key among keys asked in ascending order; a key lower than the last one
  // asked starts a new ascending run.
  virtual Result<double> next(std::string_view pk_key) = 0;
  // The length of one key on its own (a point read).
  virtual Result<double> lookup(std::string_view pk_key) = 0;
};

}  // namespace vuqra::fulltext
