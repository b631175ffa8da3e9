/*
 * Walks, prints, matches and compares PropValue trees. Debug text is appended to one caller-owned
 * string, and lists and maps recurse through the same function, so nested values print exactly as
 * top-level ones do. The total order ranks kinds first, puts pairs with a float in bit-pattern
 * order and leaves the rest to the partial order, turning its nullopt into equal. Quoting and LIKE
 * decode UTF-8 to code points, while text is ordered by raw bytes. No state outlives a call.
 */
#include "core/value.h"

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/overloaded.h"
#include "core/unicode.h"
#include "core/utf8.h"

namespace vuqra {
namespace {

// Plain decimal notation is used for magnitudes in [kPlainMin, kPlainLimit) and for zero.
constexpr double kPlainMin = 1e-4;
constexpr double kPlainLimit = 1e16;

// memcmp compares as unsigned char, so 0xC3 sorts after 'z' (0x7A) even where char is signed. On a
// shared prefix the shorter side is less.
std::strong_ordering bytes_cmp(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  // An empty view may hold a null pointer, which memcmp must not be given even for length 0.
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.size() <=> b.size();
}

std::optional<std::strong_ordering> ieee_cmp(double a, double b) {
  if (a < b) return std::strong_ordering::less;
  if (a > b) return std::strong_ordering::greater;
  if (a == b) return std::strong_ordering::equal;
  return std::nullopt;  // a NaN is involved
}

// IEEE 754 totalOrder: flipping the magnitude bits of negative values makes the bit patterns
// order as signed integers.
std::strong_ordering total_order(double a, double b) {
  // The arithmetic shift gives 0 or -1 from the sign, and the unsigned shift by one turns -1 into
  // a mask of the 63 lower bits. So -0.0, with just its sign bit set, maps to -1 and sorts right
  // below 0.0, which maps to 0.
  const auto key = [](double f) {
    const auto bits = std::bit_cast<int64_t>(f);
    return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
  };
  return key(a) <=> key(b);
}

void append_byte_list(std::string& out, std::span<const uint8_t> bytes) {
  out.push_back('[');
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ", ";
    fmt::format_to(std::back_inserter(out), "{}", bytes[i]);
  }
  out.push_back(']');
}

std::span<const uint8_t> as_unsigned(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A list index: optional '+', one or more ASCII digits, at most 2^64-1.
std::optional<uint64_t> parse_index(std::string_view segment) {
  // Drops a single sign: "++0" still fails in the loop, and a lone "+" fails the empty test.
  if (!segment.empty() && segment.front() == '+') segment.remove_prefix(1);
  if (segment.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : segment) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Checks before multiplying, because unsigned overflow would wrap silently. With value
    // 1844674407370955161 a digit 5 passes and reaches 2^64-1, while a 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// One body for both get_path overloads. An empty path gives the starting value itself.
template <typename Segment>
const PropValue* walk_path(const PropValue* current, std::span<const Segment> path) {
  for (const Segment& seg : path) {
    const std::string_view segment(seg);
    if (const PropValue::Map* map = current->as_map()) {
      auto it = map->find(segment);
      if (it == map->end()) return nullptr;
      current = &it->second;
    } else if (const PropValue::List* list = current->as_list()) {
      const std::optional<uint64_t> index = parse_index(segment);
      // Compared while still 64 bits wide, so a huge index cannot be narrowed into range by the
      // cast below.
      if (!index || *index >= list->size()) return nullptr;
      current = &(*list)[static_cast<size_t>(*index)];
    } else {
      return nullptr;
    }
  }
  return current;
}

// Folding can lengthen the text, as U+0130 lowers to two code points, so the result is built in a
// second string.
std::u32string decode_for_like(std::string_view text, bool fold_case) {
  std::u32string decoded = decode_utf8(text);
  if (!fold_case) return decoded;
  std::u32string folded;
  folded.reserve(decoded.size());
  for (char32_t cp : decoded) unicode::append_lower(cp, folded);
  return folded;
}

// The rank of a kind in total_cmp. Int and Float share one so that numbers interleave by
// magnitude, and an absent value shares that of Null.
int kind_class(const PropValue* v) {
  if (v == nullptr) return 0;
  switch (v->kind()) {
    case PropValue::Kind::Null:
      return 0;
    case PropValue::Kind::Bool:
      return 1;
    case PropValue::Kind::Int:
    case PropValue::Kind::Float:
      return 2;
    case PropValue::Kind::Str:
      return 3;
    case PropValue::Kind::Bytes:
      return 4;
    case PropValue::Kind::Timestamp:
      return 5;
    case PropValue::Kind::Uuid:
      return 6;
    case PropValue::Kind::List:
      return 7;
    case PropValue::Kind::Map:
      return 8;
  }
  return 0;
}

// The value of an Int or Float operand as a float; Int rounds to nearest, ties to even.
double numeric_as_double(const PropValue& v) {
  if (const int64_t* i = v.as_int()) return static_cast<double>(*i);
  // Dereferenced unchecked: the caller must already know that the value is Int or Float.
  return *v.as_float();
}

}  // namespace

// Stricter about kinds than compare_values: Int 1 and Float 1.0 are unequal here but rank equal
// there.
bool operator==(const PropValue& a, const PropValue& b) {
  // The variant compares index first, then payloads with their own ==: IEEE for double,
  // element-wise (recursing here) for List and Map.
  return a.v_ == b.v_;
}

std::string PropValue::debug() const {
  std::string out;
  append_debug(out, *this);
  return out;
}

const PropValue* PropValue::get_path(std::span<const std::string> path) const {
  return walk_path(this, path);
}

const PropValue* PropValue::get_path(std::span<const std::string_view> path) const {
  return walk_path(this, path);
}

// Splits the scientific text into sign, bare digits and exponent, then places the point by
// magnitude. For 1234.5 the text "1.2345e+03" gives digits "12345" and exponent 3, so four digits
// go before the point. A NaN prints without its sign.
void append_float(std::string& out, double f) {
  if (std::isnan(f)) {
    out += "NaN";
    return;
  }
  if (std::isinf(f)) {
    out += f < 0 ? "-inf" : "inf";
    return;
  }
  // Shortest round-trip digits in scientific form, e.g. "-1.5e-07", then laid out again.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  // signbit rather than f < 0, so that -0.0 keeps its minus.
  if (std::signbit(f)) {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const size_t e_pos = sci.find('e');
  std::string digits(sci.substr(0, e_pos));
  if (digits.size() > 1) digits.erase(1, 1);  // drop the point after the first digit
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars accepts a minus but not a plus.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const double magnitude = std::fabs(f);
  if (magnitude == 0 || (magnitude >= kPlainMin && magnitude < kPlainLimit)) {
    if (magnitude == 0) {
      out += "0.0";
    } else if (exponent < 0) {
      out += "0.";
      // 0.00012 arrives as digits "12" with exponent -4, so three zeros go between the point and
      // the digits.
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      // For 1e15 this is 16 against a single digit, so 15 zeros are added; the ".0" after them
      // keeps the text distinct from an integer.
      const auto int_len = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out.push_back('.');
        out.append(digits, int_len);
      }
    }
    return;
  }
  // A lone digit gets no point, giving "1e16". Printing the parsed exponent as an integer also
  // drops the padding, so "e-07" becomes "e-7".
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  fmt::format_to(std::back_inserter(out), "e{}", exponent);
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char32_t cp : decode_utf8(text)) {
    switch (cp) {
      case U'\0':
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'"':
        out += "\\\"";
        break;
      default:
        if (unicode::is_grapheme_extend(cp) || !unicode::is_printable(cp)) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<uint32_t>(cp));
        } else {
          append_utf8(out, cp);
        }
    }
  }
  out.push_back('"');
}

