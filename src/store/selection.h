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
        return readNumber(cell) < e.number;
      case Test::kGreater:
        return readNumber(cell) > e.number;
    }
    return true;
  }

  // The walk of one row: entries and cells in step until either runs out.
  bool matches(RowView row) const {
    std::size_t n = row.size() < entries_.size() ? row.size() : entries_.size();
    for (std::size_t k = 0; k < n; ++k)
      if (!passes(k, row[k].getValue())) return false;
    return true;
  }

 private:
  enum class Test : std::uint8_t { kNone, kEqual, kLess, kGreater };
  struct Entry {
    Test test;
    std::int32_t number;
    std::string_view operand;  // refers into the source pattern
  };
  std::vector<Entry> entries_;
  bool anyTest_ = false;
};

}  // namespace relrule
