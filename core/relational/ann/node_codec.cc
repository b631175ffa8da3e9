/*
 * Converts node records and neighbour lists to and from their stored bytes. Encoder and decoder
 * walk the same fields in the same order, so a change to one needs its match in the other.
 * Integers are assembled by shifts, which makes the bytes independent of the host's byte order.
 */
#include "core/relational/ann/node_codec.h"

#include <bit>
#include <cstring>

#include "core/big_endian.h"

namespace vuqra::ann {
namespace {

constexpr size_t kNodeHeaderBytes = 5;
constexpr size_t kComponentBytes = 4;

void put_u32_le(std::string& out, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

uint32_t get_u32_le(const char* p) {
  uint32_t v = 0;
  // The inner cast stops a byte such as 0x80 from sign-extending and setting all the higher bits
  // of v.
  for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  return v;
}

}  // namespace

std::string encode_node(uint8_t level, std::string_view pk, std::span<const float> vector) {
  std::string out;
  out.reserve(kNodeHeaderBytes + pk.size() + kComponentBytes * vector.size());
  out.push_back(static_cast<char>(level));
  put_u32_le(out, static_cast<uint32_t>(pk.size()));
  out.append(pk);
  for (const float f : vector) put_u32_le(out, std::bit_cast<uint32_t>(f));
  return out;
}

Result<Node> decode_node(std::string_view bytes) {
  if (bytes.size() < kNodeHeaderBytes) return VuqError::corruption(std::string(kMalformedNode));
  const uint32_t pk_len = get_u32_le(bytes.data() + 1);
  const size_t rest = bytes.size() - kNodeHeaderBytes;
  // The length test comes first because rest - pk_len is unsigned and would wrap. A 15-byte record
  // with a 2-byte key leaves 10 - 2 = 8 bytes, two components.
  if (rest < pk_len || (rest - pk_len) % kComponentBytes != 0) {
    return VuqError::corruption(std::string(kMalformedNode));
  }
  Node node;
  node.level = static_cast<uint8_t>(bytes[0]);
  node.pk.assign(bytes.substr(kNodeHeaderBytes, pk_len));
  const std::string_view comps = bytes.substr(kNodeHeaderBytes + pk_len);
  node.vector.resize(comps.size() / kComponentBytes);
  for (size_t i = 0; i < node.vector.size(); ++i) {
    node.vector[i] = std::bit_cast<float>(get_u32_le(comps.data() + kComponentBytes * i));
  }
  return node;
}

// With the id big-endian and first, bytewise order groups a node's levels together, in rising
// order.
std::string link_key(uint64_t id, uint8_t level) {
  std::string key = be64(id);
  key.push_back(static_cast<char>(level));
  return key;
}

std::string encode_links(std::span<const uint64_t> ids) {
  std::string out;
  out.reserve(kBe64Bytes * ids.size());
  for (const uint64_t id : ids) out.append(be64(id));
  return out;
}

std::vector<uint64_t> decode_links(std::string_view bytes) {
  // The division drops a partial id: 17 bytes give 2 ids.
  std::vector<uint64_t> ids(bytes.size() / kBe64Bytes);
  for (size_t i = 0; i < ids.size(); ++i)
    ids[i] = read_be64(bytes.substr(kBe64Bytes * i, kBe64Bytes));
  return ids;
}

}  // namespace vuqra::ann
