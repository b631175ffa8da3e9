// StoreCaches: what readers derive from one store's contents and keep for the readers after them,
// held by the store itself, so that it goes when the database is closed and one database's
// caches never push out another's. One object of each kind per store, made on first use.
// Thread-safety: get is safe from any thread; the objects it gives guard themselves.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vuqra {

class StoreCaches {
 public:
  StoreCaches() = default;
  StoreCaches(const StoreCaches&) = delete;
  StoreCaches& operator=(const StoreCaches&) = delete;

  // The store's one T (default-constructed on first use); it lives as long as this object.
  template <typename T>
  T& get() {
    std::lock_guard lock(mu_);
    for (const auto& [tag, object] : objects_) {
      if (tag == &kTag<T>) return *static_cast<T*>(object.get());
    }
    auto made = std::make_shared<T>();
    T& object = *made;
    objects_.emplace_back(&kTag<T>, std::move(made));
    return object;
  }

 private:
  // One address per kind names it.
  template <typename T>
  static inline const char kTag = 0;

  std::mutex mu_;
  std::vector<std::pair<const void*, std::shared_ptr<void>>> objects_;  // Guarded by mu_.
};

}  // namespace vuqra
