// Table::select and the pieces it is built from: condition codes, the
// atoi-style numeric reading of "<" and ">", and the walk of a row that ends
// with the pattern or the row, whichever is shorter.
#include "store/selection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "store/field.h"
#include "store/table.h"
#include "store_test_util.h"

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
  };
  for (const Case& c : cases) EXPECT_EQ(readNumber(c.text), c.value) << '"' << c.text << '"';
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

class SelectTest : public testing::Test {
 protected:
  SelectTest() : source_("source") {
    source_.addColumn("a", "S");
    source_.addColumn("b", "I");
    source_.lockTable();
  }
  Table source_;
};

TEST_F(SelectTest, ResultIsTmpWithSourceSchemaAndWholeRows) {
  source_.insert(Row{Field("S", "7"), Field("I", "x"), Field("S", "extra")});
  source_.insert(cells({"8", "y"}));
  source_.insert(Row{});

  const Table all = source_.select(SelectionPattern{});
  EXPECT_EQ(all.getName(), "tmp");
  EXPECT_EQ(all.getSchema(), source_.getSchema());
  EXPECT_FALSE(all.isLocked());
  EXPECT_EQ(rowsOf(all), rowsOf(source_));

  // Only the first cell is tested; the rest of the row, the cell beyond the
  // column count included, is copied with its type codes.
  const Table some = source_.select(SelectionPattern{Field("V", "7")});
  EXPECT_EQ(rowsOf(some),
            (std::vector<Row>{Row{Field("S", "7"), Field("I", "x"), Field("S", "extra")}, Row{}}));
  EXPECT_EQ(some.getName(), "tmp");
  EXPECT_EQ(source_.rowCount(), 3u) << "the source is only read";

  Table named_tmp("tmp");
  EXPECT_EQ(named_tmp.select(SelectionPattern{}).getName(), "tmp");
  EXPECT_EQ(Table("empty").select(SelectionPattern{Field("V", "1")}).rowCount(), 0u);
}

TEST_F(SelectTest, WalkEndsWithTheShorterOfRowAndPattern) {
  source_.insert(cells({"1"}));            // 0: ends before the second entry
  source_.insert(cells({"1", "7"}));       // 1: both entries pass
  source_.insert(cells({"1", "8"}));       // 2: second entry fails
  source_.insert(cells({"2", "7"}));       // 3: first entry fails
  source_.insert(Row{});                   // 4: no cell, nothing tested
  source_.insert(cells({"1", "7", "9"}));  // 5: third cell beyond the pattern

  const std::vector<Row> rows = rowsOf(source_);
  const Table result = source_.select(SelectionPattern{Field("V", "1"), Field("V", "7")});
  EXPECT_EQ(rowsOf(result), (std::vector<Row>{rows[0], rows[1], rows[4], rows[5]}));

  // A pattern longer than every row: the entries behind a row's end are not
  // used, even ones that would fail on an empty cell.
  const Table longer = source_.select(
      SelectionPattern{Field("N", ""), Field("N", ""), Field("V", "x"), Field(">", "100")});
  EXPECT_EQ(rowsOf(longer), (std::vector<Row>{rows[0], rows[1], rows[2], rows[3], rows[4]}));

  // "N" then "V" 7 over a one-cell row: only "N" meets a cell.
  Table one("one");
  one.insert(cells({"3"}));
  EXPECT_EQ(one.select(SelectionPattern{Field("N", "a"), Field("V", "7")}).rowCount(), 1u);
}

TEST_F(SelectTest, FirstFailingEntryRejectsTheRow) {
  source_.insert(cells({"2", "9"}));
  source_.insert(cells({"9", "9"}));
  // The first cell fails "<"; the second would pass ">" but the row is out.
  const Table r = source_.select(SelectionPattern{Field("<", "5"), Field(">", "5")});
  EXPECT_EQ(rowsOf(r), (std::vector<Row>{cells({"2", "9"})}));

  // A passing entry after a failing one does not bring the row back, and a
  // non-testing entry in between changes nothing.
  const Table s =
      source_.select(SelectionPattern{Field("V", "9"), Field("S", "b"), Field("V", "9")});
  EXPECT_EQ(rowsOf(s), (std::vector<Row>{cells({"9", "9"})}));
}

TEST_F(SelectTest, DuplicatesStayInSourceOrder) {
  source_.insert(cells({"a", "1"}));
  source_.insert(cells({"b", "2"}));
  source_.insert(cells({"a", "1"}));
  source_.insert(cells({"a", "3"}));
  source_.insert(cells({"a", "1"}));
  const Table r = source_.select(SelectionPattern{Field("=", "a"), Field("<", "2")});
  EXPECT_EQ(rowsOf(r), (std::vector<Row>{cells({"a", "1"}), cells({"a", "1"}), cells({"a", "1"})}));
}

TEST(CompiledPatternTest, ReportsWhetherAnyEntryTests) {
  EXPECT_TRUE(CompiledPattern(SelectionPattern{}).acceptsAll());
  EXPECT_TRUE(CompiledPattern(SelectionPattern{Field("N", "x"), Field("S", "y"), Field("", "z")})
                  .acceptsAll());
  EXPECT_FALSE(CompiledPattern(SelectionPattern{Field("N", "x"), Field(">", "1")}).acceptsAll());
  EXPECT_EQ(CompiledPattern(SelectionPattern{Field("N", "x"), Field(">", "1")}).size(), 2u);
}

}  // namespace
}  // namespace relrule
