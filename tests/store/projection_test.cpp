// Table::project: cells found by column name, the last column standing in for
// a name the source lacks, and an empty unquoted cell where a row has none.
#include <gtest/gtest.h>

#include <initializer_list>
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

}  // namespace
}  // namespace relrule
