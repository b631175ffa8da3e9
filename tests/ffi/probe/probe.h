// Probe: the one object of the test library libvuqra_probe. Its methods echo their arguments
// through the real lifting, conversions and lowering, raise any exported error, fail on demand,
// and run the engine's method skeleton, so the tests reach all of it through real entry points.
// Thread-safety: stateless apart from the atomic count of live probes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffi/runtime/error.h"
#include "ffi/runtime/handle.h"

namespace vuqra::ffi {

class Probe final : public FfiObject {
 public:
  static constexpr std::string_view kExportedName = "Probe";

  Probe();
  ~Probe();
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  static std::unique_ptr<Probe> create();
  uint64_t live_probes() const;
  std::string echo_text(std::string text) const;
  bool echo_flag(bool flag) const;
  FfiResult<FfiQueryResult> echo_values(std::string query, std::vector<FfiPropValue> positional,
                                        std::optional<FfiMap<FfiPropValue>> named) const;
  FfiLsmOptions echo_options(FfiLsmOptions options) const;
  FfiResult<void> fail(uint32_t tag, std::string first, std::string second) const;
  void panic(std::string message) const;
  FfiResult<void> closed_engine_read() const;
};

}  // namespace vuqra::ffi
