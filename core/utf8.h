// UTF-8 validation, decoding and encoding. Failures carry the fixed texts that stored-record and
// boundary decoders report. Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vuqra {

// The first bad sequence of a text: where it starts, and how many bytes it spans (absent when the
// input ends inside a sequence). The span is the longest prefix of a well-formed sequence that
// the bad bytes start (1 to 3 bytes).
struct Utf8Error {
  size_t valid_up_to = 0;
  std::optional<size_t> error_len;
  // "invalid utf-8 sequence of {} bytes from index {}" or
  // "incomplete utf-8 byte sequence from index {}".
  std::string message() const;
};

// nullopt when `text` is valid UTF-8, else its first bad sequence.
std::optional<Utf8Error> validate_utf8(std::string_view text);

// Decodes UTF-8 into code points. Meant for valid text (check with validate_utf8 first); each
// ill-formed sequence that slips through becomes one U+FFFD instead of undefined behaviour.
std::u32string decode_utf8(std::string_view valid_text);

// One character of a text: its code point and its length in bytes.
struct Utf8Char {
  char32_t cp = 0;
  size_t len = 0;
};

// The character that starts at byte `pos` (< text.size()) of a text that may be ill-formed: an
// ill-formed sequence reads as one U+FFFD spanning the bytes validate_utf8 would name, so a walk
// by characters never stops short and never reads past the end.
Utf8Char decode_utf8_char(std::string_view text, size_t pos);

// Appends the UTF-8 form of a code point (must be a Unicode scalar value).
void append_utf8(std::string& out, char32_t cp);

}  // namespace vuqra
