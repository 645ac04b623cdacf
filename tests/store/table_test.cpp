// Field and Table as plain values: construction, copies, the schema
// operations, row storage, merging and the row rendering of print.
#include "store/table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/output_buffer.h"
#include "base/workers.h"
#include "store/field.h"
#include "store/store_test_util.h"

namespace relrule {

namespace {

using testutil::cells;
using testutil::columns;
using testutil::rowsOf;

std::string printed(const Table& t) {
  OutputBuffer out;
  t.print(out);
  // The renderer that writes in place gives the same text, within the
  // room foretold.
  const std::size_t bound = t.printedBound(0, t.rowCount());
  std::string rendered(bound + Table::kRenderSlack, '\0');
  rendered.resize(
      static_cast<std::size_t>(t.renderRows(0, t.rowCount(), rendered.data()) - rendered.data()));
  EXPECT_EQ(rendered, out.contents());
  EXPECT_LE(out.contents().size(), bound);
  return out.contents();
}

// A locked relation with two columns and two rows of mixed type codes.
class LockedTableTest : public testing::Test {
 protected:
  LockedTableTest() : t_("r") {
    t_.addColumn("a", "S");
    t_.addColumn("b", "S");
    t_.insert(Row{Field("S", "x"), Field("I", "1")});
    t_.insert(cells({"y"}));
    t_.lockTable();
  }
  Table t_;
};

TEST(TableTest, NewTableIsEmptyAndUnlocked) {
  Table t("R");
  EXPECT_EQ(t.getName(), "R");
  EXPECT_EQ(t.getColumnCount(), 0);
  EXPECT_EQ(t.rowCount(), 0u);
  EXPECT_FALSE(t.isLocked());
  EXPECT_EQ(t.getColumnIndex("R"), -1);
  EXPECT_EQ(t.getColumnIndex(""), -1);
  EXPECT_EQ(t.getColumnType("R"), "");

  Table unnamed("");
  EXPECT_EQ(unnamed.getName(), "");
}

TEST(TableTest, AddColumnAppendsDuplicatesUntilLocked) {
  Table t("r");
  EXPECT_EQ(t.addColumn("a", "S"), 1);
  EXPECT_EQ(t.addColumn("a", "I"), 1);
  EXPECT_EQ(t.getSchema(), (Schema{{"a", "S"}, {"a", "I"}}));

  t.lockTable();
  EXPECT_TRUE(t.isLocked());
  EXPECT_EQ(t.addColumn("b", "S"), 0);
  EXPECT_EQ(t.getSchema(), (Schema{{"a", "S"}, {"a", "I"}}));
}

TEST_F(LockedTableTest, LockOnlyStopsAddColumn) {
  t_.insert(cells({"z"}));
  Table other("o");
  other.insert(cells({"w"}));
  t_.mergeTable(other);
  t_.renameColumn(0, "A");
  t_.setName("renamed");
  EXPECT_EQ(t_.rowCount(), 4u);
  EXPECT_EQ(t_.getColumnName(0), "A");
  EXPECT_EQ(t_.getName(), "renamed");
  t_.setSchema(Schema{{"c", "S"}});
  EXPECT_EQ(t_.getColumnCount(), 1);
  EXPECT_TRUE(t_.isLocked());
}

TEST_F(LockedTableTest, CopyCarriesEverythingAndIsIndependent) {
  Table copy = t_;
  EXPECT_TRUE(copy.isLocked());
  EXPECT_EQ(copy.getName(), "r");
  EXPECT_EQ(copy.getSchema(), t_.getSchema());
  EXPECT_EQ(rowsOf(copy), rowsOf(t_));

  copy.insert(cells({"new"}));
  copy.renameColumn(1, "B");
  copy.setName("c");
  EXPECT_EQ(t_.rowCount(), 2u);
  EXPECT_EQ(t_.getColumnName(1), "b");
  EXPECT_EQ(t_.getName(), "r");
}

TEST_F(LockedTableTest, AssignmentReplacesAllMembersIncludingTheFlag) {
  Table fresh("f");
  fresh.addColumn("only", "I");
  fresh.insert(cells({"1", "2", "3"}));

  Table target = t_;
  target = fresh;
  EXPECT_FALSE(target.isLocked()) << "assigning an unlocked relation clears the flag";
  EXPECT_EQ(target.getName(), "f");
  EXPECT_EQ(target.getSchema(), fresh.getSchema());
  EXPECT_EQ(rowsOf(target), rowsOf(fresh));
  EXPECT_EQ(target.addColumn("more", "S"), 1);

  fresh = t_;
  EXPECT_TRUE(fresh.isLocked());
  EXPECT_EQ(rowsOf(fresh), rowsOf(t_));
}

TEST_F(LockedTableTest, MovingTakesTheRowsAndLeavesNone) {
  const std::vector<Row> before = rowsOf(t_);
  for (bool construct : {true, false}) {
    Table source = t_;
    source.insert(cells({"a", "b"}));
    Table target("other");
    target.insert(cells({"x"}));
    if (construct) {
      Table made(std::move(source));
      target = std::move(made);
    } else {
      target = std::move(source);
    }
    std::vector<Row> expected = before;
    expected.push_back(cells({"a", "b"}));
    EXPECT_EQ(rowsOf(target), expected);
    EXPECT_TRUE(target.isLocked());
    // What was moved from holds no rows and takes new ones as a fresh relation.
    EXPECT_EQ(source.rowCount(), 0u);  // NOLINT(bugprone-use-after-move)
    source.insert(cells({"1", "2", "3"}));
    EXPECT_EQ(rowsOf(source), (std::vector<Row>{cells({"1", "2", "3"})}));
  }
}

TEST_F(LockedTableTest, SelfAssignmentChangesNothing) {
  const std::vector<Row> before = rowsOf(t_);
  Table& self = t_;
  t_ = self;
  EXPECT_TRUE(t_.isLocked());
  EXPECT_EQ(t_.getName(), "r");
  EXPECT_EQ(t_.getColumnCount(), 2);
  EXPECT_EQ(rowsOf(t_), before);
}

TEST(TableTest, ColumnLookupByName) {
  Table t("r");
  t.addColumn("a", "T0");
  t.addColumn("b", "T1");
  t.addColumn("a", "T2");
  t.addColumn("c ", "T3");

  struct Case {
    const char* name;
    int index;
    const char* type;
  };
  const Case cases[] = {
      {"a", 0, "T0"},   // the first of two equally named columns
      {"b", 1, "T1"},   //
      {"c ", 3, "T3"},  // the blank belongs to the name
      {"c", 3, ""},     // unknown: the last column, and no type
      {"A", 3, ""},     // names are case sensitive
      {"", 3, ""},      //
      {"x", 3, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.getColumnIndex(c.name), c.index) << '"' << c.name << '"';
    EXPECT_EQ(t.getColumnType(std::string_view(c.name)), c.type) << '"' << c.name << '"';
  }
  EXPECT_EQ(columnIndex(t.getSchema(), "zz"), 3);
  EXPECT_EQ(columnIndex(Schema{}, "a"), -1);
}

TEST(TableTest, SchemaAccessorsByIndex) {
  Table t("r");
  t.addColumn("a", "S");
  t.addColumn("b", "I");
  EXPECT_EQ(t.getColumnName(1), "b");
  EXPECT_EQ(t.getColumnType(1), "I");
  t.renameColumn(1, "x");
  EXPECT_EQ(t.getSchema(), (Schema{{"a", "S"}, {"x", "I"}}));
  // getSchema gives the stored schema, not a copy.
  t.getSchema().emplace_back("y", "S");
  EXPECT_EQ(t.getColumnCount(), 3);
}

TEST(TableTest, SetColumnTypeWritesColumnCountFirst) {
  Table t("r");
  t.addColumn("a", "S");
  t.addColumn("b", "S");
  t.addColumn("c", "S");
  testing::internal::CaptureStdout();
  t.setColumnType(1, "I");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "3\n");
  EXPECT_EQ(t.getSchema(), (Schema{{"a", "S"}, {"b", "I"}, {"c", "S"}}));
}

TEST(TableTest, InsertKeepsRowsOfAnyLength) {
  Table t("r");
  t.addColumn("a", "S");
  t.addColumn("b", "S");
  const std::vector<Row> rows = {
      Row{Field("S", "x"), Field("I", "1")},
      cells({"short"}),
      cells({"1", "2", "3", "4"}),
      Row{},
      Row{Field("S", "")},
      Row{},
  };
  for (const Row& r : rows) t.insert(RowView(r));
  t.insert(cells({"moved", "row"}));
  std::vector<Row> expected = rows;
  expected.push_back(cells({"moved", "row"}));
  EXPECT_EQ(rowsOf(t), expected);
}

// Rows arrive by every route (insert, cell by cell, merge of a copy or of a
// temporary, room prepared for in-place building, a whole block of equal rows)
// in runs of equal and of differing lengths: a relation stores equal rows
// without per-row ends and must switch to recording them, the rows so far
// included, on the first row of another length.
TEST(TableTest, RowsOfEqualAndDifferingLengthsByEveryRoute) {
  enum Route { kInsert, kCellByCell, kMergeCopy, kMergeMoved, kPrepared, kBlock, kParts };
  struct Step {
    Route route;
    std::vector<std::size_t> widths;  // the cells of each row the step adds
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"equal rows only", {{kInsert, {2, 2}}, {kPrepared, {2, 2, 2}}, {kBlock, {2, 2}}}},
      {"a longer row late", {{kInsert, {2, 2, 2}}, {kCellByCell, {3}}, {kInsert, {2}}}},
      {"empty rows then cells", {{kInsert, {0, 0}}, {kCellByCell, {1}}, {kMergeCopy, {0, 1}}}},
      {"merge of other widths", {{kBlock, {3, 3}}, {kMergeCopy, {1, 1}}, {kMergeMoved, {3}}}},
      {"mixed merged into equal", {{kInsert, {1}}, {kMergeMoved, {1, 2, 1}}, {kBlock, {1}}}},
      {"moved into an empty relation", {{kMergeMoved, {2, 4}}, {kPrepared, {2}}}},
      {"prepared rows of mixed widths", {{kPrepared, {1, 1}}, {kPrepared, {1, 0, 2}}}},
      {"abandoned rows leave the rest", {{kPrepared, {2}}, {kPrepared, {5}}, {kInsert, {2}}}},
      {"parts after equal rows", {{kInsert, {2}}, {kParts, {2, 2, 2, 2, 2}}, {kBlock, {2}}}},
      {"parts after mixed rows", {{kInsert, {1, 3}}, {kParts, {2, 2, 2}}}},
  };
  Workers workers(1);
  // Parts are cut as one row, no rows and the rest, each rest row a chunk.
  Workers split(3);
  split.splitEverything(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table t("t");
    std::vector<Row> expected;
    int next = 0;
    auto makeRow = [&](std::size_t width) {
      Row row;
      for (std::size_t k = 0; k < width; ++k) row.emplace_back("I", std::to_string(next++));
      return row;
    };
    for (const Step& step : c.steps) {
      std::vector<Row> rows;
      for (std::size_t w : step.widths) rows.push_back(makeRow(w));
      bool kept = true;
      switch (step.route) {
        case kInsert:
          for (const Row& row : rows) t.insert(RowView(row));
          break;
        case kCellByCell:
          for (const Row& row : rows) {
            for (const Field& cell : row) t.appendCell(cell);
            t.endRow();
          }
          break;
        case kMergeCopy:
        case kMergeMoved: {
          Table other("o");
          for (const Row& row : rows) other.insert(RowView(row));
          if (step.route == kMergeCopy) {
            t.mergeTable(other);
          } else {
            t.mergeTable(std::move(other));
          }
          break;
        }
        case kPrepared: {
          std::size_t cellCount = 0;
          bool alike = true;
          for (const Row& row : rows) {
            cellCount += row.size();
            alike = alike && row.size() == rows[0].size();
          }
          // A step of one five-cell row is built and then given back.
          kept = !(rows.size() == 1 && rows[0].size() == 5);
          Table::RowSpace space =
              t.prepareRows(rows.size(), cellCount, alike ? rows[0].size() : Table::kMixedWidths);
          std::size_t built = 0;
          for (std::size_t r = 0; r < rows.size(); ++r) {
            for (const Field& cell : rows[r]) ::new (space.cells + built++) Field(cell);
            if (space.rowEnds != nullptr) space.rowEnds[r] = space.firstCell + built;
          }
          if (kept) {
            t.commitRows(cellCount);
          } else {
            std::destroy_n(space.cells, built);
            t.abandonRows(rows.size());
          }
          break;
        }
        case kBlock:
          t.appendRows(
              rows.size(), rows[0].size(), [&](std::size_t r, std::size_t k) { return rows[r][k]; },
              workers);
          break;
        case kParts: {
          const std::vector<std::size_t> partRows = {1, 0, rows.size() - 1};
          const std::vector<std::size_t> partFirst = {0, 1, 1};
          t.appendRowParts(
              partRows, rows[0].size(),
              [&](std::size_t p, std::size_t r, std::size_t k) {
                return rows[partFirst[p] + r][k];
              },
              split);
          break;
        }
      }
      if (kept) expected.insert(expected.end(), rows.begin(), rows.end());
      ASSERT_EQ(rowsOf(t), expected);
    }
    EXPECT_LE(printed(t).size(), t.printedBound(0, t.rowCount()));
  }
}

