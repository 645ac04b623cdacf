// Field: one cell of a row, or one entry of a selection pattern: a value text
// with a type code. Row cells carry "S" (quoted in the input) or "I"; pattern
// entries carry a condition code. Type codes are interned and short values
// stored inline, so that a cell of a typical relation costs 16 bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace relrule {

// An interned type code. One-byte codes (the common case) map to fixed ids
// without a table look-up; longer codes are registered on first use.
class TypeCode {
 public:
  explicit TypeCode(std::string_view text);
  static constexpr TypeCode ofChar(char c) {
    return TypeCode(static_cast<std::uint16_t>(static_cast<unsigned char>(c) + 1u));
  }

  const std::string& text() const;
  // The single character of a one-byte code, or '\0' for any other code.
  char singleChar() const { return id_ >= 1 && id_ <= 256 ? static_cast<char>(id_ - 1) : '\0'; }

  friend bool operator==(TypeCode, TypeCode) = default;

 private:
  friend class Field;
  constexpr explicit TypeCode(std::uint16_t id) : id_(id) {}
  std::uint16_t id_;
};

inline constexpr TypeCode kQuoted = TypeCode::ofChar('S');
inline constexpr TypeCode kUnquoted = TypeCode::ofChar('I');

// 16 bytes: values of up to 13 bytes (most ids, numbers, dates and words)
// live in the field itself, longer ones in one heap block of their exact
// size, whose address and length the field then holds.
class Field {
 public:
  Field(std::string_view type, std::string_view value) : Field(TypeCode(type), value) {}
  Field(TypeCode type, std::string_view value) : type_(type.id_) { assign(value); }
  Field(const Field& other) : type_(other.type_) { assign(other.getValue()); }
  Field(Field&& other) noexcept : size_(other.size_), type_(other.type_) {
    std::memcpy(data_, other.data_, sizeof data_);
    other.size_ = 0;
  }
  Field& operator=(const Field& other) {
    if (this != &other) {
      Field copy(other);
      swap(copy);
    }
    return *this;
  }
  Field& operator=(Field&& other) noexcept {
    swap(other);
    return *this;
  }
  ~Field() { release(); }

  const std::string& getType() const { return typeCode().text(); }
  std::string_view getValue() const {
    return size_ <= kInline ? std::string_view(data_, size_) : std::string_view(heap(), longSize());
  }
  TypeCode typeCode() const { return TypeCode(type_); }
  // The length of the value and where it starts. At least kInline bytes are
  // readable from there, whatever the value's length (the field's own bytes
  // for a short value), for comparisons that read a fixed number of bytes.
  std::size_t valueSize() const { return size_ <= kInline ? size_ : longSize(); }
  const char* valueStart() const { return size_ <= kInline ? data_ : heap(); }
  // Writes the value at out and gives the end. A short value is copied as
  // kInline bytes, whatever its length, so out must have room for that many.
  char* writeValue(char* out) const {
    if (size_ <= kInline) {
      std::memcpy(out, data_, kInline);
      return out + size_;
    }
    const std::size_t n = longSize();
    std::memcpy(out, heap(), n);
    return out + n;
  }
  void setType(std::string_view type) { type_ = TypeCode(type).id_; }
  void setValue(std::string_view value) {
    Field replaced(typeCode(), value);
    swap(replaced);
  }

  friend bool operator==(const Field& a, const Field& b) {
    return a.type_ == b.type_ && a.getValue() == b.getValue();
  }

  // Values up to this many bytes live in the field itself.
  static constexpr std::uint32_t kInline = 13;

 private:
  // size_ of a value that lives on the heap; data_ then holds its address,
  // followed by its length.
  static constexpr std::uint8_t kLong = 0xFF;
  static_assert(kInline < kLong && kInline >= sizeof(char*) + sizeof(std::uint32_t));

  char* heap() const {
    char* p;
    std::memcpy(&p, data_, sizeof p);
    return p;
  }
  std::uint32_t longSize() const {
    std::uint32_t n;
    std::memcpy(&n, data_ + sizeof(char*), sizeof n);
    return n;
  }
  void assign(std::string_view value) {
    if (value.size() <= kInline) {
      size_ = static_cast<std::uint8_t>(value.size());
      if (size_ != 0) std::memcpy(data_, value.data(), size_);
    } else {
      assignLong(value);
    }
  }
  void assignLong(std::string_view value);
  void release() {
    if (size_ > kInline) delete[] heap();
  }
  void swap(Field& other) noexcept {
    char data[sizeof data_];
    std::memcpy(data, data_, sizeof data_);
    std::memcpy(data_, other.data_, sizeof data_);
    std::memcpy(other.data_, data, sizeof data_);
    std::swap(type_, other.type_);
    std::swap(size_, other.size_);
  }

  char data_[kInline] = {};  // the value, or where it lies and its length
  std::uint8_t size_ = 0;    // the value's length, or kLong
  std::uint16_t type_;
};
static_assert(sizeof(Field) == 16);

using Row = std::vector<Field>;

// The cell that stands in for one a row lacks: an empty unquoted value.
const Field& missingCell();

}  // namespace relrule
