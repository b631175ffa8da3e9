// PropValue: the one dynamically typed value (rows, keys, properties, parameters, results),
// with equality, the fixed debug form, path access, LIKE matching and the two orderings.
// Thread-safety: a value type; every function here is pure.
#pragma once

#include <array>
#include <compare>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vuqra {

// Values nest at most this deep (a scalar is depth 1, a list of scalars depth 2). Everything
// recursive over values (equality, debug form, codecs) relies on inputs from outside being
// refused beyond it, so that no stack can overflow.
inline constexpr size_t kMaxValueDepth = 128;

struct Bytes {
  std::string data;  // raw bytes, compared as unsigned
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

struct Timestamp {
  int64_t micros = 0;  // since 1970-01-01 00:00:00 UTC
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

struct Uuid {
  std::array<uint8_t, 16> bytes{};  // in the order of the textual form
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

struct NullValue {
  friend bool operator==(const NullValue&, const NullValue&) = default;
};

class PropValue {
 public:
  // The order is fixed: it is the stored variant index and the order of ColumnKind.
  enum class Kind : uint8_t { Null, Bool, Int, Float, Str, Bytes, Timestamp, Uuid, List, Map };
  static constexpr uint32_t kVariantCount = 10;

  using List = std::vector<PropValue>;
  using Map = std::map<std::string, PropValue, std::less<>>;  // bytewise key order

  PropValue() = default;  // Null
  PropValue(NullValue) {}
  // Only a real bool becomes Bool: pointers and string literals never do.
  template <std::same_as<bool> B>
  PropValue(B b) : v_(std::in_place_index<1>, b) {}  // NOLINT: implicit
  template <std::integral I>
  requires(!std::same_as<I, bool>) PropValue(I i)
      : v_(std::in_place_index<2>, static_cast<int64_t>(i)) {}                   // NOLINT
  PropValue(double f) : v_(std::in_place_index<3>, f) {}                         // NOLINT
  PropValue(std::string s) : v_(std::in_place_index<4>, std::move(s)) {}         // NOLINT
  PropValue(std::string_view s) : v_(std::in_place_index<4>, std::string(s)) {}  // NOLINT
  PropValue(const char* s) : v_(std::in_place_index<4>, std::string(s)) {}       // NOLINT
  PropValue(Bytes b) : v_(std::in_place_index<5>, std::move(b)) {}               // NOLINT
  PropValue(Timestamp t) : v_(std::in_place_index<6>, t) {}                      // NOLINT
  PropValue(Uuid u) : v_(std::in_place_index<7>, u) {}                           // NOLINT
  PropValue(List l) : v_(std::in_place_index<8>, std::move(l)) {}                // NOLINT
  PropValue(Map m) : v_(std::in_place_index<9>, std::move(m)) {}                 // NOLINT

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return v_.index() == 0; }

  // Typed access: the payload, or nullptr when the value is of another kind.
  const bool* as_bool() const { return std::get_if<1>(&v_); }
  const int64_t* as_int() const { return std::get_if<2>(&v_); }
  const double* as_float() const { return std::get_if<3>(&v_); }
  const std::string* as_str() const { return std::get_if<4>(&v_); }
  const Bytes* as_bytes() const { return std::get_if<5>(&v_); }
  const Timestamp* as_timestamp() const { return std::get_if<6>(&v_); }
  const Uuid* as_uuid() const { return std::get_if<7>(&v_); }
  const List* as_list() const { return std::get_if<8>(&v_); }
  const Map* as_map() const { return std::get_if<9>(&v_); }
  bool* as_bool() { return std::get_if<1>(&v_); }
  int64_t* as_int() { return std::get_if<2>(&v_); }
  double* as_float() { return std::get_if<3>(&v_); }
  std::string* as_str() { return std::get_if<4>(&v_); }
  Timestamp* as_timestamp() { return std::get_if<6>(&v_); }
  List* as_list() { return std::get_if<8>(&v_); }
  Map* as_map() { return std::get_if<9>(&v_); }

  // Structural equality: same kind and equal payloads; Float by IEEE (NaN != NaN, -0.0 == 0.0).
  friend bool operator==(const PropValue& a, const PropValue& b);

  // The fixed debug form used by every message that shows a value.
  std::string debug() const;

  // The value reached by walking `path` (map keys, list indexes); nullptr when there is none.
  // The result points into this value.
  const PropValue* get_path(std::span<const std::string> path) const;
  const PropValue* get_path(std::span<const std::string_view> path) const;

  using Variant = std::variant<NullValue, bool, int64_t, double, std::string, Bytes, Timestamp,
                               Uuid, List, Map>;
  const Variant& variant() const { return v_; }

 private:
  Variant v_;
};

// Appends the debug form of `value` to `out`.
void append_debug(std::string& out, const PropValue& value);
// Appends `text` in the quoted form of the debug form (the Str payload form, quotes included).
void append_quoted(std::string& out, std::string_view text);
// Appends the debug payload form of a float (no variant name).
void append_float(std::string& out, double f);

// SQL LIKE over code points: '%' any run, '_' one character, no escape. With `fold_case`, both
// sides are lower-cased per code point first. `text` and `pattern` must be valid UTF-8. With
// `steps`, adds the code points it compared (a pattern with '%' may compare one many times).
bool like_matches(std::string_view text, std::string_view pattern, bool fold_case,
                  uint64_t* steps = nullptr);

// The partial order of filters and the planner; nullopt for an incomparable pair.
std::optional<std::strong_ordering> compare_values(const PropValue& a, const PropValue& b);

// The total order of every sort and of MIN/MAX; an absent operand (nullptr) ranks with Null.
std::strong_ordering total_cmp(const PropValue* a, const PropValue* b);
inline std::strong_ordering total_cmp(const PropValue& a, const PropValue& b) {
  return total_cmp(&a, &b);
}

// How deeply `value` nests (1 for a scalar or an empty list/map).
size_t value_depth(const PropValue& value);

}  // namespace vuqra
