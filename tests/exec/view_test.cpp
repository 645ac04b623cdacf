// View: selections that keep null slots for the cells short rows lack, the
// filter whose walk ends at them, and the projection and copy back into
// relations.
#include "exec/view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/workers.h"
#include "store/field.h"
#include "store/selection.h"
#include "store/store_test_util.h"
#include "store/table.h"

namespace relrule {
namespace {

using testutil::cells;
using testutil::columns;
using testutil::relation;
using testutil::rowsOf;

std::vector<std::vector<const Field*>> slotsOf(const View& v) {
  std::vector<std::vector<const Field*>> rows;
  for (std::size_t r = 0; r < v.rows; ++r) {
    std::vector<const Field*>& row = rows.emplace_back();
    for (std::size_t k = 0; k < v.width(); ++k) row.push_back(v.slot(r, k));
  }
  return rows;
}

// Does slot k of each view row point at cell k of the source's row first + r,
// whether the view reads its rows in place or holds slots of its own?
testing::AssertionResult holdsRowsFrom(const View& v, const Table& source, std::size_t first) {
  for (std::size_t r = 0; r < v.rows; ++r)
    for (std::size_t k = 0; k < v.width(); ++k)
      if (v.slot(r, k) != &source.row(first + r)[k])
        return testing::AssertionFailure() << "row " << r << " column " << k;
  return testing::AssertionSuccess();
}

class ViewTest : public testing::Test {
 protected:
  ViewTest() : source_("s") {
    source_.setSchema(columns({"A", "B"}));
    source_.insert(cells({"1", "x"}));       // 0
    source_.insert(cells({"2"}));            // 1: short
    source_.insert(Row{});                   // 2: no cells
    source_.insert(cells({"1", "y", "z"}));  // 3: long
    source_.insert(cells({"3", "x"}));       // 4
  }
  const Field* at(std::size_t r, std::size_t k) const { return &source_.row(r)[k]; }
  Table source_;
};

TEST_F(ViewTest, SelectViewKeepsNullSlotsForShortRows) {
  const View all = viewOf(source_);
  EXPECT_EQ(all.schema, source_.getSchema());
  EXPECT_EQ(all.width(), 2u);
  using Slots = std::vector<const Field*>;
  EXPECT_EQ(slotsOf(all), (std::vector<Slots>{{at(0, 0), at(0, 1)},
                                              {at(1, 0), nullptr},
                                              {nullptr, nullptr},
                                              {at(3, 0), at(3, 1)},
                                              {at(4, 0), at(4, 1)}}));

  // The pattern walks each row by its own length, the cells beyond the view's width included; the
  // view takes the schema it is given.
  const View some = selectView(
      source_, CompiledPattern(SelectionPattern{Field("N", ""), Field("N", ""), Field("V", "q")}),
      columns({"P", "Q"}));
  EXPECT_EQ(some.schema, columns({"P", "Q"}));
  EXPECT_EQ(
      slotsOf(some),
      (std::vector<Slots>{
          {at(0, 0), at(0, 1)}, {at(1, 0), nullptr}, {nullptr, nullptr}, {at(4, 0), at(4, 1)}}));
}

// A view reads its rows in place, with no slots of its own, exactly when it
// keeps every row of rows of one length, however many cells past its width
// the rows hold, on one thread or many, from the first row or later; an
// operation that drops rows gives it slots first.
TEST(ViewInPlaceTest, OnlyAViewOfEveryRowOfOneLengthReadsItsRowsInPlace) {
  Table wide("w");
  wide.setSchema(columns({"A", "B"}));
  for (int r = 0; r < 50; ++r)
    wide.insert(cells({std::to_string(r), std::to_string(r % 7), "extra"}));
  // The rows whose B is 3: 3, 10, 17, ...
  auto everySeventh = [&](const View& v, std::size_t first, std::size_t last) {
    std::vector<const Field*> want, got;
    for (std::size_t r = first; r < last; ++r)
      if (r % 7 == 3) want.insert(want.end(), {&wide.row(r)[0], &wide.row(r)[1]});
    for (std::size_t r = 0; r < v.rows; ++r) got.insert(got.end(), {v.slot(r, 0), v.slot(r, 1)});
    return got == want;
  };
  Workers two(2);
  two.splitEverything(true);
  const SelectionPattern none, third{Field("N", ""), Field("V", "3")},
      small{Field("<", "50"), Field("N", "")};
  const CompiledPattern all(none), someRows(third), everyRow(small);
  for (Workers* workers : {&Workers::serial(), &two}) {
    for (const CompiledPattern* pattern : {&all, &everyRow}) {
      const View whole = selectView(wide, *pattern, wide.getSchema(), {}, *workers);
      EXPECT_NE(whole.dense, nullptr);
      EXPECT_EQ(whole.denseStride, 3u);
      EXPECT_TRUE(whole.cells.empty());
      EXPECT_TRUE(holdsRowsFrom(whole, wide, 0));
    }
    const View some = selectView(wide, someRows, wide.getSchema(), {}, *workers);
    EXPECT_EQ(some.dense, nullptr);
    EXPECT_TRUE(everySeventh(some, 0, 50));

    View filtered = viewOf(wide);
    filterView(filtered, someRows, false, *workers);
    EXPECT_EQ(filtered.dense, nullptr);
    EXPECT_EQ(filtered.cells.size(), filtered.rows * 2);
    EXPECT_TRUE(everySeventh(filtered, 0, 50));

    const std::vector<View> ranged = selectViews(
        wide, {Selection{&all, wide.getSchema(), {}}, Selection{&someRows, wide.getSchema(), {}}},
        10, 40, *workers);
    EXPECT_NE(ranged[0].dense, nullptr);
    EXPECT_EQ(ranged[0].rows, 30u);
    EXPECT_TRUE(holdsRowsFrom(ranged[0], wide, 10));
    EXPECT_EQ(ranged[1].dense, nullptr);
    EXPECT_EQ(ranged[1].rows, 5u);
    EXPECT_TRUE(everySeventh(ranged[1], 10, 40));
  }
  Table uneven("u");
  uneven.setSchema(columns({"A", "B"}));
  uneven.insert(cells({"1", "2"}));
  uneven.insert(cells({"1"}));
  EXPECT_EQ(viewOf(uneven).dense, nullptr);
}

TEST_F(ViewTest, FilterViewEndsAWalkAtANullSlot) {
  using Slots = std::vector<const Field*>;
  struct Case {
    SelectionPattern pattern;
    // source rows kept
    std::vector<std::size_t> rows;
  };
  const Case cases[] = {
      // An empty B slot would fail "V" x; a null slot ends the walk instead.
      {{Field("N", ""), Field("V", "x")}, {0, 1, 2, 4}},
      {{Field("V", "1")}, {0, 2, 3}},
      {{Field(">", "1"), Field("V", "x")}, {1, 2, 4}},
      // Entries beyond the view's width are not used, unlike a selection on the relation, which
      // would test the third cell of the long row.
      {{Field("N", ""), Field("N", ""), Field("V", "q")}, {0, 1, 2, 3, 4}},
      {{Field("N", "")}, {0, 1, 2, 3, 4}},
      {{}, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    View v = viewOf(source_);
    filterView(v, CompiledPattern(c.pattern));
    std::vector<Slots> want;
    for (std::size_t r : c.rows) {
      RowView row = source_.row(r);
      want.push_back(Slots{row.size() > 0 ? &row[0] : nullptr, row.size() > 1 ? &row[1] : nullptr});
    }
    EXPECT_EQ(slotsOf(v), want) << "pattern of " << c.pattern.size()
                                << " entries, "
                                   "first "
                                << (c.pattern.empty() ? "-" : c.pattern[0].getType());
    EXPECT_EQ(v.cells.size(), v.dense != nullptr ? 0 : v.rows * v.width());
  }
}

TEST_F(ViewTest, ProjectViewFillsMissingCells) {
  const Field empty("I", "");
  const View all = viewOf(source_);
  const Table p = projectView(all, columns({"B", "A", "W"}), "head");
  EXPECT_EQ(p.getName(), "head");
  EXPECT_EQ(p.getSchema(), columns({"B", "A", "W"}));
  EXPECT_EQ(rowsOf(p), (std::vector<Row>{cells({"x", "1", "x"}), Row{empty, Field("I", "2"), empty},
                                         Row{empty, empty, empty}, cells({"y", "1", "y"}),
                                         cells({"x", "3", "x"})}));

  const Table none = projectView(all, Schema{}, "n");
  EXPECT_EQ(rowsOf(none), (std::vector<Row>(5, Row{})));

  // A view without columns has no last column to fall back on.
  const Table bareSource = relation("b", {}, {{"1"}, {}});
  const View bare = viewOf(bareSource);
  const Table fromBare = projectView(bare, columns({"A"}), "h");
  EXPECT_EQ(rowsOf(fromBare), (std::vector<Row>{Row{empty}, Row{empty}}));
}

TEST_F(ViewTest, MaterializeEndsARowAtItsFirstNullSlot) {
  const Table m = materialize(viewOf(source_), "m");
  EXPECT_EQ(m.getName(), "m");
  EXPECT_EQ(m.getSchema(), source_.getSchema());
  EXPECT_EQ(rowsOf(m), (std::vector<Row>{cells({"1", "x"}), cells({"2"}), Row{}, cells({"1", "y"}),
                                         cells({"3", "x"})}));
}

// Each slot's type and value, or "-" for a null slot.
std::vector<std::vector<std::string>> slotTexts(const View& v) {
  std::vector<std::vector<std::string>> rows;
  for (std::size_t r = 0; r < v.rows; ++r) {
    std::vector<std::string>& row = rows.emplace_back();
    for (std::size_t k = 0; k < v.width(); ++k) {
      const Field* slot = v.slot(r, k);
      row.push_back(slot ? slot->getType() + ":" + std::string(slot->getValue()) : "-");
    }
  }
  return rows;
}

// A selection's tests are made by numbers where they are all comparisons,
// counted over the cells each walk reaches: the pattern's over the row, the
// row filter's over the view.
TEST(SelectViewTest, NumberTestsAreASelectionsComparisonsWhenTheyAreAllItTests) {
  Table even("e"), longRows("l"), uneven("u");
  even.setSchema(columns({"A", "B", "C"}));
  longRows.setSchema(columns({"A", "B"}));
  uneven.setSchema(columns({"A", "B", "C"}));
  even.insert(cells({"1", "2", "3"}));
  longRows.insert(cells({"1", "2", "3"}));
  uneven.insert(cells({"1", "2", "3"}));
  uneven.insert(cells({"1", "2"}));
  const Field any("N", "x");
  struct Case {
    const Table* source;
    SelectionPattern pattern, filter;
    std::size_t width, tests;
  } const cases[] = {
      {&even, {any, Field(">", "4"), any}, {Field("<", "10"), any, Field(">", "2")}, 3, 3},
      {&even, {Field("V", "3"), any, any}, {Field("<", "10"), any, any}, 3, 0},
      {&even, {any, any, any}, {Field("<", "10"), Field("=", "4"), any}, 3, 0},
      {&even,
       {Field(">", "1"), Field(">", "2"), Field(">", "0")},
       {Field("<", "18"), Field("<", "19"), any},
       3,
       0},                                                  // five: too many
      {&even, {any, any, any, Field("<", "5")}, {}, 3, 0},  // past the cells
      {&longRows, {any, any, Field(">", "3")}, {any, Field("<", "9"), Field("=", "x")}, 2, 2},
      {&uneven, {any, Field(">", "4"), any}, {}, 3, 0},
  };
  for (const Case& c : cases) {
    const CompiledPattern pattern(c.pattern), filter(c.filter);
    EXPECT_EQ(numberTests(*c.source, pattern, &filter, c.width).size(), c.tests)
        << c.source->getName() << " case " << &c - cases;
  }
}

// Comparisons made by a column's numbers rather than its cells keep the
// rows the cells would: where every test is such a comparison, where some
// test still reads a cell or a compared column has no numbers, on rows
// longer than the view, with patterns longer than the rows, and where the
// pattern and the row filter compare the same column; on one thread and in
// chunks.
TEST(SelectViewTest, ColumnNumbersKeepTheRowsTheirCellsWould) {
  std::mt19937 random(5);
  // Mostly small numbers, some text that reads as a number in part or not
  // at all.
  const char* const odd[] = {"-3", "+7", " 12", "12x", "x", "", "99999999999", "007"};
  auto value = [&] {
    return random() % 4 == 0 ? std::string(odd[random() % 8]) : std::to_string(random() % 20);
  };
  Table even("e"), longRows("l");
  even.setSchema(columns({"A", "B", "C"}));
  longRows.setSchema(columns({"A", "B"}));
  for (int r = 0; r < 3000; ++r) {
    even.insert(cells({value(), value(), value()}));
    longRows.insert(cells({value(), value(), value()}));
  }
  const Field any("N", "x");
  const SelectionPattern patterns[] = {
      {},
      {any, Field(">", "4"), any},
      {Field("V", "3"), any, any},
      {Field(">", "1"), Field(">", "2"), Field(">", "0")},
      {any, any, any, Field("<", "5")},
  };
  const SelectionPattern conditions[] = {
      {},
      {Field("<", "10"), any, Field(">", "2")},
      {any, any, Field("<", "15")},
      {any, Field("<", "10"), any},
      {Field("<", "18"), Field("<", "19"), Field("<", "17")},
  };
  Workers two(2), seven(7);
  two.splitEverything(true);
  seven.splitEverything(true);
  for (const Table* source : {&even, &longRows}) {
    const Schema schema = source == &even ? columns({"X", "Y", "Z"}) : columns({"X", "Y"});
    const NumberColumn numbers[] = {numberColumn(*source, 0, two), numberColumn(*source, 1, seven),
                                    numberColumn(*source, 2, Workers::serial())};
    const std::vector<std::span<const std::int32_t>> every = {numbers[0], numbers[1], numbers[2]};
    const std::vector<std::span<const std::int32_t>> some = {numbers[0], {}, numbers[2]};
    for (const SelectionPattern& p : patterns)
      for (const SelectionPattern& c : conditions)
        for (const auto* columnNumbers : {&every, &some})
          for (Workers* workers : {&Workers::serial(), &two, &seven}) {
            const CompiledPattern pattern(p), condition(c);
            std::size_t plainMatches = 0, numberMatches = 0;
            SelectOptions plain;
            plain.rowFilter = &condition;
            plain.rowsPassing = &plainMatches;
            SelectOptions byNumbers = plain;
            byNumbers.rowsPassing = &numberMatches;
            byNumbers.numberColumns = columnNumbers;
            const View expected = selectView(*source, pattern, schema, plain);
            const View got = selectView(*source, pattern, schema, byNumbers, *workers);
            EXPECT_EQ(slotsOf(got), slotsOf(expected))
                << source->getName() << " pattern " << &p - patterns << " conditions "
                << &c - conditions << (columnNumbers == &every ? " every" : " some") << " threads "
                << workers->threads();
            EXPECT_EQ(numberMatches, plainMatches);
          }
  }
}

// One pass for several selections gives each the view selectView gives it,
// on rows of one length and of several, for every range of rows and on
// threads that split every loop.
TEST(SelectViewsTest, EachSelectionGetsTheViewItWouldGetAlone) {
  std::mt19937 random(3);
  auto number = [&] { return std::to_string(random() % 20); };
  Table even("e"), uneven("u");
  even.setSchema(columns({"A", "B", "C"}));
  uneven.setSchema(columns({"A", "B", "C"}));
  for (int r = 0; r < 3000; ++r) {
    even.insert(cells({number(), number(), number()}));
    Row row = cells({number(), number(), number(), number()});
    row.erase(row.begin() + static_cast<std::ptrdiff_t>(random() % 5), row.end());
    uneven.insert(row);
  }
  // Atom patterns and the conditions on their columns.
  const SelectionPattern patterns[] = {
      {},
      {Field("N", "x"), Field("V", "3"), Field("N", "y")},
      {Field("V", "1"), Field("N", "x"), Field("N", "y")},
  };
  const SelectionPattern conditions[] = {
      {},
      {Field("N", "x"), Field("N", "y"), Field(">", "12")},
      {Field("<", "5"), Field("N", "y"), Field("N", "z")},
  };
  std::vector<CompiledPattern> compiledPatterns, compiledConditions;
  for (const SelectionPattern& p : patterns) compiledPatterns.emplace_back(p);
  for (const SelectionPattern& c : conditions) compiledConditions.emplace_back(c);
  std::vector<Selection> selections;
  std::vector<std::size_t> matches(9, 0);
  for (std::size_t p = 0; p < 3; ++p)
    for (std::size_t c = 0; c < 3; ++c) {
      if (selections.size() == kMaxSelections) break;
      SelectOptions options;
      options.rowFilter = &compiledConditions[c];
      options.padded = c == 2;
      options.rowsPassing = &matches[selections.size()];
      selections.push_back(Selection{&compiledPatterns[p], columns({"X", "Y", "Z"}), options});
    }
  Workers two(2), seven(7);
  two.splitEverything(true);
  seven.splitEverything(true);
  for (const Table* source : {&even, &uneven})
    for (Workers* workers : {&Workers::serial(), &two, &seven})
      for (auto [first, last] : {std::pair<std::size_t, std::size_t>{0, 3000},
                                 {0, 1},
                                 {17, 2500},
                                 {2999, 5000},
                                 {100, 100}}) {
        const std::vector<View> views = selectViews(*source, selections, first, last, *workers);
        ASSERT_EQ(views.size(), selections.size());
        for (std::size_t s = 0; s < selections.size(); ++s) {
          // The same selection alone, over a copy of the rows in range.
          Table part(source->getName());
          part.setSchema(source->getSchema());
          for (std::size_t r = first; r < std::min<std::size_t>(last, 3000); ++r)
            part.insert(source->row(r));
          std::size_t alone = 0;
          SelectOptions options = selections[s].options;
          options.rowsPassing = &alone;
          const View expected =
              selectView(part, *selections[s].pattern, selections[s].schema, options);
          EXPECT_EQ(views[s].schema, selections[s].schema);
          EXPECT_EQ(slotTexts(views[s]), slotTexts(expected))
              << source->getName() << " selection " << s << " rows " << first << "-" << last
              << " threads " << workers->threads();
          EXPECT_EQ(matches[s], alone) << s;
        }
      }
}

}  // namespace
}  // namespace relrule
