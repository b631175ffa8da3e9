/*
 * Writes a call's failure into the host's CallStatus as a code and a buffer, which is an encoded
 * error for code 1 and plain text for code 2.
 */
#include "ffi/runtime/frame.h"

#include <fmt/format.h>

#include <cstring>

namespace vuqra::ffi {
namespace {

// The text is built before this runs, so an allocation failure there leaves the status unwritten
// and the frame's catch reports it.
void set_status(CallStatus* status, int8_t code, OwnedBuffer text) {
  if (status == nullptr) return;
  status->code = code;
  status->error_buf = text.release();
}

OwnedBuffer text_buffer(std::string_view text) {
  OwnedBuffer out = OwnedBuffer::with_capacity(text.size());
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!text.empty()) std::memcpy(out.data(), text.data(), text.size());
  out.set_len(text.size());
  return out;
}

}  // namespace

void report_error(CallStatus* status, const FfiVuqError& error) {
  BoundaryWriter writer;
  Codec<FfiVuqError>::write(writer, error);
  set_status(status, VUQRA_CALL_ERROR, std::move(writer).finish());
}

void report_lift_failure(CallStatus* status, const LiftFailure& failure) {
  set_status(
      status, VUQRA_CALL_UNEXPECTED,
      text_buffer(fmt::format("Failed to convert arg '{}':\n{}", failure.arg, failure.message)));
}

void report_unexpected(CallStatus* status, std::string_view message) noexcept {
  if (status == nullptr) return;
  status->code = VUQRA_CALL_UNEXPECTED;
  // Emptied before the allocation, so that a throw leaves no stale pointer for the host to free.
  status->error_buf = ByteBuffer{0, 0, nullptr};
  try {
    status->error_buf = text_buffer(message.empty() ? kUnknownPanic : message).release();
  } catch (...) {
    // Out of memory even for the text: the code alone tells the host what happened.
  }
}

}  // namespace vuqra::ffi
