// Relations out as files: the file names relation names become, the CSV and
// TSV texts, and the round trip of random relations through a written file
// and the data file reader.
#include "driver/output_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "driver/data_reader.h"
#include "driver/test_files.h"

namespace relrule {
namespace {

using namespace std::string_literals;

TEST(OutputFilesTest, NamesBecomeFileNamesThatStayInTheDirectory) {
  struct Case {
    std::string name, file;
  };
  const std::vector<Case> cases = {
      {"emp", "emp"},
      {"", "%"},
      {"a/b", "a%2Fb"},
      {"../x", "%2E.%2Fx"},
      {".", "%2E"},
      {"..", "%2E."},
      {"a.b.", "a.b."},
      {"100%", "100%25"},
      {"%2F", "%252F"},
      {"nul\0x"s, "nul%00x"},
      {"sp ace,~2", "sp ace,~2"},
      {"\xff\xfe", "\xff\xfe"},
  };
  for (const Case& c : cases) EXPECT_EQ(encodedFileName(c.name), c.file) << c.name;
}

std::string render(const Table& table, DataFormat format, Workers& workers = Workers::serial()) {
  OutputBuffer out;
  writeRelationData(out, table, format, workers);
  out.flush();
  return out.contents();
}

Table relation(const std::vector<std::string>& columns,
               const std::vector<std::vector<std::string>>& rows) {
  Table t("r");
  for (const std::string& c : columns) t.addColumn(c, "S");
  for (const auto& row : rows) {
    for (const std::string& v : row) t.appendCell(kUnquoted, v);
    t.endRow();
  }
  return t;
}

TEST(OutputFilesTest, CsvQuotesOnlyWhatNeedsQuotesAndTsvEscapes) {
  const Table t = relation({"a", "b,c"}, {{"1", "x y"},
                                          {"say \"hi\"", ""},
                                          {"l\nf", "c\rr"},
                                          {""},
                                          {"t\tb", "back\\slash"},
                                          {"1", "2", "3"}});
  EXPECT_EQ(render(t, DataFormat::kCsv),
            "a,\"b,c\"\n1,x y\n\"say \"\"hi\"\"\",\n\"l\nf\",\"c\rr\"\n\"\"\nt\tb,back\\slash\n"
            "1,2,3\n");
  EXPECT_EQ(render(t, DataFormat::kTsv),
            "a\tb,c\n1\tx y\nsay \"hi\"\t\nl\\nf\tc\\rr\n\nt\\tb\tback\\\\slash\n1\t2\t3\n");
  EXPECT_EQ(render(relation({"\xEF\xBB\xBFz"}, {}), DataFormat::kCsv), "\"\xEF\xBB\xBFz\"\n");
}

// Random values from bytes that each format must carry: separators, quotes,
// line ends, tabs, backslashes, blanks, bytes that are not UTF-8, NUL.
std::string randomValue(std::mt19937& random) {
  static const std::string kBytes = "a,\"\r\n\t\\ \xff\xc3\x00z1'"s;
  std::string v;
  const std::size_t length = random() % 7;
  for (std::size_t i = 0; i < length; ++i) v += kBytes[random() % kBytes.size()];
  return v;
}

Table randomRelation(std::mt19937& random, DataFormat format) {
  std::vector<std::string> columns(1 + random() % 4);
  for (std::string& c : columns) c = randomValue(random);
  std::vector<std::vector<std::string>> rows(random() % 40);
  for (auto& row : rows) {
    row.resize(1 + random() % 5);
    for (std::string& v : row) v = randomValue(random);
    // A lone empty TSV field is an empty line, which is no record: the one
    // row that format cannot carry.
    if (format == DataFormat::kTsv && row.size() == 1 && row[0].empty()) row[0] = "x";
  }
  if (format == DataFormat::kTsv && columns.size() == 1 && columns[0].empty()) columns[0] = "x";
  return relation(columns, rows);
}

// Names and values only: a value's type code tells how the file wrote it.
testfiles::RelationText values(const Table& table) {
  testfiles::RelationText r = testfiles::describe(table);
  for (auto& row : r.rows)
    for (std::string& cell : row) cell = cell.substr(2);
  return r;
}

TEST(OutputFilesTest, RandomRelationsReadBackAsWritten) {
  std::mt19937 random(18);
  for (DataFormat format : {DataFormat::kCsv, DataFormat::kTsv}) {
    for (int trial = 0; trial < 300; ++trial) {
      const Table table = randomRelation(random, format);
      const std::string text = render(table, format);
      testfiles::TempFile file(text);
      for (unsigned threads : {1u, 2u, 7u}) {
        Workers workers(threads);
        workers.splitEverything(true);
        const int fd = ::open(file.path().c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        Catalogue back;
        loadDataFrom(fd, DataSource{"r", "r.csv", format}, back, workers, 1 + random() % 64);
        ::close(fd);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(values(*back.begin()), values(table))
            << (format == DataFormat::kCsv ? "CSV" : "TSV") << ", " << threads << " threads:\n"
            << text;
      }
    }
  }
}

// A relation of many chunks is rendered in rounds on the workers: the
// bytes are those of one thread, at every thread count.
TEST(OutputFilesTest, EveryThreadCountWritesTheSameBytes) {
  std::mt19937 random(7);
  std::vector<std::vector<std::string>> rows(70000);
  for (auto& row : rows) {
    row.resize(1 + random() % 3);
    for (std::string& v : row) v = randomValue(random);
  }
  const Table table = relation({"a", "b"}, rows);
  for (DataFormat format : {DataFormat::kCsv, DataFormat::kTsv}) {
    const std::string one = render(table, format);
    for (unsigned threads : {2u, 7u}) {
      Workers workers(threads);
      EXPECT_EQ(render(table, format, workers), one) << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace relrule
