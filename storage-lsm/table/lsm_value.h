// LsmValue: what the on-disk engine stores under a key: a value, or a tombstone that hides older
// versions of the key. LsmValueView is the same borrowed from a block, memtable or pending map.
// Thread-safety: value types.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vuqra {

class LsmValue {
 public:
  static LsmValue tombstone() { return LsmValue(std::nullopt); }
  static LsmValue of(std::string value) { return LsmValue(std::move(value)); }

  bool is_tombstone() const { return !value_.has_value(); }
  // Only when !is_tombstone().
  const std::string& value() const { return *value_; }
  std::string take() && { return std::move(*value_); }

  friend bool operator==(const LsmValue&, const LsmValue&) = default;

 private:
  explicit LsmValue(std::optional<std::string> value) : value_(std::move(value)) {}
  std::optional<std::string> value_;
};

// A borrowed key and value or tombstone (no value); the owner states how long the views live.
struct LsmEntryView {
  std::string_view key;
  std::optional<std::string_view> value;

  friend bool operator==(const LsmEntryView&, const LsmEntryView&) = default;
};

}  // namespace vuqra
