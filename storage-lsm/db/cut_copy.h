// The side file a recovering open keeps the log bytes it cuts off in: "<store>.cut-<n>" beside
// the store, so that a cut made to get past damage never destroys what it removes.
// Thread-safety: a function of its arguments; the caller holds the store's lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "storage-lsm/env/env.h"

namespace vuqra {

inline constexpr std::string_view kCutCopyInfix = ".cut-";
// The numbers tried for a free side-file name before the copy gives up.
inline constexpr uint64_t kMaxCutCopies = 100000;

// "<store_path>.cut-<n>".
std::string cut_copy_path(std::string_view store_path, uint64_t n);

// Copies bytes [from, to) of `store` into a new file cut_copy_path(store_path, n), n the lowest
// number from 1 whose name is free (an existing entry is never replaced), and makes the copy and
// its name durable: the caller may then cut the bytes off. Gives the copy's path. On a failure
// the new file is removed again (best effort) and the store is untouched.
Result<std::string> copy_cut_bytes(Env& env, std::string_view store_path, File& store,
                                   uint64_t from, uint64_t to);

}  // namespace vuqra
