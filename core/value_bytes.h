// The approximate memory a value holds: its inline bytes and what it owns on the heap, for the
// bounds queries keep on what they hold before they answer.
// Thread-safety: a pure function.
#pragma once

#include <cstddef>

#include "core/value.h"

namespace vuqra {

// The approximate heap and inline bytes `value` occupies.
size_t approx_value_bytes(const PropValue& value);

}  // namespace vuqra
