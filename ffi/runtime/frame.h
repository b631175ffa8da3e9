// The per-call frame every exported entry point runs in: it checks and takes the method's handle
// reference, runs the lifting, the operation and the lowering, reports a declared error (code 1),
// a failed lift, a refused handle or an unexpected failure (code 2) into the CallStatus, returns
// zero on failure, and drops the handle reference on every path. Nothing propagates out of it.
// Thread-safety: reentrant; any host thread may call any entry point.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "ffi/generated/ffi_types.h"
#include "ffi/generated/vuqra_ffi.h"
#include "ffi/runtime/handle.h"
#include "ffi/runtime/lift.h"

namespace vuqra::ffi {

// The value of a call that returns nothing.
struct Unit {};

template <typename Abi>
using AbiValue = std::conditional_t<std::is_void_v<Abi>, Unit, Abi>;

// A failure outside the declared errors that the call detects itself (a malformed buffer handed
// to a buffer entry point): code 2 with this text.
struct Unexpected {
  std::string message;
};

// What an entry point's body gives the frame: the lowered result, a declared error, the argument
// that failed to decode, or an unexpected failure.
template <typename Abi>
using CallOutcome = std::variant<AbiValue<Abi>, FfiVuqError, LiftFailure, Unexpected>;

// For entry points without an object.
struct NoObject {};
inline constexpr uint64_t kNoHandle = 0;

inline constexpr std::string_view kUnknownPanic = "Unknown panic!";

// Code 1 with the encoded error.
void report_error(CallStatus* status, const FfiVuqError& error);
// Code 2 with "Failed to convert arg '{}':\n{}".
void report_lift_failure(CallStatus* status, const LiftFailure& failure);
// Code 2 with `message`, or "Unknown panic!" when it is empty. Never throws: if even the text
// cannot be allocated, the code is set and the buffer left empty.
void report_unexpected(CallStatus* status, std::string_view message) noexcept;

// Runs `body` in the frame. For a method (Obj an exported object) the body receives the object
// named by `handle`, whose reference the frame takes over and drops when the body is done (a
// handle that names no live Obj is code 2, and the body does not run); for other entry points
// Obj is NoObject and the body takes no argument.
template <typename Abi, typename Obj = NoObject, typename Body>
Abi frame(CallStatus* status, uint64_t handle, Body&& body) noexcept {
  try {
    CallOutcome<Abi> outcome = [&] {
      if constexpr (std::is_same_v<Obj, NoObject>) {
        return body();
      } else {
        Obj* object = find_object<Obj>(handle);
        if (object == nullptr) {
          return CallOutcome<Abi>(Unexpected{refused_handle_text<Obj>(handle)});
        }
        HandleRef<Obj> self(handle, object);
        return body(*self);
      }
    }();
    if (auto* value = std::get_if<0>(&outcome)) {
      if constexpr (std::is_void_v<Abi>) {
        return;
      } else {
        return std::move(*value);
      }
    }
    if (auto* error = std::get_if<1>(&outcome)) {
      report_error(status, *error);
    } else if (auto* failure = std::get_if<2>(&outcome)) {
      report_lift_failure(status, *failure);
    } else {
      report_unexpected(status, std::get<3>(outcome).message);
    }
  } catch (const std::exception& e) {
    report_unexpected(status, e.what());
  } catch (...) {
    report_unexpected(status, {});
  }
  if constexpr (!std::is_void_v<Abi>) return Abi{};
}

// The clone entry point of an object: one more reference, the same handle.
template <ExportedObject T>
uint64_t clone_handle(uint64_t handle, CallStatus* status) noexcept {
  return frame<uint64_t>(status, kNoHandle, [&]() -> CallOutcome<uint64_t> {
    if (!handle_table().add_ref(handle, kExportedType<T>)) {
      return Unexpected{refused_handle_text<T>(handle)};
    }
    return handle;
  });
}

// The free entry point of an object: one reference less (the object goes with the last one).
// Freeing handle 0, what a failed constructor returns, does nothing.
template <ExportedObject T>
void free_handle(uint64_t handle, CallStatus* status) noexcept {
  frame<void>(status, kNoHandle, [&]() -> CallOutcome<void> {
    if (handle != 0 && !handle_table().drop_ref(handle, kExportedType<T>)) {
      return Unexpected{refused_handle_text<T>(handle)};
    }
    return Unit{};
  });
}

}  // namespace vuqra::ffi
