/*
 * Writes an integer key as bare digits and a string through append_quoted; other kinds take
 * append_debug's form.
 */
#include <fmt/format.h>

#include "core/error.h"
#include "core/value.h"

namespace vuqra {

std::string pk_display(const PropValue& value) {
  if (const int64_t* i = value.as_int()) return fmt::format("{}", *i);
  std::string out;
  if (const std::string* s = value.as_str()) {
    append_quoted(out, *s);
  } else {
    append_debug(out, value);
  }
  return out;
}

}  // namespace vuqra
