// Selection tests: a selection pattern compiled once into per-entry tests, and
// the numeric reading that "<" and ">" use.
#pragma once

#include <cstdint>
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

class CompiledPattern {
 public:
  explicit CompiledPattern(const SelectionPattern& pattern);

  // True when no entry tests anything, so every row passes.
  bool acceptsAll() const { return !anyTest_; }
  std::size_t size() const { return entries_.size(); }

  // Does cell k (of a row of at least k+1 cells) pass entry k?
  bool passes(std::size_t k, std::string_view cell) const {
    const Entry& e = entries_[k];
    switch (e.test) {
      case Test::kNone:
        return true;
      case Test::kEqual:
        return cell == e.operand;
      case Test::kLess:
        return readNumberQuickly(cell) < e.number;
      case Test::kGreater:
        return readNumberQuickly(cell) > e.number;
    }
    return true;
  }

  // Do cells 0 to cells-1 pass their entries, cell(k) giving the text of
  // cell k? Only the entries that test something are visited, in order.
  template <typename Cell>
  bool passesFirst(std::size_t cells, Cell cell) const {
    for (std::uint32_t k : tested_) {
      if (k >= cells) break;
      if (!passes(k, cell(k))) return false;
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
    std::int32_t number;
    std::string_view operand;  // refers into the source pattern
  };
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> tested_;  // the entries that test something, ascending
  bool anyTest_ = false;
};

}  // namespace relrule
