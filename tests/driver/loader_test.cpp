// The loader: header lines, row lines, the layout of rule section and
// relation blocks with its end-of-file rules, and line reading (CR LF, NUL
// bytes, long lines, lines across the reader's buffer refills).
#include "driver/loader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/io_error.h"
#include "driver/block_lines.h"
#include "driver/test_files.h"
#include "store/catalogue.h"

namespace relrule {
namespace {

using testfiles::describe;
using testfiles::Loaded;
using testfiles::loadText;
using testfiles::RelationText;
using testfiles::TempFile;
using namespace std::string_literals;

// The reader refills its buffer in pieces of this many bytes.
constexpr std::size_t kBuffer = 1 << 16;

// The input written to a file and loaded from its descriptor on the given
// workers, in blocks of blockBytes; offsetAfter, when given, gets where the
// descriptor's offset was left.
Loaded loadFromFile(const std::string& input, Workers& workers, std::size_t blockBytes,
                    off_t* offsetAfter = nullptr) {
  TempFile file(input);
  const int fd = ::open(file.path().c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + file.path());
  Loaded loaded;
  try {
    loadFrom(fd, loaded.catalogue, loaded.rules, workers, blockBytes);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (offsetAfter != nullptr) *offsetAfter = ::lseek(fd, 0, SEEK_CUR);
  ::close(fd);
  return loaded;
}

// The input loaded line by line, as on one thread, and in blocks of a few
// sizes on two threads that split every loop, so that lines fall on every
// kind of block and chunk boundary: each way must give the same.
std::vector<std::pair<std::string, Loaded>> loadEveryWay(const std::string& input) {
  std::vector<std::pair<std::string, Loaded>> ways;
  ways.emplace_back("line by line", loadText(input));
  Workers two(2);
  two.splitEverything(true);
  for (std::size_t blockBytes : {5, 64, 4096})
    ways.emplace_back(std::to_string(blockBytes) + "-byte blocks on two threads",
                      loadFromFile(input, two, blockBytes));
  return ways;
}

TEST(LoaderTest, HeaderLineGivesNameAndColumns) {
  struct Case {
    std::string header;
    std::string name;
    std::vector<std::string> columns;
  };
  const std::vector<Case> cases = {
      {"emp(name,dept)", "emp", {"name", "dept"}},
      {"emp(name,dept,)", "emp", {"name", "dept"}},
      {"emp(,name)", "emp", {"", "name"}},
      {"emp(a,,b)", "emp", {"a", "", "b"}},
      {"emp()", "emp", {}},
      {"emp(", "emp", {}},
      {"emp(,)", "emp", {""}},
      {"emp( name,dept)", "emp", {" name", "dept"}},
      {"emp(a, b )", "emp", {"a", " b "}},
      {" emp (a)", " emp ", {"a"}},
      {"emp(a)b", "emp", {"a"}},
      {"emp(a)b,c)", "emp", {"a"}},
      {"emp(a,b", "emp", {"a", "b"}},
      {"emp(a(b),c)", "emp", {"a(b"}},
      {"(a)", "", {"a"}},
      {"abc", "abc", {"abc"}},
      {"a,b", "a,b", {"a", "b"}},
      {"ab)c", "ab)c", {"ab"}},
      {"x)y(a,b", "x)y", {"a", "b"}},
      // The column list ends at the first ")" of the whole line only when
      // that ")" lies behind the "("; one before it leaves the list running
      // to the end of the line.
      {"x)y(a,b)", "x)y", {"a", "b)"}},
      {"x)y(a)z", "x)y", {"a)z"}},
  };
  for (const Case& c : cases) {
    Loaded loaded = loadText("\n" + c.header + "\n");
    ASSERT_EQ(loaded.catalogue.size(), 1u) << c.header;
    const Table& t = *loaded.catalogue.begin();
    EXPECT_EQ(t.getName(), c.name) << c.header;
    EXPECT_EQ(describe(t).columns, c.columns) << c.header;
    for (const Column& col : t.getSchema()) EXPECT_EQ(col.second, "S") << c.header;
    EXPECT_EQ(t.rowCount(), 0u) << c.header;
  }
}

TEST(LoaderTest, RowLineGivesCells) {
  struct Case {
    std::string line;
    std::vector<std::string> cells;  // type code ":" value
  };
  const std::vector<Case> cases = {
      {"'Smith',42", {"S:Smith", "I:42"}},
      {"7,x", {"I:7", "I:x"}},
      {"'a,b'", {"S:", "I:b'"}},
      {"'", {"S:"}},
      {"','", {"S:", "S:"}},
      {"''", {"S:"}},
      {"'abc", {"S:ab"}},
      {"'x''", {"S:x'"}},
      {"'it's'", {"S:it's"}},
      {" 'a'", {"I: 'a'"}},
      {"a'b", {"I:a'b"}},
      {"1,,2", {"I:1", "I:", "I:2"}},
      {"1,", {"I:1"}},
      {"1, ", {"I:1", "I: "}},
      {",1", {"I:", "I:1"}},
      {",", {"I:"}},
      {",,", {"I:", "I:"}},
      {" ", {"I: "}},
      {"-3, 4 ,+5", {"I:-3", "I: 4 ", "I:+5"}},
  };
  for (const Case& c : cases) {
    for (const auto& [how, loaded] : loadEveryWay("\nr(a)\n" + c.line + "\n")) {
      ASSERT_EQ(loaded.catalogue.size(), 1u) << c.line << ", " << how;
      RelationText r = describe(*loaded.catalogue.begin());
      ASSERT_EQ(r.rows.size(), 1u) << c.line << ", " << how;
      EXPECT_EQ(r.rows[0], c.cells) << c.line << ", " << how;
    }
  }
}

struct LayoutCase {
  const char* what;
  std::string input;
  RuleList rules;
  std::vector<RelationText> relations;
};

void expectLoads(const std::vector<LayoutCase>& cases) {
  for (const LayoutCase& c : cases) {
    for (const auto& [how, loaded] : loadEveryWay(c.input)) {
      EXPECT_EQ(loaded.rules, c.rules) << c.what << ", " << how;
      EXPECT_EQ(describe(loaded.catalogue), c.relations) << c.what << ", " << how;
      for (const Table& t : loaded.catalogue)
        EXPECT_TRUE(t.isLocked()) << c.what << ", " << how << ": " << t.getName();
    }
  }
}

TEST(LoaderTest, RuleSectionAndRelationBlocks) {
  const std::vector<LayoutCase> cases = {
      {"empty file", "", {}, {}},
      {"one empty line", "\n", {}, {}},
      {"first line empty: no rules", "\nq(a)\n1\n", {}, {{"q", {"a"}, {{"I:1"}}}}},
      {"rules then relations",
       "p(X)<-q(X)\nr(Y)<-q(Y)\n\nq(a,b)\n'x',1\n2,'y'\n",
       {"p(X)<-q(X)", "r(Y)<-q(Y)"},
       {{"q", {"a", "b"}, {{"S:x", "I:1"}, {"I:2", "S:y"}}}}},
      {"a line of blanks is a rule, not the separator",
       "r\n \n\nq(a)\n",
       {"r", " "},
       {{"q", {"a"}, {}}}},
      {"headers before the first empty line are rules",
       "p(X)<-q(X)\nq(a)\n1\n\nr(b)\n2\n",
       {"p(X)<-q(X)", "q(a)", "1"},
       {{"r", {"b"}, {{"I:2"}}}}},
      {"several empty lines between blocks",
       "rule\n\n\n\nq(a)\n1\n\n\n\nr(b)\n2\n\n\n",
       {"rule"},
       {{"q", {"a"}, {{"I:1"}}}, {"r", {"b"}, {{"I:2"}}}}},
      {"header directly followed by an empty line",
       "\nq(a)\n\nr(b)\n2\n",
       {},
       {{"q", {"a"}, {}}, {"r", {"b"}, {{"I:2"}}}}},
      {"header ending the file with a line feed", "\nq(a)\n", {}, {{"q", {"a"}, {}}}},
      {"without an empty line a header is a row",
       "\nq(a)\nr(b)\n2\n",
       {},
       {{"q", {"a"}, {{"I:r(b)"}, {"I:2"}}}}},
      {"blank row line belongs to the block",
       "\nq(a)\n \n1\n",
       {},
       {{"q", {"a"}, {{"I: "}, {"I:1"}}}}},
      {"two blocks of one name stay two relations",
       "\nq(a)\n1\n\nq(b)\n2\n\nq(a)\n",
       {},
       {{"q", {"a"}, {{"I:1"}}}, {"q", {"b"}, {{"I:2"}}}, {"q", {"a"}, {}}}},
      {"rows of the wrong length are kept whole",
       "\nq(a,b)\n1\n1,2,3\n'x',,'y',\n",
       {},
       {{"q", {"a", "b"}, {{"I:1"}, {"I:1", "I:2", "I:3"}, {"S:x", "I:", "S:y"}}}}},
      {"relation without columns keeps its rows",
       "\nq()\n1\n'a',2\n",
       {},
       {{"q", {}, {{"I:1"}, {"S:a", "I:2"}}}}},
  };
  expectLoads(cases);
}

TEST(LoaderTest, EndOfFileWithoutLineFeed) {
  const std::vector<LayoutCase> cases = {
      {"last row line is loaded", "\nq(a)\n1\n2", {}, {{"q", {"a"}, {{"I:1"}, {"I:2"}}}}},
      {"last row line ending in a comma is loaded",
       "\nq(a,b)\n1,2\n3,",
       {},
       {{"q", {"a", "b"}, {{"I:1", "I:2"}, {"I:3"}}}}},
      {"last row line of a lone comma is loaded",
       "\nq(a)\n1\n,",
       {},
       {{"q", {"a"}, {{"I:1"}, {"I:"}}}}},
      {"last row line of a later block is loaded",
       "r\n\nq(a)\n1\n\ns(b)\n'x'",
       {"r"},
       {{"q", {"a"}, {{"I:1"}}}, {"s", {"b"}, {{"S:x"}}}}},
      {"header straight after the rules is loaded",
       "r\n\nq(a)\n1",
       {"r"},
       {{"q", {"a"}, {{"I:1"}}}}},
      {"last rule line without any empty line is not stored", "a<-b\nc<-d", {"a<-b"}, {}},
      {"single rule line without line feed is not stored", "a<-b", {}, {}},
      {"last rule line with a line feed is stored", "a<-b\nc<-d\n", {"a<-b", "c<-d"}, {}},
      {"header after an empty line as the last line is not loaded",
       "r\n\nq(a)\n1\n\ns(b)",
       {"r"},
       {{"q", {"a"}, {{"I:1"}}}}},
      {"lone header after the separator is not loaded", "r\n\nq(a)", {"r"}, {}},
      {"header after several empty lines as the last line is not loaded", "\n\n\nq(a)", {}, {}},
  };
  expectLoads(cases);
}

// Where each relation and row was read, as "file:header" and the row lines.
struct OriginCase {
  std::string input;
  std::vector<std::pair<std::size_t, std::vector<std::size_t>>> origins;  // header, row lines
};

TEST(LoaderTest, OriginsNameTheLinesOfHeadersAndRows) {
  const std::vector<OriginCase> cases = {
      {"p<-q\n\nq(a)\n1\n2\n", {{3, {4, 5}}}},
      {"\nq(a)\n1\n", {{2, {3}}}},
      {"r1\nr2\n\n\n\nq(a)\n1\n\n\ns(b)\n\nt(c)\n'x'\n \n9",
       {{6, {7}}, {10, {}}, {12, {13, 14, 15}}}},
      {"r\r\n\r\nq(a)\r\n1\r\n2", {{3, {4, 5}}}},
      {"r\n\nq(a)\n1\n\ns(b)", {{3, {4}}}},  // a header ending the file makes no relation
      {"a<-b", {}},
  };
  for (const OriginCase& c : cases) {
    testfiles::TempFile file(c.input);
    for (unsigned threads : {1u, 3u}) {
      Workers workers(threads);
      Loaded plain, recorded;
      LoadOrigins origins;
      feltoltes(plain.catalogue, plain.rules, file.path().c_str(), workers);
      feltoltes(recorded.catalogue, recorded.rules, file.path().c_str(), workers, &origins);
      EXPECT_EQ(describe(recorded.catalogue), describe(plain.catalogue)) << c.input;
      EXPECT_EQ(recorded.rules, plain.rules) << c.input;
      ASSERT_EQ(origins.size(), c.origins.size()) << c.input;
      for (std::size_t i = 0; i < origins.size(); ++i) {
        EXPECT_EQ(origins[i].file, file.path()) << c.input;
        EXPECT_EQ(origins[i].headerLine, c.origins[i].first) << c.input << ", relation " << i;
        EXPECT_EQ(origins[i].rowLines, c.origins[i].second) << c.input << ", relation " << i;
      }
    }
  }
}

TEST(LoaderTest, AppendsToWhatTheContainersHold) {
  testfiles::TempFile file("p<-q\n\nq(a)\n1\n");
  Catalogue catalogue;
  Table old("q");
  old.addColumn("old", "S");
  catalogue.append(old);
  RuleList rules = {"first"};
  feltoltes(catalogue, rules, file.path().c_str());
  EXPECT_EQ(rules, (RuleList{"first", "p<-q"}));
  std::vector<RelationText> expected = {{"q", {"old"}, {}}, {"q", {"a"}, {{"I:1"}}}};
  EXPECT_EQ(describe(catalogue), expected);
  EXPECT_FALSE(catalogue.begin()->isLocked());
}

TEST(LoaderTest, UnreadableInputIsAnErrorNamingThePath) {
  const std::string missing = ::testing::TempDir() + "relrule-no-such-dir/input.txt";
  const std::string directory = ::testing::TempDir();
  for (const std::string& path : {missing, directory}) {
    Catalogue catalogue;
    RuleList rules;
    try {
      feltoltes(catalogue, rules, path.c_str());
      ADD_FAILURE() << "no error for " << path;
    } catch (const IoError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_TRUE(rules.empty()) << path;
    EXPECT_TRUE(catalogue.empty()) << path;
  }
}

TEST(LoaderTest, CarriageReturns) {
  const std::vector<LayoutCase> cases = {
      {"CR LF line ends",
       "a<-b\r\nc<-d\r\n\r\nq(x,y)\r\n'1',2\r\n\r\n\r\nr(z)\r\n3\r\n",
       {"a<-b", "c<-d"},
       {{"q", {"x", "y"}, {{"S:1", "I:2"}}}, {"r", {"z"}, {{"I:3"}}}}},
      {"CR LF file whose last row has no line end",
       "\r\nq(a)\r\n1\r\n2",
       {},
       {{"q", {"a"}, {{"I:1"}, {"I:2"}}}}},
      {"lone CR stays in the text",
       "a\rb\n\nq(x\ry)\n1\r2\n",
       {"a\rb"},
       {{"q", {"x\ry"}, {{"I:1\r2"}}}}},
      {"a line of only CR LF is empty", "r\n\r\n\nq(a)\n\r\n", {"r"}, {{"q", {"a"}, {}}}},
      {"CR CR LF keeps one CR", "r\r\r\n\nq(a)\n1\r\r\n", {"r\r"}, {{"q", {"a"}, {{"I:1\r"}}}}},
      {"CR at the very end of the file stays", "\nq(a)\n1\r", {}, {{"q", {"a"}, {{"I:1\r"}}}}},
      {"CR before a NUL stays", "\nq(a)\n1\r\0x\n"s, {}, {{"q", {"a"}, {{"I:1\r"}}}}},
      {"CR LF behind a NUL is still the line end",
       "\nq(a)\n1\0x\r\n"s,
       {},
       {{"q", {"a"}, {{"I:1"}}}}},
  };
  expectLoads(cases);
}

TEST(LoaderTest, NulByteEndsTheLineText) {
  const std::vector<LayoutCase> cases = {
      {"NUL cuts rule, header and row",
       "ab\0cd\n\nq(a\0,b)\n1\0,2\n"s,
       {"ab"},
       {{"q", {"a"}, {{"I:1"}}}}},
      {"line starting with NUL separates blocks",
       "\nq(a)\n1\n\0junk\nr(b)\n2\n"s,
       {},
       {{"q", {"a"}, {{"I:1"}}}, {"r", {"b"}, {{"I:2"}}}}},
      {"line starting with NUL ends the rules", "r1\n\0x\nq(a)\n"s, {"r1"}, {{"q", {"a"}, {}}}},
      {"NUL in a last line without line feed",
       "\nq(a)\n1,2\0,3"s,
       {},
       {{"q", {"a"}, {{"I:1", "I:2"}}}}},
  };
  expectLoads(cases);
}

TEST(LoaderTest, LongLinesAreReadWhole) {
  const std::string rule(100000, 'r');
  const std::string value(99998, 'v');
  const std::string column(100000, 'c');
  Loaded loaded = loadText(rule + "\n\nq(" + column + ")\n'" + value + "'\n");
  ASSERT_EQ(loaded.rules.size(), 1u);
  EXPECT_EQ(loaded.rules[0].size(), rule.size());
  EXPECT_TRUE(loaded.rules[0] == rule);
  ASSERT_EQ(loaded.catalogue.size(), 1u);
  RelationText r = describe(*loaded.catalogue.begin());
  EXPECT_TRUE(r.columns == std::vector<std::string>{column});
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_TRUE(r.rows[0] == std::vector<std::string>{"S:" + value});
}

// Inputs laid out so that a line feed, a CR LF pair, a NUL or a whole line
// falls on the boundary between two refills of the reader's buffer.
TEST(LoaderTest, LinesAcrossBufferRefills) {
  const std::string a65535(kBuffer - 1, 'a');
  const std::string tail = "\nq(a)\n1\n";
  const RelationText q{"q", {"a"}, {{"I:1"}}};
  struct Case {
    const char* what;
    std::string input;
    RuleList rules;
  };
  const std::vector<Case> cases = {
      {"LF is the buffer's last byte", a65535 + "\nr2\n" + tail, {a65535, "r2"}},
      {"LF is the next buffer's first byte", a65535 + "b\nr2\n" + tail, {a65535 + "b", "r2"}},
      {"CR LF split across the boundary", a65535 + "\r\nr2\r\n" + tail, {a65535, "r2"}},
      {"CR is the next buffer's first byte", a65535 + "b\r\nr2\n" + tail, {a65535 + "b", "r2"}},
      {"short line crossing the boundary",
       std::string(kBuffer - 10, 'a') + "\n0123456789abcdef\n" + tail,
       {std::string(kBuffer - 10, 'a'), "0123456789abcdef"}},
      {"separator is the buffer's last byte",
       std::string(kBuffer - 2, 'a') + "\n" + tail,
       {std::string(kBuffer - 2, 'a')}},
      {"separator's CR LF split across the boundary",
       std::string(kBuffer - 3, 'a') + "\r\n\r" + tail,
       {std::string(kBuffer - 3, 'a')}},
      {"NUL in the next buffer cuts a spanning line", a65535 + "bb\0cc\n"s + tail, {a65535 + "bb"}},
      {"line spanning three buffers",
       "r1\n" + std::string(2 * kBuffer + 100, 'z') + "\n" + tail,
       {"r1", std::string(2 * kBuffer + 100, 'z')}},
  };
  for (const Case& c : cases) {
    Loaded loaded = loadText(c.input);
    ASSERT_EQ(loaded.rules.size(), c.rules.size()) << c.what;
    for (std::size_t i = 0; i < c.rules.size(); ++i) {
      EXPECT_EQ(loaded.rules[i].size(), c.rules[i].size()) << c.what << ", rule " << i;
      EXPECT_TRUE(loaded.rules[i] == c.rules[i]) << c.what << ", rule " << i;
    }
    EXPECT_EQ(describe(loaded.catalogue), std::vector<RelationText>{q}) << c.what;
  }
}

TEST(LoaderTest, FileEndingOnTheBufferBoundary) {
  const std::string header = "\nq(a)\n";
  const std::string row(kBuffer - header.size() - 1, '7');
  // Exactly one buffer, the last byte a line feed; then the same without the
  // line feed, so the last row ends the file and the buffer together.
  Loaded withFeed = loadText(header + row + "\n");
  Loaded withoutFeed = loadText(header + row + "7");
  ASSERT_EQ(withFeed.catalogue.size(), 1u);
  ASSERT_EQ(withoutFeed.catalogue.size(), 1u);
  RelationText r1 = describe(*withFeed.catalogue.begin());
  RelationText r2 = describe(*withoutFeed.catalogue.begin());
  EXPECT_TRUE(r1.rows == std::vector<std::vector<std::string>>{{"I:" + row}});
  EXPECT_TRUE(r2.rows == std::vector<std::vector<std::string>>{{"I:" + row + "7"}});
}

// loadFrom reads any descriptor; a pipe fed one byte at a time hands the
// reader lines in many small pieces, and the result must not depend on it.
// On two threads the relations are read in blocks, here of a few bytes, from
// a pipe whose size nobody knows ahead.
TEST(LoaderTest, DescriptorDeliveringSmallPieces) {
  const std::string input = "a<-b\r\nc\r<-d\n\r\nq(x,y)\r\n'1',2\r\n1\0z\n\0\n\nr(z)\n\r\r\n3"s;
  Loaded fromFile = loadText(input);
  Workers two(2);
  two.splitEverything(true);

  for (Workers* workers : {&Workers::serial(), &two}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
      for (char ch : input) {
        if (::write(fds[1], &ch, 1) != 1) break;
      }
      ::close(fds[1]);
    });
    Catalogue catalogue;
    RuleList rules;
    loadFrom(fds[0], catalogue, rules, *workers, 5);
    writer.join();
    ::close(fds[0]);

    EXPECT_EQ(rules, (RuleList{"a<-b", "c\r<-d"})) << workers->threads() << " threads";
    std::vector<RelationText> expected = {{"q", {"x", "y"}, {{"S:1", "I:2"}, {"I:1"}}},
                                          {"r", {"z"}, {{"I:\r"}, {"I:3"}}}};
    EXPECT_EQ(describe(catalogue), expected) << workers->threads() << " threads";
    EXPECT_EQ(fromFile.rules, rules);
    EXPECT_EQ(describe(fromFile.catalogue), expected);
  }
}

// Rows of one length are stored without row ends until a row of another
// length comes; blocks and chunks split a relation anywhere, so that row may
// fall in any block, in any chunk, first or last in its run. Every split must
// give the relations the line-by-line reading gives.
TEST(LoaderTest, RowLengthsChangingAcrossBlocksAndChunks) {
  std::string input = "h<-b\n\nb(x,y)\n";
  for (int r = 0; r < 40; ++r) input += std::to_string(r) + "," + std::to_string(r) + "\n";
  input += "odd\n";  // one cell after forty rows of two
  for (int r = 0; r < 10; ++r) input += "a,b\n";
  input += "\nc(x)\n1,2,3\n4,5,6\n\nd()\n\n\ne(x)\n1\n\n2,3\n";
  const Loaded expected = loadText(input);
  ASSERT_EQ(expected.catalogue.size(), 5u);

  Workers two(2);
  two.splitEverything(true);
  for (std::size_t blockBytes : {3, 7, 16, 61, 4096}) {
    for (Workers* workers : {&Workers::serial(), &two}) {
      EXPECT_EQ(describe(loadFromFile(input, *workers, blockBytes).catalogue),
                describe(expected.catalogue))
          << blockBytes << "-byte blocks, " << workers->threads() << " threads";
    }
  }
}

// Past what the line reader holds when the relations begin, the threads read
// a file's blocks side by side, each a piece of it; the pieces must join up
// wherever the block and piece boundaries fall against lines and relations.
TEST(LoaderTest, LargeFileReadSideBySide) {
  std::string input = "h(x)<-b(x,y)\n\nb(x,y)\n";
  for (int r = 0; r < 30000; ++r) {
    input += std::to_string(r * 7919 % 100003) + "," + std::to_string(r);
    input += r % 1000 == 999 ? ",extra\n" : "\n";
    if (r % 9000 == 8999) input += "\nc" + std::to_string(r) + "(z)\n";
  }
  ASSERT_GT(input.size(), 3 * kBuffer);
  const Loaded expected = loadText(input);
  ASSERT_EQ(expected.catalogue.size(), 4u);

  Workers two(2);
  Workers splitting(2);
  splitting.splitEverything(true);
  for (std::size_t blockBytes : {std::size_t{4096}, kBuffer + 3, std::size_t{1} << 22}) {
    for (Workers* workers : {&two, &splitting}) {
      SCOPED_TRACE(std::to_string(blockBytes) + "-byte blocks" +
                   (workers == &splitting ? ", split everywhere" : ""));
      off_t offset = 0;
      const Loaded loaded = loadFromFile(input, *workers, blockBytes, &offset);
      EXPECT_EQ(offset, static_cast<off_t>(input.size()))
          << "the descriptor's offset is left past what was read";
      EXPECT_EQ(describe(loaded.catalogue), describe(expected.catalogue));
    }
  }
}

// A block of relations of a line or two is loaded in parts much smaller than
// the block, cut at line feeds; a line longer than a part, an empty relation
// and an unterminated last line must come out as the line-by-line reading
// gives them, wherever the parts fall.
TEST(LoaderTest, BlockOfSmallRelationsLoadedInParts) {
  std::string input = "h(x)<-r7(x,y)\n\n";
  for (int i = 0; i < 150000; ++i) {
    const std::string n = std::to_string(i);
    input += 'r';
    input += n;
    input += "(x,y)\n";
    input += n;
    input += ",'a'\n";
    if (i == 91000) input += std::string(600000, 'w') + "\n";
    input += i % 5000 == 17 ? "\n\ne()\n\n" : "\n";
  }
  input += "last(z)\n9";
  const Loaded expected = loadText(input);
  ASSERT_EQ(expected.catalogue.size(), 150031u);

  Workers two(2);
  const Loaded loaded = loadFromFile(input, two, std::size_t{1} << 20);
  EXPECT_EQ(describe(loaded.catalogue), describe(expected.catalogue));
}

// The mappings the process holds (lines of /proc/self/maps).
std::size_t mappingCount() {
  std::ifstream maps("/proc/self/maps");
  std::size_t n = 0;
  for (std::string line; std::getline(maps, line);) ++n;
  return n;
}

// Small relations get their rows' room from the heap, not a mapping each:
// the system grants a process some tens of thousands of mappings, and an
// input of more relations than that ran out of them.
TEST(LoaderTest, ManySmallRelationsLoadWithoutAMappingEach) {
  constexpr int kRelations = 70000;
  std::string input = "r0(x)<-r1(x)\n\n";
  for (int i = 0; i < kRelations; ++i) {
    input += 'r';
    input += std::to_string(i);
    input += "(x,y)\n1,2\n3,'c'\n\n";
  }
  Workers two(2);
  for (Workers* workers : {&Workers::serial(), &two}) {
    SCOPED_TRACE(std::to_string(workers->threads()) + " threads");
    const std::size_t before = mappingCount();
    const Loaded loaded = loadFromFile(input, *workers, std::size_t{1} << 20);
    EXPECT_LT(mappingCount(), before + 1000);
    ASSERT_EQ(loaded.catalogue.size(), static_cast<std::size_t>(kRelations));
    const Table* last = loaded.catalogue.find("r69999");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->rowCount(), 2u);
  }
}

// The loader counts a line's cells by the bits of its commas' mask.
TEST(LoaderTest, BitCountAgreesWithTheStandardCount) {
  for (std::uint64_t x : {std::uint64_t{0}, ~std::uint64_t{0}, std::uint64_t{1} << 63,
                          std::uint64_t{0x8000000000000001}, std::uint64_t{0x0123456789ABCDEF},
                          std::uint64_t{0xF0F0F0F0F0F0F0F0}, std::uint64_t{0x5555555555555555}})
    EXPECT_EQ(bitCountInSteps(x), static_cast<std::size_t>(std::popcount(x))) << std::hex << x;
}

}  // namespace
}  // namespace relrule

