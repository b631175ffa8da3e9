// Object handles: the u64 a host holds names one exported object through the library's handle
// table (ffi/runtime/handle_table.h), which keeps the object's reference count. A constructor hands
// out one reference; clone adds one, free and every method call drop one; the last one gone
// destroys the object. Every use checks the handle, so a stale or foreign one is refused, never followed.
// Thread-safety: reference counting is atomic; the objects lock for themselves.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "ffi/runtime/handle_table.h"

namespace vuqra::ffi {

// The base of every exported object. Each one names itself as the interface does, in a
// `static constexpr std::string_view kExportedName`.
class FfiObject {
 public:
  FfiObject() = default;
  FfiObject(const FfiObject&) = delete;
  FfiObject& operator=(const FfiObject&) = delete;

 protected:
  ~FfiObject() = default;
};

template <typename T>
concept ExportedObject = std::derived_from<T, FfiObject> && requires {
  { T::kExportedName } -> std::convertible_to<std::string_view>;
};

template <ExportedObject T>
void destroy_exported(void* object) noexcept {
  std::unique_ptr<T> owned(static_cast<T*>(object));
}

template <ExportedObject T>
inline constexpr ExportedType kExportedType{T::kExportedName, &destroy_exported<T>};

// Turns a new object into a handle holding its one reference.
template <ExportedObject T>
uint64_t into_handle(std::unique_ptr<T> object) {
  const uint64_t handle = handle_table().insert(object.get(), kExportedType<T>);
  object.release();  // the table owns it now
  return handle;
}

// The live object of type T that `handle` names, or nullptr.
template <ExportedObject T>
T* find_object(uint64_t handle) noexcept {
  return static_cast<T*>(handle_table().find(handle, kExportedType<T>));
}

// The status text for a handle that find_object refuses.
template <ExportedObject T>
std::string refused_handle_text(uint64_t handle) {
  return handle_table().describe_refusal(handle, kExportedType<T>);
}

// The reference a method call was given, dropped when the call ends (the object is destroyed
// there when it was the last).
template <ExportedObject T>
class HandleRef {
 public:
  // Takes over the reference that came with `handle`, which names `object` (found by
  // find_object).
  HandleRef(uint64_t handle, T* object) noexcept : handle_(handle), object_(object) {}
  HandleRef(const HandleRef&) = delete;
  HandleRef& operator=(const HandleRef&) = delete;
  ~HandleRef() {
    // False only when the host dropped this very reference meanwhile from another thread; the
    // table then left everything as it was.
    static_cast<void>(handle_table().drop_ref(handle_, kExportedType<T>));
  }

  T& operator*() const { return *object_; }
  T* operator->() const { return object_; }

 private:
  uint64_t handle_;
  T* object_;
};

}  // namespace vuqra::ffi
