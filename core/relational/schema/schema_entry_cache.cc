#include "core/relational/schema/schema_entry_cache.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "core/relational/schema/table_def_codec.h"

namespace vuqra {
namespace {

// Enough for the tables a program works with at once; past it the cache starts over rather than
// grow with every schema change a long-lived thread has seen.
constexpr size_t kMaxEntries = 256;

struct EntryHash {
  using is_transparent = void;
  size_t operator()(std::string_view bytes) const { return std::hash<std::string_view>{}(bytes); }
};

using EntryCache =
    std::unordered_map<std::string, std::shared_ptr<const TableSchema>, EntryHash, std::equal_to<>>;

struct ThreadCache {
  EntryCache entries;
  // The entry found last: calls on one table in a row compare its bytes instead of hashing them.
  // Points into `entries` (its nodes stay put until the cache starts over).
  const EntryCache::value_type* last = nullptr;
};

}  // namespace

Result<std::shared_ptr<const TableSchema>> schema_from_entry(std::string_view entry) {
  thread_local ThreadCache cache;
  if (cache.last != nullptr && std::string_view(cache.last->first) == entry) {
    return cache.last->second;
  }
  if (const auto it = cache.entries.find(entry); it != cache.entries.end()) {
    cache.last = &*it;
    return it->second;
  }
  VUQ_ASSIGN_OR_RETURN(TableDef def, decode_table_def(entry));
  auto schema = std::make_shared<const TableSchema>(TableSchema::from_def(std::move(def)));
  if (cache.entries.size() >= kMaxEntries) {
    cache.last = nullptr;
    cache.entries.clear();
  }
  cache.last = &*cache.entries.emplace(std::string(entry), schema).first;
  return schema;
}

}  // namespace vuqra
