// The side file a recovering open keeps the log bytes it cuts off in: "<store>.cut-<n>" beside
// the store, so that a cut made to get past damage never destroys what it removes. It is written
// whole under a temporary name first, so that a side file is never a short copy.
// Thread-safety: a function of its arguments; the caller holds the store's lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "storage-lsm/env/env.h"

namespace vuqra {

inline constexpr std::string_view kCutCopyInfix = ".cut-";
inline constexpr std::string_view kCutCopyTmpSuffix = ".cut.tmp";
// The numbers tried for a free side-file name before the copy gives up.
inline constexpr uint64_t kMaxCutCopies = 100000;

// "<store_path>.cut-<n>".
std::string cut_copy_path(std::string_view store_path, uint64_t n);
// "<store_path>.cut.tmp": where the copy is written before it is given its name. Only the
// store's lock holder writes it, so one name serves; a leftover one is a recover that died before
// its move, and the open removes it (the store still holds every byte of it).
std::string cut_copy_tmp_path(std::string_view store_path);

// Copies bytes [from, to) of `store` into a new file cut_copy_tmp_path(store_path) and syncs it,
// then moves it to cut_copy_path(store_path, n), n the lowest number from 1 whose name is free
// (an existing entry is never replaced), and makes the name durable: the caller may then cut the
// bytes off. Gives the copy's path. The temporary must not exist (the open removes a leftover
// one). On a failure the new file is removed again (best effort) and the store is untouched; a
// process that dies meanwhile leaves at most the temporary, never a short side file.
Result<std::string> copy_cut_bytes(Env& env, std::string_view store_path, File& store,
                                   uint64_t from, uint64_t to);

}  // namespace vuqra
