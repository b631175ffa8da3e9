// Test helper: the cases of a fault-injection matrix over a workload whose clean run made `calls`
// file-layer calls of each kind: each call failing once (writes also after writing 9 bytes), and
// a power loss right after each sync point.
// Thread-safety: none; a matrix runs on one thread.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "storage-lsm/testing/fault_env.h"

namespace vuqra {

// Calls `run(name, arm)` once per case; `arm` sets up the case's faults on a fresh FaultEnv.
// `names` names every kind of call in `calls`.
template <typename Run>
void for_each_fault_case(const std::map<FsOp, uint64_t>& calls,
                         const std::map<FsOp, std::string>& names, Run&& run) {
  for (const auto& entry : calls) {
    const FsOp op = entry.first;  // a plain variable: lambdas below capture it
    for (uint64_t n = 0; n < entry.second; ++n) {
      const std::string name = names.at(op) + " #" + std::to_string(n);
      run(name + " fails",
          std::function<void(FaultEnv&)>([op, n](FaultEnv& env) { env.inject_nth(op, n); }));
      if (op == FsOp::kWrite) {
        run(name + " writes 9 bytes and fails", std::function<void(FaultEnv&)>([n](FaultEnv& env) {
              env.inject_nth(FsOp::kWrite, n, Fault{.error = ENOSPC, .keep_bytes = 9});
            }));
      }
    }
  }
  // Power loss right after sync point k: that sync succeeds, and every later call fails, as if
  // the process had stopped there.
  const uint64_t sync_points = calls.at(FsOp::kSync) + calls.at(FsOp::kSyncDir);
  for (uint64_t k = 0; k < sync_points; ++k) {
    run("stop after sync point " + std::to_string(k),
        std::function<void(FaultEnv&)>([k](FaultEnv& env) {
          env.inject([k, seen = uint64_t{0}, stopped = false](const FsCall& c) mutable {
            if (stopped) return true;
            if (c.op == FsOp::kSync || c.op == FsOp::kSyncDir) stopped = seen++ == k;
            return false;
          });
        }));
  }
}

}  // namespace vuqra