// A cell that cannot be made, in any chunk of any part, leaves the relation
// as it was; the cells other chunks built are destroyed (the sanitizer
// builds catch a leak).
TEST(TableTest, FailedAppendOfRowPartsLeavesTheRelation) {
  Workers split(3);
  split.splitEverything(true);
  const std::string longValue(64, 'x');  // held on the heap
  for (std::size_t failAt : {0, 5, 11}) {
    SCOPED_TRACE(failAt);
    Table t("t");
    t.insert(cells({"a", "b"}));
    const std::vector<std::size_t> partRows = {2, 3, 1};
    EXPECT_THROW(t.appendRowParts(
                     partRows, 2,
                     [&](std::size_t p, std::size_t r, std::size_t k) {
                       const std::size_t at = (p == 0 ? 0 : p == 1 ? 2 : 5) + r;
                       if (at * 2 + k == failAt) throw std::runtime_error("no cell");
                       return Field("S", longValue);
                     },
                     split),
                 std::runtime_error);
    EXPECT_EQ(rowsOf(t), std::vector<Row>{cells({"a", "b"})});
    t.insert(cells({"c", "d"}));
    EXPECT_EQ(t.rowCount(), 2u);
  }
}

TEST(TableTest, InsertOfOwnRowAppendsACopy) {
  Table t("r");
  t.insert(cells({"a long value that lives on the heap", "b"}));
  // Enough rows that the cell storage has to grow on one of these inserts.
  for (int i = 0; i < 6; ++i) t.insert(t.row(0));
  ASSERT_EQ(t.rowCount(), 7u);
  for (std::size_t r = 0; r < t.rowCount(); ++r)
    EXPECT_EQ(Row(t.row(r).begin(), t.row(r).end()),
              cells({"a long value that lives on the heap", "b"}))
        << "row " << r;
}

