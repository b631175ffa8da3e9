/*
 * Turns the parent links a search leaves behind into ordered steps, and turns edge weights into
 * checked numbers. build_numbered_path rekeys links from discovery numbers to node ids, then hands
 * them to build_path for the walk back. Both weight checks apply the same rule and print the
 * rejected value through format_weight_number.
 */
#include "core/graph/paths.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace vuqra::graph {

std::vector<NodeId> PathResult::nodes() const {
  std::vector<NodeId> out;
  out.reserve(steps.size());
  for (const PathStep& step : steps) out.push_back(step.node);
  return out;
}

std::vector<EdgeId> PathResult::edges() const {
  std::vector<EdgeId> out;
  for (const PathStep& step : steps) {
    if (step.via_edge) out.push_back(*step.via_edge);
  }
  return out;
}

std::string format_weight_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation with the shortest round-trip digits: 2 for 2.0, 0.5, no exponent. The largest
  // finite double needs 309 digits before the point.
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) throw std::logic_error("a finite double fits the weight buffer");
  // to_chars writes no terminating zero, so `end` must bound the string.
  return std::string(buf, end);
}

Status check_default_weight(double weight) {
  if (!std::isfinite(weight) || weight < 0) {
    return VuqError::encoding("default edge weight must be finite and >= 0, got " +
                              format_weight_number(weight));
  }
  return ok_status();
}

namespace detail {

PathResult build_path(NodeId start, NodeId target, const ParentMap& parents) {
  PathResult path;
  NodeId node = target;
  // Steps are collected backwards, then reversed: with start 1, target 3 and parents 3 to 2 and 2
  // to 1, the pushes are 3, 2, 1. When start equals target the loop is skipped and one step
  // remains.
  while (node != start) {
    const auto it = parents.find(node.value);
    if (it == parents.end()) throw std::logic_error("every reached node has a parent");
    path.steps.push_back(PathStep{node, it->second.edge, it->second.edge_type});
    node = it->second.previous;
  }
  path.steps.push_back(PathStep{start, std::nullopt, std::nullopt});
  std::reverse(path.steps.begin(), path.steps.end());
  return path;
}

PathResult build_numbered_path(const std::vector<NodeId>& nodes,
                               const std::vector<ReachedBy>& reached_by, uint64_t target) {
  ParentMap parents;
  // Stopping at 0 leaves the start's placeholder entry unread. Only links on this path are copied.
  for (uint64_t number = target; number != 0; number = reached_by[number].previous) {
    const ReachedBy& step = reached_by[number];
    parents.emplace(nodes[number].value,
                    PathParent{nodes[step.previous], step.edge, step.edge_type});
  }
  return build_path(nodes.front(), nodes[target], parents);
}

Result<double> property_weight(EdgeId edge, const PropValue* value, double default_weight) {
  double weight = default_weight;
  if (value != nullptr) {
    // A value that is neither Int nor Float keeps the default. Ints beyond 2^53 may round in the
    // conversion.
    if (const int64_t* i = value->as_int()) {
      weight = static_cast<double>(*i);
    } else if (const double* f = value->as_float()) {
      weight = *f;
    }
  }
  // NaN < 0 is false, so the isfinite test is what rejects NaN.
  if (!std::isfinite(weight) || weight < 0) {
    return VuqError::encoding("edge " + std::to_string(edge.value) + " has invalid weight " +
                              format_weight_number(weight) + " (must be finite and >= 0)");
  }
  return weight;
}

}  // namespace detail
}  // namespace vuqra::graph