void append_debug(std::string& out, const PropValue& value) {
  std::visit(Overloaded{
                 [&](const NullValue&) { out += "Null"; },
                 [&](bool b) { out += b ? "Bool(true)" : "Bool(false)"; },
                 [&](int64_t i) { fmt::format_to(std::back_inserter(out), "Int({})", i); },
                 [&](double f) {
                   out += "Float(";
                   append_float(out, f);
                   out.push_back(')');
                 },
                 [&](const std::string& s) {
                   out += "Str(";
                   append_quoted(out, s);
                   out.push_back(')');
                 },
                 [&](const Bytes& b) {
                   out += "Bytes(";
                   append_byte_list(out, as_unsigned(b.data));
                   out.push_back(')');
                 },
                 [&](const Timestamp& t) {
                   fmt::format_to(std::back_inserter(out), "Timestamp({})", t.micros);
                 },
                 [&](const Uuid& u) {
                   out += "Uuid(";
                   append_byte_list(out, u.bytes);
                   out.push_back(')');
                 },
                 [&](const PropValue::List& list) {
                   out += "List([";
                   for (size_t i = 0; i < list.size(); ++i) {
                     if (i != 0) out += ", ";
                     append_debug(out, list[i]);
                   }
                   out += "])";
                 },
                 [&](const PropValue::Map& map) {
                   out += "Map({";
                   bool first = true;
                   for (const auto& [key, v] : map) {
                     if (!first) out += ", ";
                     first = false;
                     append_quoted(out, key);
                     out += ": ";
                     append_debug(out, v);
                   }
                   out += "})";
                 },
             },
             value.variant());
}