TEST(TableTest, BuildRowsCellByCell) {
  Table t("r");
  t.reserveRows(3, 3);
  t.appendCell(Field("S", "a"));
  t.appendCell(Field("I", "1"));
  t.endRow();
  t.endRow();
  t.appendCell(Field("I", "2"));
  t.endRow();
  EXPECT_EQ(rowsOf(t),
            (std::vector<Row>{Row{Field("S", "a"), Field("I", "1")}, Row{}, cells({"2"})}));
}

// A relation's cells move as it grows past the heap into mapped blocks, as
// those grow, and as unused room is given back, however little stays; every
// value, short or held on the heap, stays as it was.
TEST(TableTest, CellsSurviveMovingAsTheRelationGrowsAndShrinks) {
  auto valueOf = [](std::size_t i) {
    std::string v = std::to_string(i);
    if (i % 3 == 0) v += "-a-value-longer-than-a-field-holds";
    return v;
  };
  constexpr std::size_t kCells = 400000;  // 6 MiB of cells
  Table grown("g"), shrunk("s");
  shrunk.reserveRows(kCells, 8 * kCells);  // most of it given back
  for (std::size_t i = 0; i < kCells; ++i) {
    grown.appendCell(Field("S", valueOf(i)));
    shrunk.appendCell(Field("S", valueOf(i)));
    if (i % 2 == 1) {
      grown.endRow();
      shrunk.endRow();
    }
    if (i % 100000 == 0) shrunk.prefaultRoom(150000);  // mapped in ahead, in part never used
  }
  shrunk.releaseUnusedRoom();
  for (const Table* t : {&grown, &shrunk}) {
    ASSERT_EQ(t->rowCount(), kCells / 2);
    bool intact = true;
    for (std::size_t i = 0; i < kCells && intact; ++i)
      intact = t->row(i / 2)[i % 2].getValue() == valueOf(i);
    EXPECT_TRUE(intact) << t->getName();
  }

  // A mapped block given back down to a few cells shrinks where it is.
  Table few("f");
  few.reserveRows(kCells, 8 * kCells);
  for (std::size_t i = 0; i < 1000; ++i) few.appendCell(Field("S", valueOf(i)));
  few.endRow();
  few.releaseUnusedRoom();
  few.appendCell(Field("S", "more"));
  few.endRow();
  ASSERT_EQ(few.rowCount(), 2u);
  bool intact = few.row(1)[0].getValue() == "more";
  for (std::size_t i = 0; i < 1000 && intact; ++i) intact = few.row(0)[i].getValue() == valueOf(i);
  EXPECT_TRUE(intact);
}

