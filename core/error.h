// VuqError: the one error of every core operation, a plain value with a fixed text form.
// Thread-safety: a value type; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vuqra {

class PropValue;

class VuqError {
 public:
  // The order is fixed: the exported error mirrors it variant by variant.
  enum class Kind : uint32_t {
    Backend,
    TableNotFound,
    NotFound,
    Encoding,
    ReservedTableName,
    DatabaseLocked,
    DuplicateKey,
    SchemaMismatch,
    ConstraintViolation,
    Corruption,
    InvalidQuery,
  };
  static constexpr uint32_t kVariantCount = 11;

  static VuqError backend(std::string message) { return {Kind::Backend, {}, std::move(message)}; }
  static VuqError table_not_found(std::string table) {
    return {Kind::TableNotFound, std::move(table), {}};
  }
  static VuqError not_found() { return {Kind::NotFound, {}, {}}; }
  static VuqError encoding(std::string message) { return {Kind::Encoding, {}, std::move(message)}; }
  static VuqError reserved_table_name(std::string table) {
    return {Kind::ReservedTableName, std::move(table), {}};
  }
  static VuqError database_locked(std::string path) {
    return {Kind::DatabaseLocked, {}, std::move(path)};
  }
  static VuqError duplicate_key(std::string table, std::string key) {
    return {Kind::DuplicateKey, std::move(table), std::move(key)};
  }
  static VuqError schema_mismatch(std::string table, std::string message) {
    return {Kind::SchemaMismatch, std::move(table), std::move(message)};
  }
  static VuqError constraint_violation(std::string table, std::string message) {
    return {Kind::ConstraintViolation, std::move(table), std::move(message)};
  }
  static VuqError corruption(std::string message) {
    return {Kind::Corruption, {}, std::move(message)};
  }
  static VuqError invalid_query(std::string message) {
    return {Kind::InvalidQuery, {}, std::move(message)};
  }

  Kind kind() const { return kind_; }
  // The table field: TableNotFound, ReservedTableName, DuplicateKey, SchemaMismatch,
  // ConstraintViolation; empty for the others.
  const std::string& table() const { return table_; }
  // The other text field: the message (Backend, Encoding, SchemaMismatch, ConstraintViolation,
  // Corruption, InvalidQuery), the path (DatabaseLocked) or the key text (DuplicateKey).
  const std::string& message() const { return text_; }
  const std::string& path() const { return text_; }
  const std::string& key() const { return text_; }

  // The one-line text form.
  std::string to_string() const;

  friend bool operator==(const VuqError&, const VuqError&) = default;

 private:
  VuqError(Kind kind, std::string table, std::string text)
      : kind_(kind), table_(std::move(table)), text_(std::move(text)) {}

  Kind kind_;
  std::string table_;
  std::string text_;
};

// The reserved tree names joined by ", ", as the ReservedTableName text lists them.
std::string_view reserved_names_text();

// The key text of a DuplicateKey: an Int in decimal, a Str quoted, anything else in debug form.
std::string pk_display(const PropValue& value);

}  // namespace vuqra
