/*
 * Splits a property-index registry key back into its label and property. Both are stored as a
 * length-prefixed segment, and one helper reads a segment and moves the view past it, so the calls
 * must follow key order.
 */
#include "core/graph/registry.h"

#include "core/graph/codec.h"
#include "core/utf8.h"

namespace vuqra::graph {
namespace {

constexpr std::string_view kCorruptRegistryKey = "corrupt property index registry key";

// Reads one u16 big-endian length and its text from the front of `rest`, advancing it.
Result<std::string> read_segment(std::string_view& rest) {
  if (rest.size() < kKeyNameLengthBytes)
    return VuqError::encoding(std::string(kCorruptRegistryKey));
  // The high byte comes first, so bytes 01 02 give 258. The casts to uint8_t keep bytes of 0x80
  // and above from turning negative where char is signed.
  const size_t n =
      (static_cast<size_t>(static_cast<uint8_t>(rest[0])) << 8) | static_cast<uint8_t>(rest[1]);
  rest.remove_prefix(kKeyNameLengthBytes);
  if (rest.size() < n) return VuqError::encoding(std::string(kCorruptRegistryKey));
  const std::string_view text = rest.substr(0, n);
  if (std::optional<Utf8Error> bad = validate_utf8(text)) {
    return VuqError::encoding(bad->message());
  }
  rest.remove_prefix(n);
  return std::string(text);
}

}  // namespace

Result<PropertyIndex> decode_registry_key(std::string_view key) {
  // Clamping the offset leaves an empty view for a key shorter than the prefix, which read_segment
  // then reports as corrupt; substr would throw if the offset passed the end.
  std::string_view rest = key.substr(std::min(key.size(), kPropIndexRegistryPrefix.size()));
  PropertyIndex index;
  VUQ_ASSIGN_OR_RETURN(index.label, read_segment(rest));
  VUQ_ASSIGN_OR_RETURN(index.property, read_segment(rest));
  return index;
}

Result<std::string> decode_registry_property(std::string_view rest) { return read_segment(rest); }

}  // namespace vuqra::graph
