// Object handles: every exported object carries an intrusive atomic reference count, and the u64
// handle the host holds is the object's address. A constructor hands out one reference; clone adds
// one, free and every method call drop one; the last one gone destroys the object.
// Thread-safety: reference counting is atomic; the objects lock for themselves.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

namespace vuqra::ffi {

class FfiObject {
 public:
  FfiObject() = default;
  FfiObject(const FfiObject&) = delete;
  FfiObject& operator=(const FfiObject&) = delete;

  void add_ref() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  // True when this dropped the last reference.
  bool drop_ref() noexcept { return refs_.fetch_sub(1, std::memory_order_acq_rel) == 1; }

 protected:
  ~FfiObject() = default;

 private:
  std::atomic<uint64_t> refs_{1};
};

template <typename T>
concept ExportedObject = std::derived_from<T, FfiObject>;

// Turns a new object into a handle holding its one reference.
template <ExportedObject T>
uint64_t into_handle(std::unique_ptr<T> object) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object.release()));
}

// The object a handle names. Handle 0 names none: that is a broken invariant of the caller.
template <ExportedObject T>
T& object_of(uint64_t handle) {
  if (handle == 0) throw std::invalid_argument("handle 0 names no object");
  return *reinterpret_cast<T*>(static_cast<uintptr_t>(handle));
}

// One reference of a handle, held for the length of a call and dropped at the end of it (the
// object is destroyed there when it was the last).
template <ExportedObject T>
class HandleRef {
 public:
  // Takes over the reference that came with `handle`.
  static HandleRef adopt(uint64_t handle) { return HandleRef(&object_of<T>(handle)); }

  HandleRef(HandleRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  HandleRef(const HandleRef&) = delete;
  HandleRef& operator=(const HandleRef&) = delete;
  HandleRef& operator=(HandleRef&&) = delete;
  ~HandleRef() {
    if (object_ != nullptr && object_->drop_ref()) {
      std::unique_ptr<T> last(object_);  // the last reference: destroy the object
    }
  }

  T& operator*() const { return *object_; }
  T* operator->() const { return object_; }

 private:
  explicit HandleRef(T* object) : object_(object) {}
  T* object_;
};

}  // namespace vuqra::ffi