TEST(TableTest, MergeAppendsCopiesInOrderAndKeepsOwnMembers) {
  Table t("t");
  t.addColumn("a", "S");
  t.lockTable();
  t.insert(cells({"1"}));

  Table other("o");
  other.addColumn("x", "I");
  other.addColumn("y", "I");
  other.insert(cells({"2", "3"}));
  other.insert(Row{});
  other.insert(Row{Field("S", "4")});

  t.mergeTable(other);
  EXPECT_EQ(rowsOf(t),
            (std::vector<Row>{cells({"1"}), cells({"2", "3"}), Row{}, Row{Field("S", "4")}}));
  EXPECT_EQ(t.getName(), "t");
  EXPECT_EQ(t.getSchema(), (Schema{{"a", "S"}}));
  EXPECT_TRUE(t.isLocked());
  EXPECT_EQ(other.rowCount(), 3u) << "the merged relation is only read";
  EXPECT_EQ(rowsOf(other), (std::vector<Row>{cells({"2", "3"}), Row{}, Row{Field("S", "4")}}));

  // Merging a relation without rows changes nothing.
  t.mergeTable(Table("empty"));
  EXPECT_EQ(t.rowCount(), 4u);
}

TEST(TableTest, MergeBehindRowsWithoutCells) {
  // The target holds rows but no cells: the merged rows must still keep
  // their own cell boundaries.
  Table t("t");
  t.insert(Row{});
  t.insert(Row{});
  Table other("o");
  other.insert(cells({"a", "b"}));
  other.insert(cells({"c"}));
  t.mergeTable(other);
  EXPECT_EQ(rowsOf(t), (std::vector<Row>{Row{}, Row{}, cells({"a", "b"}), cells({"c"})}));
}