namespace relrule {
namespace {

// What a data-line hook saw, one line each: kind, line number, text,
// relation index and row index.
std::vector<std::string> seenLines(const std::string& input, Workers& workers, Loaded& loaded) {
  TempFile file(input);
  std::vector<std::string> seen;
  feltoltes(loaded.catalogue, loaded.rules, file.path().c_str(), workers, nullptr,
            [&](const DataLine& line) {
              seen.push_back(std::string(line.kind == DataLine::Kind::kHeader ? "H" : "R") +
                             std::to_string(line.number) + " " + std::string(line.text) + " @" +
                             std::to_string(line.relation) + "." + std::to_string(line.row));
            });
  return seen;
}

TEST(LoaderTest, DataLineHookSeesEveryHeaderAndRowWithItsLine) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> seen;
  };
  const std::vector<Case> cases = {
      {"rules, then two blocks",
       "r(X)<-q(X)\ns(X)<-q(X)\n\nq(a)\n1\n'x'\n\nt(b,c)\n2,3\n",
       {"H4 q(a) @0.0", "R5 1 @0.0", "R6 'x' @0.1", "H8 t(b,c) @1.0", "R9 2,3 @1.0"}},
      {"no rules", "\nq(a)\n1\n", {"H2 q(a) @0.0", "R3 1 @0.0"}},
      {"runs of empty lines count as lines",
       "\n\n\nq(a)\n\n\n\ns(b)\n7",
       {"H4 q(a) @0.0", "H8 s(b) @1.0", "R9 7 @1.0"}},
      {"CR LF line ends and a blank-only line",
       "r\r\n\r\nq(a)\r\n \r\n",
       {"H3 q(a) @0.0", "R4   @0.0"}},
      {"a header that ends the file is no relation",
       "r\n\nq(a)\n1\n\ns(b)",
       {"H3 q(a) @0.0", "R4 1 @0.0"}},
      {"a NUL byte ends a line's text", "\nq(a)\n1\0zz\n"s, {"H2 q(a) @0.0", "R3 1 @0.0"}},
  };
  Workers two(2);
  two.splitEverything(true);
  for (const Case& c : cases) {
    for (Workers* workers : {&Workers::serial(), &two}) {
      Loaded hooked;
      EXPECT_EQ(seenLines(c.input, *workers, hooked), c.seen) << c.name;
      // The hook changes nothing about what is loaded.
      Loaded plain = loadText(c.input);
      EXPECT_EQ(describe(hooked.catalogue), describe(plain.catalogue)) << c.name;
      EXPECT_EQ(hooked.rules, plain.rules) << c.name;
    }
  }
}

}  // namespace
}  // namespace relrule
