// The result writer: the layout of rule lines, the empty line and the
// relation blocks, and reading a written result back with the loader.
#include "driver/result_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/output_buffer.h"
#include "base/tuning.h"
#include "driver/loader.h"
#include "driver/test_files.h"
#include "store/catalogue.h"
#include "store/table.h"

namespace relrule {
namespace {

using testfiles::describe;
using testfiles::RelationText;

std::string written(const RuleList& rules, const Catalogue& catalogue) {
  OutputBuffer out;
  writeResult(out, rules, catalogue);
  return out.contents();
}

Table relation(std::string name, const std::vector<std::string>& columns,
               const std::vector<Row>& rows) {
  Table t(std::move(name));
  for (const std::string& c : columns) t.addColumn(c, "S");
  for (const Row& r : rows) t.insert(Row(r));
  return t;
}

Field s(const char* value) {
  return Field("S", value);
}
Field i(const char* value) {
  return Field("I", value);
}

TEST(WriterTest, RulesThenRelationBlocks) {
  RuleList rules = {"t(X)<-s(X,'zzz')"};
  Catalogue catalogue;
  // The cell type codes play no part: "1" is written bare although quoted,
  // "-2" quoted although unquoted.
  catalogue.append(relation("s", {"a", "b"}, {{s("1"), s("ann")}, {i("-2"), i("")}}));
  catalogue.append(relation("t", {"c"}, {}));
  EXPECT_EQ(written(rules, catalogue),
            "t(X)<-s(X,'zzz')\n"
            "\n"
            "s(a,b)\n"
            "1,'ann'\n"
            "'-2',''\n"
            "\n"
            "t(c)\n"
            "\n");
}

TEST(WriterTest, SmallLayouts) {
  struct Case {
    const char* what;
    RuleList rules;
    std::vector<Table> relations;
    std::string expected;
  };
  Table locked = relation("l", {"a"}, {{i("1")}});
  locked.lockTable();
  Table typed("typed");
  typed.addColumn("a", "I");
  typed.addColumn("b", "");
  const std::vector<Case> cases = {
      {"nothing at all", {}, {}, "\n"},
      {"rules only", {"a<-b", "c<-d"}, {}, "a<-b\nc<-d\n\n"},
      {"relation without rows", {}, {relation("r", {"x"}, {})}, "\nr(x)\n\n"},
      {"relation without columns or rows", {}, {relation("r", {}, {})}, "\nr()\n\n"},
      {"relation without columns, one empty line per row",
       {},
       {relation("r", {}, {{}, {}}), relation("u", {"x"}, {})},
       "\nr()\n\n\n\nu(x)\n\n"},
      {"row without cells in a relation with columns",
       {},
       {relation("r", {"x"}, {{i("1")}, {}, {i("2")}})},
       "\nr(x)\n1\n\n2\n\n"},
      {"rows of any length",
       {},
       {relation("r", {"x", "y"}, {{i("1")}, {i("1"), i("2"), s("z")}})},
       "\nr(x,y)\n1\n1,2,'z'\n\n"},
      {"blanks in rules, names and columns are kept",
       {" p(X) <- q(X) ", "  "},
       {relation(" r ", {" a", "b ", ""}, {{s(" 1"), i("1 ")}})},
       " p(X) <- q(X) \n  \n\n r ( a,b ,)\n' 1',1 \n\n"},
      {"empty name", {}, {relation("", {"a"}, {})}, "\n(a)\n\n"},
      {"column types and the locked flag are not written",
       {},
       {locked, typed},
       "\nl(a)\n1\n\ntyped(a,b)\n\n"},
      {"namesakes in catalogue order",
       {},
       {relation("r", {"a"}, {{i("1")}}), relation("s", {"b"}, {}),
        relation("r", {"c"}, {{i("2")}})},
       "\nr(a)\n1\n\ns(b)\n\nr(c)\n2\n\n"},
  };
  for (const Case& c : cases) {
    Catalogue catalogue;
    for (const Table& t : c.relations) catalogue.append(t);
    EXPECT_EQ(written(c.rules, catalogue), c.expected) << c.what;
  }
}

TEST(WriterTest, FollowsTheCatalogueOrderAfterMoves) {
  Catalogue catalogue;
  catalogue.append(relation("a", {"x"}, {}));
  catalogue.append(relation("b", {"y"}, {}));
  catalogue.append(relation("c", {"z"}, {}));
  catalogue.moveToEnd("a");
  catalogue.moveToEnd("b");
  EXPECT_EQ(written({}, catalogue), "\nc(z)\n\na(x)\n\nb(y)\n\n");
}

// A written result read back gives the same rules and relations, except that
// a bare cell comes back with type "I" and a quoted one with "S", every
// relation comes back locked, and a relation without columns loses the rows
// it was written with as empty lines.
TEST(WriterTest, ReadingTheResultBack) {
  RuleList rules = {"t(X)<-s(X,'zzz')", " a <- b ", "h(x)"};
  Catalogue catalogue;
  catalogue.append(relation("s", {"a", "b"},
                            {{s("1"), i("ann")},
                             {i("-2"), s("")},
                             {s("x y"), i("it's")},
                             {i("9z"), i(" lead")},
                             {s("only")},
                             {i("1"), i("2"), i("3")},
                             {i("'q'"), s("\xc3\xa9")}}));
  Table empty = relation("empty", {"c"}, {});
  empty.lockTable();
  catalogue.append(empty);
  catalogue.append(relation("nocols", {}, {{}, {}}));
  catalogue.append(relation("cells", {}, {{i("5")}}));
  catalogue.append(relation("s", {"", "d"}, {{s("0")}}));
  catalogue.append(relation(" t ", {" x"}, {{s("")}}));

  testfiles::Loaded back = testfiles::loadText(written(rules, catalogue));

  EXPECT_EQ(back.rules, rules);
  const std::vector<RelationText> expected = {
      {"s",
       {"a", "b"},
       {{"I:1", "S:ann"},
        {"S:-2", "S:"},
        {"S:x y", "S:it's"},
        {"I:9z", "S: lead"},
        {"S:only"},
        {"I:1", "I:2", "I:3"},
        {"S:'q'", "S:\xc3\xa9"}}},
      {"empty", {"c"}, {}},
      {"nocols", {}, {}},
      {"cells", {}, {{"I:5"}}},
      {"s", {"", "d"}, {{"I:0"}}},
      {" t ", {" x"}, {{"S:"}}},
  };
  EXPECT_EQ(describe(back.catalogue), expected);
  for (const Table& t : back.catalogue) EXPECT_TRUE(t.isLocked()) << t.getName();
  for (const Table& t : back.catalogue)
    for (const Column& c : t.getSchema()) EXPECT_EQ(c.second, "S") << t.getName();
}

// The loader drops a comma at the very end of a column list, so a last column
// with an empty name does not survive the trip: r(a,) comes back as r(a), and
// r() with its one unnamed column as a relation without columns.
TEST(WriterTest, LastUnnamedColumnIsLostOnReadingBack) {
  Catalogue catalogue;
  catalogue.append(relation("r", {"a", ""}, {{i("1"), i("2")}}));
  catalogue.append(relation("u", {""}, {{i("3")}}));
  const std::string text = written({}, catalogue);
  EXPECT_EQ(text, "\nr(a,)\n1,2\n\nu()\n3\n\n");

  testfiles::Loaded back = testfiles::loadText(text);
  const std::vector<RelationText> expected = {{"r", {"a"}, {{"I:1", "I:2"}}}, {"u", {}, {{"I:3"}}}};
  EXPECT_EQ(describe(back.catalogue), expected);
}

// Rendered in chunks on several threads, the result is the same bytes: rows
// of every length (none, one and many cells, empty and long values) sit on
// both sides of every chunk edge, and relations small and large alternate.
// The last relation is large enough to split without being told to, and its
// rows grow long past the first thousand, so that far more text falls in each
// buffer than its first rows suggest.
TEST(WriterTest, EveryThreadCountWritesTheSameBytes) {
  const char* const values[] = {"", "7", "abc", "0x", "-1", "a value longer than ten", "'"};
  const std::string longValue(300, 'v');
  Catalogue catalogue;
  for (int t = 0; t < 5; ++t) {
    std::string name = "r";
    name += std::to_string(t);
    Table table(name);
    table.addColumn("a", "S");
    const int rows = t == 4 ? 40000 : t % 2 == 0 ? 3 : 5000;
    for (int r = 0; r < rows; ++r) {
      Row row;
      for (int k = 0; k < (r * 7 + t) % 5; ++k) row.push_back(i(values[(r + k) % 7]));
      if (t == 4 && r >= 1000) row.push_back(i(longValue.c_str()));
      table.insert(std::move(row));
    }
    catalogue.append(std::move(table));
  }
  const std::string one = written({"r(X)<-r(X)"}, catalogue);
  for (unsigned threads : {2u, 7u}) {
    for (bool splitAll : {false, true}) {
      Workers workers(threads);
      workers.splitEverything(splitAll);
      OutputBuffer out;
      writeResult(out, {"r(X)<-r(X)"}, catalogue, workers);
      EXPECT_TRUE(out.contents() == one) << threads << " threads, split all " << splitAll;
    }
  }
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A result that replaces a file goes to the disk while later rounds of it
// are rendered and written, on threads of their own; its bytes stay the same.
TEST(WriterTest, AResultWrittenBackAsItGoesKeepsItsBytes) {
  // The writing back under test, whatever RELRULE_TRICKS_OFF turns off.
  setTuningForTesting("", smallSizes());
  // Rows of one length, many rounds of buffers of them.
  Catalogue catalogue;
  Table table("r");
  table.addColumn("a", "S");
  const std::string value(60, 'v');
  for (int r = 0; r < 200000; ++r) {
    Row row;
    row.push_back(s(value.c_str()));
    table.insert(std::move(row));
  }
  catalogue.append(std::move(table));
  const std::string one = written({"r(X)<-r(X)"}, catalogue);
  Workers workers(7);

  testfiles::TempFile file("");
  const int fd = ::open(file.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  OutputBuffer out(fd);
  out.enableWriteBack();
  writeResult(out, {"r(X)<-r(X)"}, catalogue, workers);
  EXPECT_TRUE(out.flush());
  ::close(fd);
  EXPECT_GT(out.writtenBack(), 0u) << "nothing was written back while the result was written";
  EXPECT_TRUE(fileBytes(file.path()) == one) << "the written back file's bytes differ";

  testfiles::TempFile old("an older result\n");
  writeResultFile(old.path(), {"r(X)<-r(X)"}, catalogue, workers);
  EXPECT_TRUE(fileBytes(old.path()) == one) << "the replacing file's bytes differ";
}

}  // namespace
}  // namespace relrule
