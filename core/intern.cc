#include "core/intern.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace vuqra {
namespace {

// The set's nodes never move, so a view of a stored string stays valid. The set is built in
// static storage and never destroyed: names stay valid even while other statics are torn down.
struct InternSet {
  std::mutex mutex;
  std::set<std::string, std::less<>> names;
};

InternSet& intern_set() {
  alignas(InternSet) static unsigned char storage[sizeof(InternSet)];
  static InternSet* set = std::construct_at(reinterpret_cast<InternSet*>(storage));
  return *set;
}

}  // namespace

std::string_view intern(std::string_view name) {
  InternSet& set = intern_set();
  std::lock_guard lock(set.mutex);
  auto it = set.names.find(name);
  if (it == set.names.end()) it = set.names.emplace(name).first;
  return *it;
}

size_t interned_count() {
  InternSet& set = intern_set();
  std::lock_guard lock(set.mutex);
  return set.names.size();
}

}  // namespace vuqra
