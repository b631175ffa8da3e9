/*
 * Reads and writes UTF-8, with decode_step as the one place that judges a sequence. validate_utf8
 * stops at the first step that is not kOk, while the decoders take the replacement character and
 * move on by the step's length. That length is at least 1 and stays within the text, so the loops
 * end. append_utf8 goes the other way and does not check its input.
 */
#include "core/utf8.h"

#include <fmt/format.h>

#include <cstdint>

namespace vuqra {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// kInvalid means a byte in hand broke the sequence; kIncomplete means the text ended while every
// byte so far fitted.
enum class StepKind { kOk, kInvalid, kIncomplete };

// One sequence starting at `pos`: its code point and length when well formed; otherwise the
// length of the maximal prefix of a well-formed sequence it starts (at least 1).
struct Step {
  StepKind kind;
  char32_t cp;
  size_t len;
};

bool in(uint8_t b, uint8_t lo, uint8_t hi) { return b >= lo && b <= hi; }

// Needs pos < text.size(), because the first byte is read without a check.
Step decode_step(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[pos + i]); };
  const uint8_t b0 = byte(0);
  if (b0 < 0x80) return {StepKind::kOk, b0, 1};

  size_t need;        // total length of the sequence b0 starts
  uint8_t lo = 0x80;  // the range allowed for the second byte
  uint8_t hi = 0xBF;
  char32_t cp;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of values below 0x80.
  if (in(b0, 0xC2, 0xDF)) {
    need = 2;
    cp = b0 & 0x1F;
  } else if (in(b0, 0xE0, 0xEF)) {
    need = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (in(b0, 0xF0, 0xF4)) {
    need = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {StepKind::kInvalid, kReplacement, 1};
  }
  for (size_t i = 1; i < need; ++i) {
    if (pos + i >= text.size()) return {StepKind::kIncomplete, kReplacement, i};
    const uint8_t b = byte(i);
    // Here i counts the bytes that fitted, so the offending byte is not consumed and starts the
    // next step: E2 41 gives one replacement of length 1, then "A".
    if (!(i == 1 ? in(b, lo, hi) : in(b, 0x80, 0xBF))) return {StepKind::kInvalid, kReplacement, i};
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {StepKind::kOk, cp, need};
}

}  // namespace

std::string Utf8Error::message() const {
  if (error_len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::optional<Utf8Error> validate_utf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const Step step = decode_step(text, pos);
    switch (step.kind) {
      case StepKind::kOk:
        pos += step.len;
        break;
      case StepKind::kInvalid:
        return Utf8Error{pos, step.len};
      case StepKind::kIncomplete:
        return Utf8Error{pos, std::nullopt};
    }
  }
  return std::nullopt;
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is an upper bound on the output.
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const Step step = decode_step(text, pos);
    out.push_back(step.cp);
    pos += step.len;
  }
  return out;
}

Utf8Char decode_utf8_char(std::string_view text, size_t pos) {
  const Step step = decode_step(text, pos);
  return {step.cp, step.len};
}

// The thresholds are the first values needing 2, 3 and 4 bytes. U+00E9 takes the second branch:
// 0xC0 | 0x03 and 0x80 | 0x29 give C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  const auto put = [&](uint32_t b) { out.push_back(static_cast<char>(b)); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
}

}  // namespace vuqra
