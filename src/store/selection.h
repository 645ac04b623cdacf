// Selection tests: a selection pattern compiled once into per-entry tests, and
// the numeric reading that "<" and ">" use.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/big_allocator.h"
#include "base/workers.h"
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
// compared as two words each, which may overlap, and with no branch but on n.
inline bool sameBytes(const char* a, const char* b, std::size_t n) {
  auto word = [](const char* p, std::size_t size) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, size);
    return w;
  };
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n >= 8) return ((word(a, 8) ^ word(b, 8)) | (word(a + n - 8, 8) ^ word(b + n - 8, 8))) == 0;
  if (n >= 4) return ((word(a, 4) ^ word(b, 4)) | (word(a + n - 4, 4) ^ word(b + n - 4, 4))) == 0;
  if (n == 0) return true;
  // One to three bytes: the first, the middle and the last cover them all.
  return ((a[0] ^ b[0]) | (a[n / 2] ^ b[n / 2]) | (a[n - 1] ^ b[n - 1])) == 0;
}

// Is the value of cell text? Where text is short enough to be stored in a
// field, the bytes are compared whatever the value's length, without a
// branch on it: a field always holds that many bytes at its value's start.
inline bool hasValue(const Field& cell, std::string_view text) {
  if (text.size() > Field::kInline) return cell.getValue() == text;
  return (static_cast<unsigned>(cell.valueSize() == text.size()) &
          static_cast<unsigned>(sameBytes(cell.valueStart(), text.data(), text.size()))) != 0;
}

// readNumber for a stored cell: a value of one to eight digits alone (the
// usual number) is read eight bytes at once, with no branch on its length,
// where the first byte is the word's lowest; any other value goes to
// readNumber.
inline std::int32_t cellNumber(const Field& cell) {
  const std::size_t n = cell.valueSize();
  if (std::endian::native == std::endian::little && n - 1 < 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, cell.valueStart(), 8);
    // The digits move to the high bytes and '0's fill the low ones, which
    // leaves the number as it is.
    const unsigned pad = static_cast<unsigned>(8 * (8 - n));
    constexpr std::uint64_t kZeros = 0x3030303030303030ull;
    w = (w << pad) | (kZeros >> 1 >> (63 - pad));
    const std::uint64_t d = w - kZeros;
    if ((((d + 0x7676767676767676ull) | d) & 0x8080808080808080ull) == 0) {
      std::uint64_t v = (d * 2561) >> 8 & 0x00FF00FF00FF00FFull;
      v = (v * 6553601) >> 16 & 0x0000FFFF0000FFFFull;
      return static_cast<std::int32_t>((v * 42949672960001ull) >> 32);
    }
  }
  return readNumber(cell.getValue());
}

// The numbers that "<" and ">" read from the cells of one column of a
// relation whose rows all reach it (cellNumber), row by row. A comparison of
// the column then reads four bytes of a short array in place of a cell
// among the relation's rows, and reads no number from text: a program of
// many selections by comparison from one relation reads its numbers once.
using NumberColumn = std::vector<std::int32_t, BigAllocator<std::int32_t>>;
// The numbers of column of source, read by the workers in chunks; every row
// must hold the column.
NumberColumn numberColumn(const Table& source, std::size_t column, Workers& workers);

class CompiledPattern {
  struct Entry;

 public:
  explicit CompiledPattern(const SelectionPattern& pattern);

  // The entries that test something, as a small value that a loop over many
  // rows holds at hand instead of reading it from the pattern for each row.
  class Tests {
   public:
    // Do cells 0 to cells-1 pass their entries, cell(k) giving the text of
    // cell k? Only the entries that test something are visited, in order.
    template <typename Cell>
    bool rowPasses(std::size_t cells, Cell cell) const {
      for (const Entry* e = begin_; e != end_; ++e) {
        if (e->column >= cells) break;
        if (!passes(*e, cell(e->column))) return false;
      }
      return true;
    }
    // The same for stored cells, row[k] being cell k.
    bool rowPasses(std::size_t cells, const Field* row) const {
      for (const Entry* e = begin_; e != end_; ++e) {
        if (e->column >= cells) break;
        const Field& cell = row[e->column];
        switch (e->test) {
          case Test::kEqual:
            if (!hasValue(cell, e->operand)) return false;
            break;
          case Test::kLess:
            if (!(cellNumber(cell) < e->number)) return false;
            break;
          case Test::kGreater:
            if (!(cellNumber(cell) > e->number)) return false;
            break;
          case Test::kNone:
            break;
        }
      }
      return true;
    }

    // Calls compare(column, less, bound) for each entry before column limit
    // (the entries a walk of limit cells reaches), in order, where each
    // compares cell column with bound by "<" (less) or ">"; false, at once,
    // where one of them tests something else.
    template <typename Compare>
    bool comparisonsBefore(std::size_t limit, Compare compare) const {
      for (const Entry* e = begin_; e != end_; ++e) {
        if (e->column >= limit) break;
        if (e->test != Test::kLess && e->test != Test::kGreater) return false;
        compare(static_cast<std::size_t>(e->column), e->test == Test::kLess, e->number);
      }
      return true;
    }

   private:
    friend class CompiledPattern;
    Tests(const Entry* begin, const Entry* end) : begin_(begin), end_(end) {}
    const Entry* begin_;
    const Entry* end_;
  };
  Tests tests() const { return Tests(tested_.data(), tested_.data() + tested_.size()); }

  // True when no entry tests anything, so every row passes.
  bool passesEveryRow() const { return !anyTest_; }
  std::size_t size() const { return entries_.size(); }

  // Does cell k (of a row of at least k+1 cells) pass entry k?
  bool cellPasses(std::size_t k, std::string_view cell) const { return passes(entries_[k], cell); }

  // Tests::rowPasses for this pattern.
  template <typename Cell>
  bool rowPasses(std::size_t cells, Cell cell) const {
    return tests().rowPasses(cells, cell);
  }

  // The walk of one row: entries and cells in step until either runs out.
  bool rowPasses(RowView row) const {
    return rowPasses(row.size(), [&](std::size_t k) { return row[k].getValue(); });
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