TEST(TableTest, MergeOfATemporaryIntoAnEmptyRelationKeepsOwnMembers) {
  Table t("head");
  t.addColumn("h", "S");
  Table derived("derived");
  derived.addColumn("d", "I");
  derived.insert(cells({"1"}));
  derived.insert(cells({"2", "3"}));
  t.mergeTable(std::move(derived));
  EXPECT_EQ(t.getName(), "head");
  EXPECT_EQ(t.getSchema(), (Schema{{"h", "S"}}));
  EXPECT_EQ(rowsOf(t), (std::vector<Row>{cells({"1"}), cells({"2", "3"})}));

  Table more("more");
  more.insert(cells({"4"}));
  t.mergeTable(std::move(more));
  EXPECT_EQ(rowsOf(t), (std::vector<Row>{cells({"1"}), cells({"2", "3"}), cells({"4"})}));
}

// Relations merged in whole hand their cells over as bytes: values held on
// the heap must change owner once, with the head growing from the heap into
// mapped blocks and on, and each merged relation left empty and usable.
TEST(TableTest, MergedTemporariesHandOverEveryValueAsTheHeadGrows) {
  auto valueOf = [](std::size_t i) {
    std::string v = std::to_string(i);
    if (i % 4 == 0) v += "-a-value-longer-than-a-field-holds";
    return v;
  };
  constexpr std::size_t kMerges = 300, kRowsEach = 400;  // 3.7 MiB of cells in the end
  Table head("head");
  std::size_t next = 0;
  bool leftEmpty = true;
  for (std::size_t m = 0; m < kMerges; ++m) {
    Table derived("derived");
    for (std::size_t r = 0; r < kRowsEach; ++r) {
      derived.appendCell(Field("S", valueOf(next++)));
      derived.appendCell(Field("S", valueOf(next++)));
      derived.endRow();
    }
    head.mergeTable(std::move(derived));
    leftEmpty = leftEmpty && derived.rowCount() == 0;  // NOLINT(bugprone-use-after-move)
    derived.insert(cells({"again"}));
    leftEmpty = leftEmpty && rowsOf(derived) == std::vector<Row>{cells({"again"})};
  }
  EXPECT_TRUE(leftEmpty);
  ASSERT_EQ(head.rowCount(), kMerges * kRowsEach);
  bool intact = true;
  for (std::size_t i = 0; i < next && intact; ++i)
    intact = head.row(i / 2)[i % 2].getValue() == valueOf(i);
  EXPECT_TRUE(intact);
}

