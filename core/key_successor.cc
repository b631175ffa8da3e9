/*
 * Cuts trailing 0xFF bytes, which have no higher value, then raises the last byte left: "a\xff"
 * becomes "b".
 */
#include "core/key_successor.h"

#include <cstdint>

namespace vuqra {

std::optional<std::string> prefix_upper_bound(std::string_view prefix) {
  const size_t last = prefix.find_last_not_of('\xff');
  if (last == std::string_view::npos) return std::nullopt;
  std::string successor(prefix.substr(0, last + 1));
  successor.back() = static_cast<char>(static_cast<uint8_t>(successor.back()) + 1);
  return successor;
}

}  // namespace vuqra