// Scans greedily with one point of return: the latest '%' and the text position where its run
// ends. On a mismatch that run grows by one character and matching resumes after the '%'. Earlier
// ones need no retry, since the latest can absorb whatever they would have. "abc" LIKE "%c" moves
// mark from 0 to 2 before 'c' matches. The worst case is about the product of both lengths.
bool like_matches(std::string_view text, std::string_view pattern, bool fold_case,
                  uint64_t* steps) {
  const std::u32string t = decode_for_like(text, fold_case);
  const std::u32string p = decode_for_like(pattern, fold_case);
  size_t ti = 0;
  size_t pi = 0;
  std::optional<size_t> star;
  size_t mark = 0;
  uint64_t compared = 0;
  while (ti < t.size()) {
    ++compared;
    // Tested before equality, or a '%' in the text would use up the wildcard as a plain character.
    if (pi < p.size() && p[pi] == U'%') {
      star = pi;
      mark = ti;
      ++pi;
    } else if (pi < p.size() && (p[pi] == U'_' || p[pi] == t[ti])) {
      ++ti;
      ++pi;
    } else if (star) {
      pi = *star + 1;
      ++mark;
      ti = mark;
    } else {
      break;
    }
  }
  if (steps != nullptr) *steps += compared;
  // Text is left over when a mismatch had no '%' to return to. Otherwise the remaining pattern may
  // hold just '%', which can match nothing.
  if (ti < t.size()) return false;
  while (pi < p.size() && p[pi] == U'%') ++pi;
  return pi == p.size();
}

std::optional<std::strong_ordering> compare_values(const PropValue& a, const PropValue& b) {
  using Kind = PropValue::Kind;
  const Kind ka = a.kind();
  const Kind kb = b.kind();
  const bool a_num = ka == Kind::Int || ka == Kind::Float;
  const bool b_num = kb == Kind::Int || kb == Kind::Float;
  // Large integers round here, so 2^53+1 equals the float 9007199254740992.0; two Ints are
  // compared exactly further down.
  if (a_num && b_num && ka != kb) return ieee_cmp(numeric_as_double(a), numeric_as_double(b));
  if (ka != kb) return std::nullopt;
  switch (ka) {
    case Kind::Null:
      // Incomparable even with another Null, although operator== calls the two equal.
      return std::nullopt;
    case Kind::Bool:
      return *a.as_bool() <=> *b.as_bool();
    case Kind::Int:
      return *a.as_int() <=> *b.as_int();
    case Kind::Float:
      return ieee_cmp(*a.as_float(), *b.as_float());
    case Kind::Str:
      return bytes_cmp(*a.as_str(), *b.as_str());
    case Kind::Bytes:
      return bytes_cmp(a.as_bytes()->data, b.as_bytes()->data);
    case Kind::Timestamp:
      return a.as_timestamp()->micros <=> b.as_timestamp()->micros;
    case Kind::Uuid:
      return a.as_uuid()->bytes <=> b.as_uuid()->bytes;
    case Kind::List: {
      const PropValue::List& la = *a.as_list();
      const PropValue::List& lb = *b.as_list();
      const size_t n = std::min(la.size(), lb.size());
      for (size_t i = 0; i < n; ++i) {
        // Nulls at the same index count as a tie; without this the recursive call would make the
        // two lists incomparable.
        if (la[i].is_null() && lb[i].is_null()) continue;
        const std::optional<std::strong_ordering> c = compare_values(la[i], lb[i]);
        if (!c || *c != 0) return c;
      }
      return la.size() <=> lb.size();
    }
    case Kind::Map:
      // Maps have equality but no order, and it is operator== that decides: {"a": 1} and {"a":
      // 1.0} are incomparable, while the lists [1] and [1.0] are equal.
      if (a == b) return std::strong_ordering::equal;
      return std::nullopt;
  }
  return std::nullopt;
}

std::strong_ordering total_cmp(const PropValue* a, const PropValue* b) {
  const int ca = kind_class(a);
  const int cb = kind_class(b);
  if (ca != cb) return ca <=> cb;
  if (a == nullptr || b == nullptr) return std::strong_ordering::equal;
  const bool a_float = a->kind() == PropValue::Kind::Float;
  const bool b_float = b->kind() == PropValue::Kind::Float;
  // One Float is enough to use the bit order: Int 0 becomes 0.0 and so ranks above -0.0, and a
  // positive NaN ranks above infinity.
  if (a_float || b_float) return total_order(numeric_as_double(*a), numeric_as_double(*b));
  // Differing maps and lists that meet an incomparable pair end up equal. Floats inside lists are
  // compared by IEEE rules, so [1.5] ties with [NaN].
  return compare_values(*a, *b).value_or(std::strong_ordering::equal);
}

size_t value_depth(const PropValue& value) {
  // Iterative, so that measuring a value from outside cannot itself overflow the stack.
  struct Item {
    const PropValue* value;
    size_t depth;
  };
  std::vector<Item> stack{{&value, 1}};
  size_t deepest = 0;
  while (!stack.empty()) {
    // Copied out because pop_back destroys the slot and the pushes below may reallocate the stack.
    const Item item = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, item.depth);
    if (const PropValue::List* list = item.value->as_list()) {
      for (const PropValue& v : *list) stack.push_back({&v, item.depth + 1});
    } else if (const PropValue::Map* map = item.value->as_map()) {
      for (const auto& [key, v] : *map) stack.push_back({&v, item.depth + 1});
    }
  }
  return deepest;
}

}  // namespace vuqra
