/*
 * Builds store keys as length byte, tree name, user key, and turns a tree's scan bounds into
 * bounds on those keys. The builders do not check the name's length, so check_tree_name has to
 * pass first.
 */
#include "storage-lsm/db/store_key.h"

#include <fmt/format.h>

#include "core/key_successor.h"

namespace vuqra {

Status check_tree_name(std::string_view tree) {
  if (tree.size() > kMaxTreeNameBytes) {
    return VuqError::encoding(fmt::format("tree name of {} bytes is longer than {} bytes",
                                          tree.size(), kMaxTreeNameBytes));
  }
  return ok_status();
}

std::string table_prefix(std::string_view tree) {
  std::string out;
  out.reserve(1 + tree.size());
  // A 256-byte name would wrap to length 0 here. Tree "ab" gives the bytes 2, 'a', 'b'.
  out.push_back(static_cast<char>(static_cast<unsigned char>(tree.size())));
  out.append(tree);
  return out;
}

std::string encode_key(std::string_view tree, std::string_view key) {
  std::string out;
  out.reserve(1 + tree.size() + key.size());
  out.push_back(static_cast<char>(static_cast<unsigned char>(tree.size())));
  out.append(tree);
  out.append(key);
  return out;
}

std::pair<Bound, Bound> tree_bounds(std::string_view tree, const Bound& lower, const Bound& upper) {
  const auto with_tree = [&](const Bound& b) -> Bound {
    if (const auto* in = std::get_if<Included>(&b)) return Included{encode_key(tree, in->key)};
    if (const auto* ex = std::get_if<Excluded>(&b)) return Excluded{encode_key(tree, ex->key)};
    return Unbounded{};
  };
  Bound lo = with_tree(lower);
  Bound hi = with_tree(upper);
  const std::string prefix = table_prefix(tree);
  if (std::holds_alternative<Unbounded>(lo)) lo = Included{prefix};
  if (std::holds_alternative<Unbounded>(hi)) {
    // For tree "ab" the scan ends before 2, 'a', 'c'. Without a successor the bound stays
    // Unbounded, and the scan runs to the end of the key space.
    if (std::optional<std::string> successor = prefix_upper_bound(prefix)) {
      hi = Excluded{std::move(*successor)};
    }
  }
  return {std::move(lo), std::move(hi)};
}

}  // namespace vuqra
