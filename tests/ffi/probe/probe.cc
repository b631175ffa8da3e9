/*
 * Each method here sends its arguments through a conversion or an engine call and hands back what
 * came out, so a caller can compare both sides. Failures leave by two routes: an error value
 * inside FfiResult, or a C++ exception from panic and from the broken expectations in
 * closed_engine_read. Probes hold no data of their own; they share one process-wide count that the
 * constructor raises and the destructor lowers.
 */
#include "tests/ffi/probe/probe.h"

#include <atomic>
#include <stdexcept>
#include <utility>

#include "core/error.h"
#include "core/lang/query_result.h"
#include "ffi/convert/lang.h"
#include "ffi/convert/open_options.h"
#include "ffi/objects/engine.h"

namespace vuqra::ffi {
namespace {

std::atomic<uint64_t> live_count{0};

// Thrown by panic("") : a failure that carries no message.
struct Opaque {};

constexpr std::string_view kTree = "probe";

}  // namespace

Probe::Probe() { live_count.fetch_add(1); }
Probe::~Probe() { live_count.fetch_sub(1); }

std::unique_ptr<Probe> Probe::create() { return std::make_unique<Probe>(); }

uint64_t Probe::live_probes() const { return live_count.load(); }

std::string Probe::echo_text(std::string text) const { return text; }

bool Probe::echo_flag(bool flag) const { return !flag; }

// The result packs all three arguments: the query is the first column name, followed by the named
// keys; row 0 holds the positional values and row 1 the named ones. For query "q", positional [1,
// 2] and named {a: 3}, the columns are [q, a], the rows [[1, 2], [3]] and affected is 1. Rows
// therefore need not be as wide as the column list.
FfiResult<FfiQueryResult> Probe::echo_values(std::string query,
                                             std::vector<FfiPropValue> positional,
                                             std::optional<FfiMap<FfiPropValue>> named) const {
  // Read before named is moved from; it lets affected tell an absent map (0) from an empty one
  // (1).
  const bool has_named = named.has_value();
  Params p = params(std::move(positional), std::move(named));
  QueryResult out;
  out.columns.push_back(std::move(query));
  std::vector<PropValue> named_values;
  for (auto& [key, value] : p.named) {
    out.columns.push_back(key);
    named_values.push_back(std::move(value));
  }
  out.rows.push_back(std::move(p.positional));
  out.rows.push_back(std::move(named_values));
  out.affected = has_named ? 1 : 0;
  return to_ffi_query_result(std::move(out));
}

FfiLsmOptions Probe::echo_options(FfiLsmOptions options) const {
  LsmOptions used = open_options_from(options);
  return FfiLsmOptions{used.memtable_flush_bytes,
                       static_cast<uint32_t>(used.compaction_trigger_files),
                       static_cast<uint32_t>(used.block_size_bytes), used.compression};
}

// Tags 1 to 11 build a core error and convert it, while 12 to 16 build the exported error
// directly. Strings a tag has no use for are ignored, and no tag yields success: 0 or 17 gives
// InvalidArgument, like 16, but with a fixed message.
FfiResult<void> Probe::fail(uint32_t tag, std::string first, std::string second) const {
  using E = FfiVuqError;
  switch (tag) {
    case 1:
      return to_ffi_error(VuqError::backend(std::move(first)));
    case 2:
      return to_ffi_error(VuqError::table_not_found(std::move(first)));
    case 3:
      return to_ffi_error(VuqError::not_found());
    case 4:
      return to_ffi_error(VuqError::encoding(std::move(first)));
    case 5:
      return to_ffi_error(VuqError::reserved_table_name(std::move(first)));
    case 6:
      return to_ffi_error(VuqError::database_locked(std::move(first)));
    case 7:
      return to_ffi_error(VuqError::duplicate_key(std::move(first), std::move(second)));
    case 8:
      return to_ffi_error(VuqError::schema_mismatch(std::move(first), std::move(second)));
    case 9:
      return to_ffi_error(VuqError::constraint_violation(std::move(first), std::move(second)));
    case 10:
      return to_ffi_error(VuqError::corruption(std::move(first)));
    case 11:
      return to_ffi_error(VuqError::invalid_query(std::move(first)));
    case 12:
      return E{E::DatabaseClosed{}};
    case 13:
      return E{E::TransactionInProgress{}};
    case 14:
      return E{E::TransactionClosed{}};
    case 15:
      return E{E::TransactionAborted{std::move(first)}};
    case 16:
      return E{E::InvalidArgument{std::move(first)}};
    default:
      return E{E::InvalidArgument{"no error has this tag"}};
  }
}

void Probe::panic(std::string message) const {
  // Opaque does not derive from std::exception, so a handler for that type will not catch it.
  if (message.empty()) throw Opaque{};
  throw std::runtime_error(message);
}

FfiResult<void> Probe::closed_engine_read() const {
  auto engine = VuqraEngine::in_memory();
  auto wrote = engine->write([](auto& batch) -> Status {
    batch.tx().put(kTree, "k", "v");
    return ok_status();
  });
  if (!wrote.ok()) return std::move(wrote).error();
  auto read = engine->read([](auto& tx) { return tx.get(kTree, "k"); });
  if (!read.ok()) return std::move(read).error();
  // Comparing optionals makes a missing key fail here too, not just a wrong value.
  if (*read != std::optional<std::string>("v")) throw std::logic_error("the write was not read");
  auto closed = engine->close();
  if (!closed.ok()) return std::move(closed).error();
  // Repeats the read that succeeded above, so only the close can account for a different result.
  auto after = engine->read([](auto& tx) { return tx.get(kTree, "k"); });
  if (after.ok()) throw std::logic_error("a closed engine still reads");
  return std::move(after).error();
}

}  // namespace vuqra::ffi
