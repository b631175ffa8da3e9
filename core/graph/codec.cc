/*
 * Builds and splits the byte keys of adjacency entries: a lead id, a two-byte name length, the
 * edge type, the other id and the edge id. Numbers are big-endian, so bytewise order groups the
 * entries of one node, then those of one edge type, and then sorts by id. Encoders report a name
 * that is too long as an error, while the decode_adj_key functions throw on a malformed key.
 */
#include "core/graph/codec.h"

#include <fmt/format.h>

#include <optional>
#include <stdexcept>

#include "core/utf8.h"

namespace vuqra::graph {
namespace {

constexpr size_t kAdjTypeUpperPadBytes = 2 * kIdBytes;

// Builds an adjacency key or prefix in one allocation of its final size.
Result<std::string> adj_bytes(uint64_t lead, std::string_view edge_type, uint64_t other,
                              uint64_t edge, bool whole_key) {
  // Must come before append_key_name, which writes only the low 16 bits of the length and checks
  // nothing itself.
  VUQ_TRY(check_key_name(edge_type));
  const size_t prefix_size = kIdBytes + kKeyNameLengthBytes + edge_type.size();
  std::string out;
  out.reserve(whole_key ? prefix_size + 2 * kIdBytes : prefix_size);
  append_id(out, lead);
  append_key_name(out, edge_type);
  if (whole_key) {
    append_id(out, other);
    append_id(out, edge);
  }
  return out;
}

// Edge types are nearly always ASCII, which is valid UTF-8 and checked with one pass of ORs.
bool is_utf8(std::string_view text) {
  // The OR of all bytes stays below 0x80 only when no byte has its top bit set, so the full
  // validation runs just for non-ASCII text.
  unsigned char high = 0;
  for (const char c : text) high |= static_cast<unsigned char>(c);
  return high < 0x80 || !validate_utf8(text).has_value();
}

[[noreturn]] void broken_adj_key(std::string_view what) {
  throw std::logic_error(std::string(what));
}

}  // namespace

Status check_key_name(std::string_view name) {
  if (name.size() > kMaxKeyNameBytes) {
    return VuqError::encoding(
        fmt::format("name too long for an index key ({} bytes)", name.size()));
  }
  return ok_status();
}

// Writes the length high byte first, so 300 becomes 01 2C. With the length in front, a prefix for
// type "AB" cannot match keys of type "ABC".
void append_key_name(std::string& out, std::string_view name) {
  out.push_back(static_cast<char>(name.size() >> 8));
  out.push_back(static_cast<char>(name.size() & 0xFF));
  out.append(name);
}

void append_id(std::string& out, uint64_t id) {
  for (size_t shift = 8 * kIdBytes; shift > 0;) {
    shift -= 8;
    out.push_back(static_cast<char>((id >> shift) & 0xFF));
  }
}

Result<std::string> encode_edge_type(std::string_view edge_type) {
  VUQ_TRY(check_key_name(edge_type));
  std::string out;
  out.reserve(kKeyNameLengthBytes + edge_type.size());
  append_key_name(out, edge_type);
  return out;
}

Result<std::string> encode_adj_key(uint64_t lead, std::string_view edge_type, uint64_t other,
                                   uint64_t edge) {
  return adj_bytes(lead, edge_type, other, edge, true);
}

Result<std::string> adj_in_key(uint64_t lead, std::string_view edge_type, uint64_t other,
                               uint64_t edge) {
  return encode_adj_key(lead, edge_type, other, edge);
}

// The two zero ids are placeholders that adj_bytes ignores when whole_key is false.
Result<std::string> adj_type_prefix(uint64_t node, std::string_view edge_type) {
  return adj_bytes(node, edge_type, 0, 0, false);
}

Result<std::string> adj_type_upper_bound(uint64_t node, std::string_view edge_type) {
  VUQ_TRY(check_key_name(edge_type));
  std::string out;
  out.reserve(kAdjKeyFixedBytes + edge_type.size());
  append_id(out, node);
  append_key_name(out, edge_type);
  // Fills the place of both trailing ids with the highest byte, so no key of this node and edge
  // type sorts after the bound.
  out.append(kAdjTypeUpperPadBytes, '\xff');
  return out;
}

// Gives nullopt for a malformed key and, if fault is non-null, the reason. The edge_type in the
// result points into key, so key's bytes must outlive it.
std::optional<AdjKeyView> split_adj_key(std::string_view key, std::string_view* fault) {
  const auto broken = [&](std::string_view what) {
    if (fault != nullptr) *fault = what;
    return std::optional<AdjKeyView>();
  };
  // Ensures that both length bytes can be read; the second size check needs the length they hold.
  if (key.size() < kIdBytes + kKeyNameLengthBytes) return broken("adjacency key too short");
  AdjKeyView out;
  out.lead = NodeId{read_be64(key.substr(0, kIdBytes))};
  // The casts to uint8_t keep a byte of 0x80 or more from being sign-extended where char is
  // signed.
  const size_t n = (static_cast<size_t>(static_cast<uint8_t>(key[kIdBytes])) << 8) |
                   static_cast<uint8_t>(key[kIdBytes + 1]);
  if (key.size() < kAdjKeyFixedBytes + n) return broken("adjacency key too short");
  out.edge_type = key.substr(kIdBytes + kKeyNameLengthBytes, n);
  if (!is_utf8(out.edge_type)) return broken("edge_type is valid utf8");
  const size_t other_at = kIdBytes + kKeyNameLengthBytes + n;
  out.other = NodeId{read_be64(key.substr(other_at, kIdBytes))};
  out.edge = EdgeId{read_be64(key.substr(other_at + kIdBytes, kIdBytes))};
  return out;
}

AdjKeyView decode_adj_key_view(std::string_view key) {
  std::string_view fault;
  const std::optional<AdjKeyView> view = split_adj_key(key, &fault);
  if (!view) broken_adj_key(fault);
  return *view;
}

// Copies the edge type, so unlike the view form the result does not depend on key's storage.
AdjKey decode_adj_key(std::string_view key) {
  const AdjKeyView view = decode_adj_key_view(key);
  return AdjKey{view.lead, std::string(view.edge_type), view.other, view.edge};
}

Result<NodeId> decode_node_id(std::string_view key) {
  // read_be64 leaves the length check to its caller.
  if (key.size() != kIdBytes) return VuqError::encoding("invalid node key length");
  return NodeId{read_be64(key)};
}

}  // namespace vuqra::graph