TEST(TableTest, MergeIntoItselfAppendsOneCopy) {
  Table t("t");
  t.insert(cells({"1", "2"}));
  t.insert(Row{});
  t.insert(cells({"3"}));
  t.mergeTable(t);
  EXPECT_EQ(rowsOf(t), (std::vector<Row>{cells({"1", "2"}), Row{}, cells({"3"}), cells({"1", "2"}),
                                         Row{}, cells({"3"})}));

  Table& self = t;
  t.mergeTable(std::move(self));
  EXPECT_EQ(t.rowCount(), 12u);

  Table empty("e");
  empty.mergeTable(empty);
  EXPECT_EQ(empty.rowCount(), 0u);
}

TEST(TablePrintTest, FirstByteDecidesQuoting) {
  struct Case {
    std::string value;
    std::string line;
  };
  const Case cases[] = {
      {"12", "12"},
      {"3.5", "3.5"},
      {"1e3", "1e3"},
      {"7abc", "7abc"},
      {"0", "0"},
      {"9'x", "9'x"},
      {"abc", "'abc'"},
      {"-5", "'-5'"},
      {"+5", "'+5'"},
      {".5", "'.5'"},
      {" 5", "' 5'"},
      {"\xC3\xA9t\xC3\xA9", "'\xC3\xA9t\xC3\xA9'"},
      {"", "''"},
      {"O'Brien", "'O'Brien'"},
      {"'x", "''x'"},
      {"a,b", "'a,b'"},
      {"/", "'/'"},  // the bytes just around the digits
      {":", "':'"},
      {"1234567890123", "1234567890123"},    // as long as a field holds itself
      {"12345678901234", "12345678901234"},  // longer
      {"a value beyond ten bytes", "'a value beyond ten bytes'"},
  };
  for (const Case& c : cases) {
    Table t("r");
    t.insert(Row{Field("S", c.value)});
    EXPECT_EQ(printed(t), c.line + "\n") << c.value;
    // The type code plays no part.
    Table u("u");
    u.insert(Row{Field("I", c.value)});
    EXPECT_EQ(printed(u), c.line + "\n") << c.value;
  }
}

TEST(TablePrintTest, RowsOfAnyLength) {
  Table t("r");
  t.addColumn("a", "S");
  t.addColumn("b", "S");
  t.insert(cells({"1", "x"}));
  t.insert(Row{});
  t.insert(cells({"", ""}));
  t.insert(cells({"2"}));
  t.insert(cells({"3", "y", "4"}));
  EXPECT_EQ(printed(t), "1,'x'\n\n'',''\n2\n3,'y',4\n");

  EXPECT_EQ(printed(Table("none")), "");
}

// ---------------------------------------------------------------------------
// Table::project: cells found by column name, the last column standing in for
// a name the source lacks, and an empty unquoted cell where a row has none.

// A source with the columns X, Y, Z and rows of mixed length and type codes.
class ProjectTest : public testing::Test {
 protected:
  ProjectTest() : source_("src") {
    source_.addColumn("X", "S");
    source_.addColumn("Y", "I");
    source_.addColumn("Z", "S");
    source_.lockTable();
    source_.insert(Row{Field("S", "1"), Field("I", "2"), Field("S", "3")});
    source_.insert(cells({"4", "5", "6", "7"}));  // longer than the schema
    source_.insert(cells({"1", "9", "3"}));
  }
  Table source_;
};

