/*
 * Reads and staged writes both address a tree's data by one store key, built from the tree name
 * and the key. LsmReadTx runs its lookups and scans against the single snapshot it holds, so its
 * answers all come from the same state. LsmPending passes each write through admit before staging
 * it in map_, and remembers the first refused tree name instead of reporting it to the caller.
 */
#include "storage-lsm/db/lsm_read_tx.h"

#include "storage-lsm/db/store_key.h"

namespace vuqra {

Result<std::optional<std::string>> LsmReadTx::get(std::string_view tree,
                                                  std::string_view key) const {
  // No tree can carry a name the length byte cannot hold: it reads as empty.
  if (!check_tree_name(tree).ok()) return std::optional<std::string>();
  return lookup(*snapshot_, nullptr, encode_key(tree, key));
}

Result<std::optional<std::string_view>> LsmReadTx::lend(std::string_view tree, std::string_view key,
                                                        std::string& scratch) const {
  if (!check_tree_name(tree).ok()) return std::optional<std::string_view>();
  // The view may point into scratch or into memory the snapshot holds, so both must outlive its
  // use.
  return lookup_lent(*snapshot_, nullptr, encode_key(tree, key), scratch);
}

TableScan LsmReadTx::scan(std::string_view tree, const Bound& lower, const Bound& upper) const {
  return scan_table(*snapshot_, nullptr, tree, lower, upper);
}

TableScan LsmReadTx::scan_reverse(std::string_view tree, const Bound& lower,
                                  const Bound& upper) const {
  return scan_table_reverse(*snapshot_, nullptr, tree, lower, upper);
}

Result<std::vector<KeyValue>> LsmReadTx::range(std::string_view tree, const Bound& lower,
                                               const Bound& upper) const {
  return collect_scan(scan(tree, lower, upper));
}

bool LsmPending::writes(std::string_view tree) const {
  if (!check_tree_name(tree).ok()) return false;
  const std::string prefix = table_prefix(tree);
  std::unique_ptr<MergeSource> from = map_.run().source(Included{prefix}, Unbounded{});
  std::optional<Result<LsmEntryView>> first = from->next();
  // The source has no upper bound, so its first entry may belong to a tree that sorts later; the
  // prefix test rules that out. A failed read counts as no write.
  return first && first->ok() && (*first)->key.starts_with(prefix);
}

bool LsmPending::admit(std::string_view tree) {
  Status fits = check_tree_name(tree);
  if (fits.ok()) return true;
  // Later refusals leave the first error in place, and admitted writes are still staged after it.
  if (!refused_) refused_ = std::move(fits).error();
  return false;
}

void LsmPending::put(std::string_view tree, std::string_view key, std::string value) {
  if (admit(tree)) map_.put(encode_key(tree, key), value);
}

void LsmPending::put_run(std::string_view tree, std::span<const KeyValueView> pairs) {
  // An empty run returns before admit, so it records no refusal even for an overlong name.
  if (pairs.empty() || !admit(tree)) return;
  // Every store key opens with the tree's prefix, so ascending keys stay ascending. Staged a
  // slice at a time: the copy of a large run stays small beside the run itself.
  constexpr size_t kSlice = 4096;
  const std::string prefix = encode_key(tree, {});
  std::string staged;
  std::vector<BTreeWrite> writes;
  // 10000 pairs go in as slices of 4096, 4096 and 1808.
  for (size_t from = 0; from < pairs.size(); from += kSlice) {
    const std::span<const KeyValueView> slice =
        pairs.subspan(from, std::min(kSlice, pairs.size() - from));
    size_t bytes = 0;
    for (const KeyValueView& pair : slice) bytes += prefix.size() + pair.key.size();
    staged.clear();
    staged.reserve(bytes);
    for (const KeyValueView& pair : slice) staged.append(prefix).append(pair.key);
    writes.clear();
    size_t at = 0;
    for (const KeyValueView& pair : slice) {
      const size_t len = prefix.size() + pair.key.size();
      // The views are cut only once staged is complete, since growing it could move the bytes.
      // With a 3-byte prefix and keys of 2 and 4 bytes, they start at 0 and 5, with lengths 5 and
      // 7.
      writes.push_back(BTreeWrite{std::string_view(staged).substr(at, len), pair.value});
      at += len;
    }
    map_.apply(writes);
  }
}

void LsmPending::del(std::string_view tree, std::string_view key) {
  if (admit(tree)) map_.del(encode_key(tree, key));
}

}  // namespace vuqra
