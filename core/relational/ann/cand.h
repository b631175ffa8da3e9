// Cand: a candidate of the graph search, a node id and its distance to the point searched for.
// Its order (distance by the IEEE-754 total order of f32, then id) decides every heap and sort
// of the graph code. Thread-safety: a value type.
#pragma once

#include <bit>
#include <compare>
#include <cstdint>

namespace vuqra::ann {

// The signed key whose integer order is the total order of f32: -NaN < -inf < ... < -0.0 < +0.0
// < ... < +inf < +NaN.
inline int32_t total_order_key(float f) {
  const auto bits = std::bit_cast<int32_t>(f);
  return bits < 0 ? bits ^ 0x7FFFFFFF : bits;
}

struct Cand {
  uint64_t id = 0;
  float dist = 0;

  friend std::strong_ordering operator<=>(const Cand& a, const Cand& b) {
    if (const auto c = total_order_key(a.dist) <=> total_order_key(b.dist); c != 0) return c;
    return a.id <=> b.id;
  }
  friend bool operator==(const Cand& a, const Cand& b) { return (a <=> b) == 0; }
};

}  // namespace vuqra::ann
