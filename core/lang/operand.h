// Operand: an unbound value in a parsed statement or query (a literal, a parameter reference, or a
// list or map of operands), turned into a PropValue with one call's parameters at execution time.
// Thread-safety: a value type; binding only reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/lang/params.h"
#include "core/result.h"
#include "core/value.h"

namespace vuqra::lang {

using vuqra::Params;

namespace param {

struct Positional {  // 0-based index into Params::positional
  uint64_t index = 0;
  friend bool operator==(const Positional&, const Positional&) = default;
};
struct Named {  // the name without its sigil, matched byte for byte
  std::string name;
  friend bool operator==(const Named&, const Named&) = default;
};

}  // namespace param

using ParamRef = std::variant<param::Positional, param::Named>;

struct Operand;

namespace operand {

struct Lit {  // never a List or Map: those are written as operand lists and maps
  PropValue value;
  friend bool operator==(const Lit&, const Lit&) = default;
};
struct Param {
  ParamRef ref;
  friend bool operator==(const Param&, const Param&) = default;
};
// List and Map hold operands, which are incomplete here: their special members are defined where
// Operand is complete.
struct List {  // in written order
  std::vector<Operand> items;

  List();
  List(std::vector<Operand> items_in);  // NOLINT: implicit
  List(const List&);
  List(List&&) noexcept;
  List& operator=(const List&);
  List& operator=(List&&) noexcept;
  ~List();
  friend bool operator==(const List&, const List&);
};
struct Map {  // in written order; a name written twice occurs twice
  std::vector<std::pair<std::string, Operand>> entries;

  Map();
  Map(std::vector<std::pair<std::string, Operand>> entries_in);  // NOLINT: implicit
  Map(const Map&);
  Map(Map&&) noexcept;
  Map& operator=(const Map&);
  Map& operator=(Map&&) noexcept;
  ~Map();
  friend bool operator==(const Map&, const Map&);
};

}  // namespace operand

struct Operand {
  std::variant<operand::Lit, operand::Param, operand::List, operand::Map> v;

  static Operand lit(PropValue value);
  static Operand positional(uint64_t index);
  static Operand named(std::string name);

  // The value under `params`: a missing parameter fails with InvalidQuery (no position). A map's
  // keys end up in byte order, and a key written twice keeps its last value.
  Result<PropValue> bind(const Params& params) const;

  friend bool operator==(const Operand&, const Operand&) = default;
};

// A LIMIT, OFFSET or SKIP operand bound to a count (none when absent); `clause` names it in the
// InvalidQuery error a negative or non-Int value gives.
Result<std::optional<uint64_t>> bind_count(const std::optional<Operand>& operand,
                                           const Params& params, std::string_view clause);

}  // namespace vuqra::lang
