// Selection tests: a selection pattern compiled once into per-entry tests, and
// the numeric reading that "<" and ">" use.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "store/table.h"

namespace relrule {

// The number a text starts with, read as atoi does: leading white space, an
// optional sign, then decimal digits up to the first other character; 0 when
// there are none. Values beyond the 32-bit range saturate.
std::int32_t readNumber(std::string_view text);
// The same, with the common case of one to nine digits alone read inline.
inline std::int32_t readNumberQuickly(std::string_view text) {
  if (text.size() - 1 < 9) {
    std::int32_t value = 0;
    for (char c : text) {
      const auto digit = static_cast<unsigned char>(c - '0');
      if (digit > 9) return readNumber(text);
      value = value * 10 + digit;
    }
    return value;
  }
  return readNumber(text);
}

// Are the n bytes at a and b the same? Up to 16 bytes (most values) are
// compared as two words each, which may overlap, without a call.
inline bool sameBytes(const char* a, const char* b, std::size_t n) {
  auto word = [](const char* p, std::size_t size) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, size);
    return w;
  };
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n >= 8) return word(a, 8) == word(b, 8) && word(a + n - 8, 8) == word(b + n - 8, 8);
  if (n >= 4) return word(a, 4) == word(b, 4) && word(a + n - 4, 4) == word(b + n - 4, 4);
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

class CompiledPattern {
 public:
  explicit CompiledPattern(const SelectionPattern& pattern);

  // True when no entry tests anything, so every row passes.
  bool acceptsAll() const { return !anyTest_; }
  std::size_t size() const { return entries_.size(); }

  // Does cell k (of a row of at least k+1 cells) pass entry k?
  bool passes(std::size_t k, std::string_view cell) const { return passes(entries_[k], cell); }

  // Do cells 0 to cells-1 pass their entries, cell(k) giving the text of
  // cell k? Only the entries that test something are visited, in order.
  template <typename Cell>
  bool passesFirst(std::size_t cells, Cell cell) const {
    for (const Entry& e : tested_) {
      if (e.column >= cells) break;
      if (!passes(e, cell(e.column))) return false;
    }
    return true;
  }

  // The walk of one row: entries and cells in step until either runs out.
  bool matches(RowView row) const {
    return passesFirst(row.size(), [&](std::size_t k) { return row[k].getValue(); });
  }

 private:
  enum class Test : std::uint8_t { kNone, kEqual, kLess, kGreater };
  struct Entry {
    Test test;
    std::uint32_t column;  // the entry's place in the pattern
    std::int32_t number;
    std::string_view operand;  // refers into the source pattern
  };
  static bool passes(const Entry& e, std::string_view cell) {
    switch (e.test) {
      case Test::kNone:
        return true;
      case Test::kEqual:
        return cell.size() == e.operand.size() &&
               sameBytes(cell.data(), e.operand.data(), cell.size());
      case Test::kLess:
        return readNumberQuickly(cell) < e.number;
      case Test::kGreater:
        return readNumberQuickly(cell) > e.number;
    }
    return true;
  }
  std::vector<Entry> entries_;
  std::vector<Entry> tested_;  // the entries that test something, in order
  bool anyTest_ = false;
};

}  // namespace relrule
