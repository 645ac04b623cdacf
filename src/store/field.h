// Field: one cell of a row, or one entry of a selection pattern: a value text
// with a type code. Row cells carry "S" (quoted in the input) or "I"; pattern
// entries carry a condition code. Type codes are interned so that a cell costs
// one string and one small integer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace relrule {

// An interned type code. One-byte codes (the common case) map to fixed ids
// without a table look-up; longer codes are registered on first use.
class TypeCode {
 public:
  explicit TypeCode(std::string_view text);
  static constexpr TypeCode ofChar(char c) { return TypeCode(static_cast<unsigned char>(c) + 1u); }

  const std::string& text() const;
  // The single character of a one-byte code, or '\0' for any other code.
  char singleChar() const { return id_ >= 1 && id_ <= 256 ? static_cast<char>(id_ - 1) : '\0'; }

  friend bool operator==(TypeCode, TypeCode) = default;

 private:
  constexpr explicit TypeCode(std::uint32_t id) : id_(id) {}
  std::uint32_t id_;
};

inline constexpr TypeCode kQuoted = TypeCode::ofChar('S');
inline constexpr TypeCode kUnquoted = TypeCode::ofChar('I');

class Field {
 public:
  Field(std::string_view type, std::string value) : value_(std::move(value)), type_(type) {}
  Field(TypeCode type, std::string value) : value_(std::move(value)), type_(type) {}

  const std::string& getType() const { return type_.text(); }
  const std::string& getValue() const { return value_; }
  TypeCode typeCode() const { return type_; }
  void setType(std::string_view type) { type_ = TypeCode(type); }
  void setValue(std::string value) { value_ = std::move(value); }

  friend bool operator==(const Field&, const Field&) = default;

 private:
  std::string value_;
  TypeCode type_;
};

using Row = std::vector<Field>;

// The cell that stands in for one a row lacks: an empty unquoted value.
const Field& missingCell();

}  // namespace relrule
