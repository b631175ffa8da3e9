// Tree-name interning: one process-lifetime copy of every tree name built at run time, so that
// storage writes can hold names as string_views. Thread-safe; the set only grows.
#pragma once

#include <cstddef>
#include <string_view>

namespace vuqra {

// The stored copy of `name`, valid until the process ends. Equal names give the same copy; a
// name seen before allocates nothing.
std::string_view intern(std::string_view name);

// How many distinct names are stored: lets a test show that a call left the set as it was.
size_t interned_count();

}  // namespace vuqra
