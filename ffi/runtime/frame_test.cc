/*
 * Drives the call frame with small bodies and checks what the host would see: the returned value,
 * the status code and the error buffer. Handles come from the real process-wide table, and
 * Counted's live count shows when an object is destroyed. A test that reads an error buffer does
 * so through take_text, which also frees it. Tests that create objects bring the count back to 0,
 * which the later ones rely on.
 */
#include "ffi/runtime/frame.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ffi/runtime/byte_buffer.h"

namespace vuqra::ffi::frame_test {
namespace {

// An exported object that counts the live instances.
class Counted final : public FfiObject {
 public:
  static constexpr std::string_view kExportedName = "Counted";
  Counted() { ++live; }
  ~Counted() { --live; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  static inline std::atomic<int> live{0};
};

// Copies the text out before freeing the buffer, then empties the field so that the status no
// longer points at released memory. The code is left as it was.
std::string take_text(CallStatus& status) {
  std::string text(reinterpret_cast<const char*>(status.error_buf.data), status.error_buf.len);
  CallStatus ignored{};
  buffer_free(status.error_buf, &ignored);
  status.error_buf = ByteBuffer{};
  return text;
}

TEST(FrameTest, SuccessLeavesThePresetStatusUntouched) {
  CallStatus status{};
  CallStatus before = status;
  int8_t got = frame<int8_t>(&status, kNoHandle, [] { return CallOutcome<int8_t>(int8_t{1}); });
  EXPECT_EQ(got, 1);
  // The frame writes to the status only on failure, so a host has to preset it to zero before the
  // call.
  EXPECT_EQ(std::memcmp(&status, &before, sizeof status), 0);
}

TEST(FrameTest, FailuresSetTheStatusAndReturnZero) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the bodies capture nothing. The one that throws
    // an int misses the std::exception handler and lands in the catch-all, which passes an empty
    // message and so yields the "Unknown panic!" text.
    CallOutcome<uint64_t> (*body)();
    int8_t code;
    std::string text;  // for code 2
  };
  const Case cases[] = {
      {"lift",
       [] {
         return CallOutcome<uint64_t>(LiftFailure{"named", "boom"});
       },
       VUQRA_CALL_UNEXPECTED, "Failed to convert arg 'named':\nboom"},
      {"unexpected", [] { return CallOutcome<uint64_t>(Unexpected{"capacity overflow"}); },
       VUQRA_CALL_UNEXPECTED, "capacity overflow"},
      {"exception", []() -> CallOutcome<uint64_t> { throw std::runtime_error("invariant broken"); },
       VUQRA_CALL_UNEXPECTED, "invariant broken"},
      {"opaque exception", []() -> CallOutcome<uint64_t> { throw 7; }, VUQRA_CALL_UNEXPECTED,
       "Unknown panic!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CallStatus status{};
    EXPECT_EQ(frame<uint64_t>(&status, kNoHandle, c.body), 0u);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(take_text(status), c.text);
  }
}

TEST(FrameTest, DeclaredErrorsAreEncoded) {
  CallStatus status{};
  ByteBuffer got = frame<ByteBuffer>(&status, kNoHandle, [] {
    return CallOutcome<ByteBuffer>(FfiVuqError{FfiVuqError::TableNotFound{"t"}});
  });
  EXPECT_EQ(got.data, nullptr);
  EXPECT_EQ(got.capacity, 0u);
  EXPECT_EQ(status.code, VUQRA_CALL_ERROR);
  // A four-byte big-endian variant number 2, a four-byte length 1, then the byte 't'. The explicit
  // size 9 is needed because a string built from the literal alone would end at its first zero
  // byte.
  EXPECT_EQ(take_text(status), std::string("\0\0\0\2\0\0\0\1t", 9));
}

TEST(FrameTest, TheHandleReferenceIsDroppedOnEveryPath) {
  // Ends the body in one of four ways: a value, a declared error, a failed lift or an exception.
  // The frame takes over one reference to the handle each time, so a caller must own one for each
  // run.
  const auto run = [](uint64_t handle, int path) {
    CallStatus status{};
    frame<void, Counted>(&status, handle, [&](Counted&) -> CallOutcome<void> {
      switch (path) {
        case 0:
          return Unit{};
        case 1:
          return FfiVuqError{FfiVuqError::NotFound{}};
        case 2:
          return LiftFailure{"x", "y"};
        default:
          throw std::runtime_error("z");
      }
    });
    if (status.code != 0) take_text(status);
  };
  for (int path = 0; path < 4; ++path) {
    SCOPED_TRACE(path);
    uint64_t handle = into_handle(std::make_unique<Counted>());
    CallStatus status{};
    // The count goes from 1 to 2 here, which lets the first run show that only one reference is
    // dropped and the second that the object goes with the last.
    EXPECT_EQ(clone_handle<Counted>(handle, &status), handle);
    run(handle, path);  // drops the clone
    EXPECT_EQ(Counted::live, 1);
    run(handle, path);  // drops the last reference
    EXPECT_EQ(Counted::live, 0);
  }
}

TEST(FrameTest, FreeDropsOneReference) {
  uint64_t handle = into_handle(std::make_unique<Counted>());
  CallStatus status{};
  clone_handle<Counted>(handle, &status);
  free_handle<Counted>(handle, &status);
  EXPECT_EQ(Counted::live, 1);
  free_handle<Counted>(handle, &status);
  EXPECT_EQ(Counted::live, 0);
  EXPECT_EQ(status.code, 0);
}

TEST(FrameTest, HandleZeroIsAnUnexpectedFailure) {
  CallStatus status{};
  frame<void, Counted>(&status, 0, [](Counted&) -> CallOutcome<void> { return Unit{}; });
  // Slots start at generation 1, so a handle with generation 0 matches no live state.
  EXPECT_EQ(status.code, VUQRA_CALL_UNEXPECTED);
  EXPECT_EQ(take_text(status),
            "handle 0 names no live Counted: it was released, or never handed out");
}

TEST(FrameTest, ARefusedHandleNeverReachesTheBody) {
  const uint64_t stale = into_handle(std::make_unique<Counted>());
  CallStatus status{};
  // Dropping the only reference moves the slot on to its next generation, so the old number stays
  // refused even if the slot is reused.
  free_handle<Counted>(stale, &status);
  ASSERT_EQ(Counted::live, 0);
  bool ran = false;
  frame<void, Counted>(&status, stale, [&](Counted&) -> CallOutcome<void> {
    ran = true;
    return Unit{};
  });
  EXPECT_FALSE(ran);
  EXPECT_EQ(status.code, VUQRA_CALL_UNEXPECTED);
  EXPECT_EQ(
      take_text(status),
      fmt::format("handle {} names no live Counted: it was released, or never handed out", stale));
  // take_text cleared only the buffer, and a successful call does not write the code, so without
  // this reset the old code 2 would still be read below.
  status = CallStatus{};
  free_handle<Counted>(0, &status);  // what a failed constructor returned: nothing to do
  EXPECT_EQ(status.code, 0);
}

}  // namespace
}  // namespace vuqra::ffi::frame_test
