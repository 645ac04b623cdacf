/*
 * Turns text into 32-bit numbers and selection patterns into tests. Comparison bounds are read
 * once, when the pattern is compiled, and a column's cells can be read ahead by the workers, so
 * row loops need only compare integers. Compiled entries refer to their operands' text, so the
 * source pattern must outlive them.
 */
#include "store/selection.h"

#include <limits>
#include <stdexcept>

namespace relrule {

std::int32_t readNumber(std::string_view text) {
  std::size_t i = 0;
  auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate as a negative number so that INT32_MIN is reachable.
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 - (text[i] - '0');
    // Checked at each digit, so the 64-bit value cannot overflow however many digits follow.
    if (value < kMin) {
      value = kMin;
      // Skip the rest of the digits; the value is saturated either way.
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
      break;
    }
  }
  if (negative) return static_cast<std::int32_t>(value);
  // The negated minimum does not fit: "2147483648" leaves value at -2147483648 and gives
  // 2147483647.
  return value < -std::numeric_limits<std::int32_t>::max()
             ? std::numeric_limits<std::int32_t>::max()
             : static_cast<std::int32_t>(-value);
}

NumberColumn numberColumn(const Table& source, std::size_t column, Workers& workers) {
  const std::size_t cells = source.uniformWidth();
  if (cells == Table::kMixedWidths || column >= cells)
    throw std::invalid_argument("numberColumn: a row lacks the column");
  const std::size_t rows = source.rowCount();
  NumberColumn numbers(rows);
  if (rows == 0) return numbers;
  // Rows of one width lie back to back: with width 3 and column 1, row 2 reads cell 7.
  const Field* first = source.row(0).data() + column;
  const std::size_t n = workers.chunks(rows, Workers::rowGrain());
  workers.forEach(n, [&](std::size_t i) {
    const auto [begin, end] = chunkRange(rows, n, i);
    const Field* cell = first + begin * cells;
    for (std::size_t r = begin; r < end; ++r, cell += cells) numbers[r] = cellNumber(*cell);
  });
  return numbers;
}

CompiledPattern::CompiledPattern(const SelectionPattern& pattern) {
  entries_.reserve(pattern.size());
  for (const Field& f : pattern) {
    // column is the index the entry is about to get, so its copy in tested_ still names the right
    // cell when untested entries are left out.
    Entry e{Test::kNone, static_cast<std::uint32_t>(entries_.size()), 0, f.getValue()};
    switch (f.typeCode().singleChar()) {
      case 'V':
      case '=':
        e.test = Test::kEqual;
        break;
      case '<':
        e.test = Test::kLess;
        e.number = readNumber(e.operand);
        break;
      case '>':
        e.test = Test::kGreater;
        e.number = readNumber(e.operand);
        break;
      default:
        break;
    }
    if (e.test != Test::kNone) tested_.push_back(e);
    anyTest_ = anyTest_ || e.test != Test::kNone;
    entries_.push_back(e);
  }
}

}  // namespace relrule
