/*
 * Builds the errors for a query past its bounds and measures the work that values and text
 * searches cost. Container work recurses with the inline value_work, which sends lists and maps
 * here and settles other kinds itself. The text search adds to the caller's counter and leaves
 * checking the bound to the caller.
 */
#include "core/lang/graph/limits.h"

#include <fmt/format.h>

#include <cstring>

namespace vuqra::lang::graph {

VuqError too_many_steps() {
  return VuqError::invalid_query(
      fmt::format("query does more than {} units of work (relationship steps, expressions and the "
                  "bytes of values they read); narrow the pattern or lower its hop range",
                  kMaxWorkUnits));
}

VuqError result_too_large() {
  return VuqError::invalid_query(
      fmt::format("query result is larger than {} bytes; add LIMIT or aggregate", kMaxResultBytes));
}

uint64_t value_work_of_container(const PropValue& value) {
  switch (value.kind()) {
    case PropValue::Kind::List: {
      uint64_t work = 0;
      // An entry costs its fixed share even when its value is free: a list of "ab" and 5 comes to
      // (128 + 2) + (128 + 0) = 258.
      for (const PropValue& item : *value.as_list()) work += kListItemWork + value_work(item);
      return work;
    }
    case PropValue::Kind::Map: {
      uint64_t work = 0;
      for (const auto& [name, item] : *value.as_map()) {
        work += kMapEntryWork + name.size() + value_work(item);
      }
      return work;
    }
    default:
      return value_work(value);
  }
}

bool find_text(std::string_view text, std::string_view part, uint64_t& work) {
  if (part.empty()) return true;
  // Without this test the subtraction that sets last would wrap around.
  if (part.size() > text.size()) return false;
  // The first byte is found by memchr and the rest compared there, as a plain search does, but
  // each comparison is counted: one that fails late at every position is quadratic.
  constexpr uint64_t kCandidateWork = kWorkPerUnit / 8;
  constexpr uint64_t kCompareWork = kWorkPerUnit / 32;
  const char* at = text.data();
  const char* const last = text.data() + (text.size() - part.size());
  while (at <= last) {
    // The last start position is itself a candidate, hence the plus one.
    const void* hit = std::memchr(at, part.front(), static_cast<size_t>(last - at) + 1);
    if (hit == nullptr) {
      work += static_cast<uint64_t>(last - at) + 1;
      return false;
    }
    const char* candidate = static_cast<const char*>(hit);
    size_t same = 1;
    while (same < part.size() && candidate[same] == part[same]) ++same;
    // Searching "aab" for "ab" adds 0 + 32 + 8 at the first a, where one byte agrees, then 0 + 32
    // + 16 at the second: 88 in all.
    work += static_cast<uint64_t>(candidate - at) + kCandidateWork + same * kCompareWork;
    if (same == part.size()) return true;
    at = candidate + 1;
  }
  return false;
}

}  // namespace vuqra::lang::graph
