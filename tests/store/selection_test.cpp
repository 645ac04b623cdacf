// Table::select and the pieces it is built from: condition codes, the
// atoi-style numeric reading of "<" and ">", and the walk of a row that ends
// with the pattern or the row, whichever is shorter.
#include "store/selection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "store/field.h"
#include "store/store_test_util.h"
#include "store/table.h"

namespace relrule {

namespace {

using testutil::cells;
using testutil::columns;
using testutil::rowsOf;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// True when a one-cell row holding cell passes a one-entry pattern.
bool passes(const std::string& code, const std::string& operand, const std::string& cell) {
  Table t("r");
  t.insert(cells({cell}));
  return t.select(SelectionPattern{Field(code, operand)}).rowCount() == 1;
}

TEST(ReadNumberTest, ReadsLikeAtoiAndSaturates) {
  struct Case {
    std::string text;
    std::int32_t value;
  };
  const Case cases[] = {
      {"12", 12},
      {"12x", 12},
      {"abc", 0},
      {"", 0},
      {"   42", 42},
      {"\t\t42", 42},
      {" \n\v\f\r\t7", 7},
      {"42 ", 42},
      {"-7", -7},
      {"+5", 5},
      {"-0", 0},
      {"3.9", 3},
      {"-3.9", -3},
      {"0x1A", 0},
      {"05", 5},
      {"+-5", 0},
      {"- 5", 0},
      {"--5", 0},
      {"x5", 0},
      {"5-3", 5},
      {"\xC2\xA0"
       "5",
       0},  // a non-ASCII blank is no white space
      {"2147483647", kMax},
      {"2147483648", kMax},
      {"99999999999999999999999", kMax},
      {"+99999999999999999999999", kMax},
      {"-2147483648", kMin},
      {"-2147483649", kMin},
      {"-99999999999999999999999", kMin},
      {"00000000000000000000000012", 12},
      {"-0000000000000000000002147483648", kMin},
      {"4294967298", kMax},  // wraps to 2 in 32 bits if not saturated
      {"99999999999999999999999x7", kMax},
      {"123456789", 123456789},
      {"1234567890", 1234567890},
      {"12345678x", 12345678},
      {"/", 0},
      {":", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readNumber(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(readNumberQuickly(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(cellNumber(Field(kQuoted, c.text)), c.value) << '"' << c.text << '"';
  }
}

// The stored-cell reading agrees with readNumber on texts of every length
// around the eight bytes it reads at once, made of digits, signs, blanks and
// the characters on either side of the digits.
TEST(ReadNumberTest, CellsReadAsTheirText) {
  std::mt19937 rng(7u);
  const std::string alphabet = "0123456789012345678901234567890123456789 +-/:x";
  for (int i = 0; i < 200000; ++i) {
    std::string text(rng() % 13, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    ASSERT_EQ(cellNumber(Field(kQuoted, text)), readNumber(text)) << '"' << text << '"';
  }
}

// Equal texts compare equal and a text with any one byte changed does not,
// for every length the word-wise comparison treats apart.
TEST(SelectionTest, SameBytesSeesEveryByte) {
  for (std::size_t n = 0; n <= 24; ++n) {
    std::string a(n, 'a');
    for (std::size_t i = 0; i < n; ++i) a[i] = static_cast<char>('a' + i % 26);
    EXPECT_TRUE(sameBytes(a.data(), std::string(a).data(), n)) << n;
    for (std::size_t i = 0; i < n; ++i) {
      std::string b = a;
      b[i] = '#';
      EXPECT_FALSE(sameBytes(a.data(), b.data(), n)) << n << " bytes, byte " << i;
    }
  }
}

TEST(ConditionCodeTest, OnlyTheFourWholeOneByteCodesTest) {
  // Each code is applied to a cell that every real test rejects; only the
  // codes that make no test let the row through.
  struct Case {
    std::string code;
    bool tests;
  };
  const Case cases[] = {
      {"V", true},   {"=", true},   {"<", true},   {">", true},   {"v", false},
      {"==", false}, {"<=", false}, {">=", false}, {"VV", false}, {"S", false},
      {"I", false},  {"N", false},  {"", false},   {" V", false}, {"V ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(passes(c.code, "5", "5"), !c.tests || c.code == "V" || c.code == "=")
        << '"' << c.code << '"';
    // 5 is neither less nor greater than 5, and abc is not the text 5.
    EXPECT_EQ(passes(c.code, "5", "abc"), !c.tests || c.code == "<") << '"' << c.code << '"';
    EXPECT_EQ(passes(c.code, "5", "9"), !c.tests || c.code == ">") << '"' << c.code << '"';
  }
}

TEST(ConditionCodeTest, SingleTestOutcomes) {
  struct Case {
    const char* code;
    const char* operand;
    const char* cell;
    bool pass;
  };
  const Case cases[] = {
      // Equality compares whole texts exactly.
      {"V", "5", "5", true},
      {"V", "5", "05", false},
      {"V", "5", "+5", false},
      {"V", "5", "5 ", false},
      {"V", "5", " 5", false},
      {"=", "a", "A", false},
      {"=", "", "", true},
      {"V", "", " ", false},
      {"V", "O'Brien", "O'Brien", true},
      // "<" and ">" compare the numbers the texts start with, strictly.
      {"<", "5", "4", true},
      {"<", "5", "-2", true},
      {"<", "5", "5", false},
      {"<", "5", "6", false},
      {"<", "5", "10x", false},
      {"<", "5", "abc", true},
      {"<", "5", "", true},
      {"<", "5", "05", false},
      {"<", "5", "4.99", true},
      {">", "0", "1", true},
      {">", "0", "0", false},
      {">", "0", "-1", false},
      {">", "0", "abc", false},
      {">", "4", "05", true},
      {">", "abc", "1", true},  // the operand reads as 0 too
      {"<", "1x", "0", true},
      {">", "-2147483648", "-2147483648", false},
      {">", "-99999999999", "-2147483647", true},
      {"<", "99999999999", "2147483647", false},
      {"<", "99999999999", "2147483646", true},
      {"<", "0x10", "1", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(passes(c.code, c.operand, c.cell), c.pass)
        << '"' << c.cell << "\" " << c.code << " \"" << c.operand << '"';
}

TEST(CompiledPatternTest, ReportsWhetherAnyEntryTests) {
  EXPECT_TRUE(CompiledPattern(SelectionPattern{}).passesEveryRow());
  EXPECT_TRUE(CompiledPattern(SelectionPattern{Field("N", "x"), Field("S", "y"), Field("", "z")})
                  .passesEveryRow());
  EXPECT_FALSE(
      CompiledPattern(SelectionPattern{Field("N", "x"), Field(">", "1")}).passesEveryRow());
  EXPECT_EQ(CompiledPattern(SelectionPattern{Field("N", "x"), Field(">", "1")}).size(), 2u);
}

}  // namespace
}  // namespace relrule