TEST_F(ProjectTest, PicksCellsByName) {
  struct Case {
    Schema schema;
    std::vector<Row> rows;
  };
  const Case cases[] = {
      {columns({"Z", "X"}),
       {Row{Field("S", "3"), Field("S", "1")}, cells({"6", "4"}), cells({"3", "1"})}},
      {columns({"X", "X"}),
       {Row{Field("S", "1"), Field("S", "1")}, cells({"4", "4"}), cells({"1", "1"})}},
      // W is no source column: it takes the last column, Z.
      {columns({"Y", "W"}),
       {Row{Field("I", "2"), Field("S", "3")}, cells({"5", "6"}), cells({"9", "3"})}},
      {columns({"x"}), {Row{Field("S", "3")}, cells({"6"}), cells({"3"})}},
      // Its own schema cuts the cell behind the last column.
      {source_.getSchema(),
       {Row{Field("S", "1"), Field("I", "2"), Field("S", "3")}, cells({"4", "5", "6"}),
        cells({"1", "9", "3"})}},
      {Schema{}, {Row{}, Row{}, Row{}}},
  };
  for (const Case& c : cases) {
    std::string names;
    for (const Column& col : c.schema) names += col.first + " ";
    const Table r = source_.project(c.schema);
    EXPECT_EQ(r.getName(), "src") << names;
    EXPECT_EQ(r.getSchema(), c.schema) << names;
    EXPECT_FALSE(r.isLocked()) << names;
    EXPECT_EQ(rowsOf(r), c.rows) << names;
  }
  EXPECT_EQ(source_.rowCount(), 3u) << "the source is only read";
}

TEST_F(ProjectTest, ResultTakesTheGivenColumnTypesAndKeepsCellCodes) {
  const Schema schema{{"X", "I"}, {"Y", "custom"}};
  const Table r = source_.project(schema);
  EXPECT_EQ(r.getSchema(), schema);
  EXPECT_EQ(r.row(0)[0].getType(), "S");
  EXPECT_EQ(r.row(0)[1].getType(), "I");
}

TEST_F(ProjectTest, EqualResultRowsAllStay) {
  // Rows 0 and 2 differ only in Y.
  const Table r = source_.project(columns({"X", "Z"}));
  ASSERT_EQ(r.rowCount(), 3u);
  EXPECT_EQ(r.row(0)[0].getValue(), r.row(2)[0].getValue());
  EXPECT_EQ(r.row(0)[1].getValue(), r.row(2)[1].getValue());
}

TEST(ProjectShortRowsTest, MissingCellsReadAsEmptyUnquotedValues) {
  Table t("t");
  t.addColumn("a", "S");
  t.addColumn("b", "S");
  t.addColumn("c", "S");
  t.insert(Row{Field("S", "1")});
  t.insert(Row{});
  t.insert(Row{Field("S", "1"), Field("S", "2"), Field("S", "3")});
  const Table r = t.project(columns({"c", "a", "q", "b"}));
  const Field empty("I", "");
  EXPECT_EQ(rowsOf(r), (std::vector<Row>{
                           Row{empty, Field("S", "1"), empty, empty},
                           Row{empty, empty, empty, empty},
                           Row{Field("S", "3"), Field("S", "1"), Field("S", "3"), Field("S", "2")},
                       }));
}

TEST(ProjectShortRowsTest, SourceWithoutColumnsGivesEmptyCells) {
  Table t("bare");
  t.insert(cells({"1", "2"}));
  t.insert(Row{});
  const Table r = t.project(columns({"a", "b"}));
  EXPECT_EQ(r.getName(), "bare");
  EXPECT_EQ(r.getSchema(), columns({"a", "b"}));
  const Field empty("I", "");
  EXPECT_EQ(rowsOf(r), (std::vector<Row>{Row{empty, empty}, Row{empty, empty}}));
}

TEST(ProjectShortRowsTest, SourceWithoutRows) {
  Table t("t");
  t.addColumn("a", "S");
  const Table r = t.project(columns({"b", "a"}));
  EXPECT_EQ(r.getSchema(), columns({"b", "a"}));
  EXPECT_EQ(r.rowCount(), 0u);
}

// ---------------------------------------------------------------------------
// Table::select: whole rows that pass a selection pattern, in source order.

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

}  // namespace
}  // namespace relrule
