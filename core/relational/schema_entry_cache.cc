#include "core/relational/schema_entry_cache.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "core/relational/table_def_codec.h"

namespace vuqra {
namespace {

// Enough for the tables a program works with at once; past it the cache starts over rather than
// grow with every schema change a long-lived thread has seen.
constexpr size_t kMaxEntries = 256;

struct EntryHash {
  using is_transparent = void;
  size_t operator()(std::string_view bytes) const { return std::hash<std::string_view>{}(bytes); }
};

using EntryCache = std::unordered_map<std::string, TableSchema, EntryHash, std::equal_to<>>;

}  // namespace

Result<TableSchema> schema_from_entry(std::string_view entry) {
  thread_local EntryCache cache;
  if (const auto it = cache.find(entry); it != cache.end()) return it->second;
  VUQ_ASSIGN_OR_RETURN(TableDef def, decode_table_def(entry));
  TableSchema schema = TableSchema::from_def(std::move(def));
  if (cache.size() >= kMaxEntries) cache.clear();
  cache.emplace(std::string(entry), schema);
  return schema;
}

}  // namespace vuqra
