#include "core/value_bytes.h"

#include <string>

namespace vuqra {

size_t approx_value_bytes(const PropValue& value) {
  size_t bytes = sizeof(PropValue);
  if (const std::string* s = value.as_str()) return bytes + s->capacity();
  if (const Bytes* b = value.as_bytes()) return bytes + b->data.capacity();
  if (const PropValue::List* list = value.as_list()) {
    for (const PropValue& item : *list) bytes += approx_value_bytes(item);
    return bytes;
  }
  if (const PropValue::Map* map = value.as_map()) {
    // A map node holds its key, its value and about four pointers of tree links.
    for (const auto& [name, item] : *map) {
      bytes += sizeof(std::string) + name.capacity() + 32 + approx_value_bytes(item);
    }
  }
  return bytes;
}

}  // namespace vuqra
