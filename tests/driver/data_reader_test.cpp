// The data file reader: CSV and TSV files as relations (quoting, escapes,
// line ends, byte order mark, ragged rows, any bytes), the exact error texts
// and locations of malformed files, where rows came from, and the same rows
// from every way of cutting a file into blocks and chunks on 1, 2 and 7
// threads.
#include "driver/data_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/io_error.h"
#include "driver/test_files.h"

namespace relrule {
namespace {

using testfiles::describe;
using testfiles::RelationText;
using testfiles::TempFile;
using namespace std::string_literals;

// The bytes as a data file of the format, loaded on the workers in blocks
// of blockBytes.
RelationText loadBytes(const std::string& bytes, DataFormat format, Workers& workers,
                       std::size_t blockBytes = std::size_t{4} << 20,
                       LoadOrigins* origins = nullptr, const DataRecordHook& onRecord = {}) {
  TempFile file(bytes);
  const int fd = ::open(file.path().c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + file.path());
  Catalogue catalogue;
  try {
    loadDataFrom(fd, DataSource{"r", "p.csv", format}, catalogue, workers, blockBytes, origins,
                 onRecord);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  EXPECT_EQ(catalogue.size(), 1u);
  return describe(*catalogue.begin());
}

// The error a malformed file gives, or "" when it loads.
std::string errorOf(const std::string& bytes, DataFormat format, Workers& workers,
                    std::size_t blockBytes) {
  try {
    loadBytes(bytes, format, workers, blockBytes);
  } catch (const DataError& e) {
    return e.what();
  }
  return "";
}

struct Case {
  std::string what, bytes;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;  // type code ":" value
};

// Every case on one thread with one large block, then on two and seven
// threads that split every loop, in blocks of a few bytes up to a few
// hundred, so that block and chunk cuts fall on every byte.
void expectLoads(const std::vector<Case>& cases, DataFormat format) {
  for (const Case& c : cases) {
    const RelationText expected{"r", c.columns, c.rows};
    EXPECT_EQ(loadBytes(c.bytes, format, Workers::serial()), expected) << c.what;
    for (unsigned threads : {2u, 7u}) {
      Workers workers(threads);
      workers.splitEverything(true);
      for (std::size_t block : {1, 3, 7, 64, 4096})
        EXPECT_EQ(loadBytes(c.bytes, format, workers, block), expected)
            << c.what << ", " << threads << " threads, " << block << "-byte blocks";
    }
  }
}

TEST(DataReaderTest, CsvFilesGiveTheirRelations) {
  const std::vector<Case> cases = {
      {"plain", "a,b\n1,x\n2,y\n", {"a", "b"}, {{"I:1", "I:x"}, {"I:2", "I:y"}}},
      {"quoted fields are S, their commas kept",
       "a,b\n\"x,y\",\"\"\n",
       {"a", "b"},
       {{"S:x,y", "S:"}}},
      {"doubled quotes", "a\n\"say \"\"hi\"\"\"\n\"\"\"\"\n", {"a"}, {{"S:say \"hi\""}, {"S:\""}}},
      {"CR LF outside quotes ends the record", "a,b\r\n1,2\r\n", {"a", "b"}, {{"I:1", "I:2"}}},
      {"CR LF and LF inside quotes are kept", "a\n\"1\r\n2\n3\"\n", {"a"}, {{"S:1\r\n2\n3"}}},
      {"a lone CR is a byte", "a,b\nx\ry,z\r\n", {"a", "b"}, {{"I:x\ry", "I:z"}}},
      {"byte order mark dropped",
       "\xEF\xBB\xBF"
       "a,b\n1,2\n",
       {"a", "b"},
       {{"I:1", "I:2"}}},
      {"empty fields",
       "a,b,c\n,,\n1,,\n",
       {"a", "b", "c"},
       {{"I:", "I:", "I:"}, {"I:1", "I:", "I:"}}},
      {"last record without a line end", "a\n1\n2", {"a"}, {{"I:1"}, {"I:2"}}},
      {"last quoted field without a line end", "a\n\"x\"", {"a"}, {{"S:x"}}},
      {"last record keeps a CR without LF", "a\n1\r", {"a"}, {{"I:1\r"}}},
      {"ragged rows kept as they are",
       "a,b\n1\n1,2,3\n",
       {"a", "b"},
       {{"I:1"}, {"I:1", "I:2", "I:3"}}},
      {"empty lines are no records", "\n\na\n\n1\n\r\n\n2\n\n", {"a"}, {{"I:1"}, {"I:2"}}},
      {"a quoted empty field is a record", "a\n\"\"\n", {"a"}, {{"S:"}}},
      {"a quote inside an unquoted field is a byte",
       "a,b\nx\"y,z\"\n",
       {"a", "b"},
       {{"I:x\"y", "I:z\""}}},
      {"bytes that are not UTF-8 and NUL pass",
       "a\n\xff\xfe\x00z\n"s,
       {"a"},
       {{"I:\xff\xfe\x00z"s}}},
      {"quoted header names", "\"a,b\",\"c\"\"\"\n1,2\n", {"a,b", "c\""}, {{"I:1", "I:2"}}},
      {"header only", "a,b\n", {"a", "b"}, {}},
      {"header without a line end", "a,b", {"a", "b"}, {}},
      {"a comma at the end is one more empty field", "a,b\n1,\n", {"a", "b"}, {{"I:1", "I:"}}},
      {"tabs are bytes in CSV", "a\n1\t2\n", {"a"}, {{"I:1\t2"}}},
  };
  expectLoads(cases, DataFormat::kCsv);
}

TEST(DataReaderTest, TsvFilesGiveTheirRelations) {
  const std::vector<Case> cases = {
      {"plain", "a\tb\n1\tx,y\n", {"a", "b"}, {{"I:1", "I:x,y"}}},
      {"escapes", "a\tb\nx\\ty\\nz\\r\\\\\t\\q\\\n", {"a", "b"}, {{"I:x\ty\nz\r\\", "I:\\q\\"}}},
      {"quotes are bytes", "a\n\"x\"\n", {"a"}, {{"I:\"x\""}}},
      {"CR LF", "a\tb\r\n1\t2\r\n", {"a", "b"}, {{"I:1", "I:2"}}},
      {"empty fields and ragged rows",
       "a\tb\n\t\n1\t2\t3\n",
       {"a", "b"},
       {{"I:", "I:"}, {"I:1", "I:2", "I:3"}}},
      {"empty lines are no records", "a\n\n1\n\n", {"a"}, {{"I:1"}}},
      {"byte order mark dropped",
       "\xEF\xBB\xBF"
       "a\n1",
       {"a"},
       {{"I:1"}}},
  };
  expectLoads(cases, DataFormat::kTsv);
}

TEST(DataReaderTest, MalformedFilesNameTheFault) {
  struct Bad {
    std::string bytes, error;
  };
  const std::vector<Bad> cases = {
      {"", "p.csv:1:1: error: no header record (the first record names the columns)"},
      {"\n\r\n\n", "p.csv:1:1: error: no header record (the first record names the columns)"},
      {"\xEF\xBB\xBF", "p.csv:1:1: error: no header record (the first record names the columns)"},
      {"a,b\n1,\"x\n2,3\n", "p.csv:2:3: error: quoted field opened here is never closed"},
      {"\"a\n", "p.csv:1:1: error: quoted field opened here is never closed"},
      {"a\n1\n\"x\"\"\n", "p.csv:3:1: error: quoted field opened here is never closed"},
      {"a,b\n\"x\"y,2\n",
       "p.csv:2:4: error: expected ',' or a line end after the closing quote, not 'y'"},
      {"a,b\n\"x\" ,2\n",
       "p.csv:2:4: error: expected ',' or a line end after the closing quote, not ' '"},
      {"a\n\"x\"\rz\n",
       "p.csv:2:4: error: expected ',' or a line end after the closing quote, not byte \\x0d"},
      {"a\n\"x\"\r",
       "p.csv:2:4: error: expected ',' or a line end after the closing quote, not byte \\x0d"},
      {"\"a\"b\n", "p.csv:1:4: error: expected ',' or a line end after the closing quote, not 'b'"},
      {"a\n1\n2\n\"multi\nline\"x\n",
       "p.csv:5:6: error: expected ',' or a line end after the closing quote, not 'x'"},
  };
  for (const Bad& c : cases) {
    EXPECT_EQ(errorOf(c.bytes, DataFormat::kCsv, Workers::serial(), 1 << 20), c.error) << c.bytes;
    Workers seven(7);
    seven.splitEverything(true);
    for (std::size_t block : {1, 5, 64})
      EXPECT_EQ(errorOf(c.bytes, DataFormat::kCsv, seven, block), c.error)
          << c.bytes << ", " << block << "-byte blocks";
  }
}

TEST(DataReaderTest, UnreadableFileNamesThePathAndTheReason) {
  Catalogue catalogue;
  try {
    loadDataFile(DataSource{"p", "no/such/p.csv", DataFormat::kCsv}, catalogue);
    FAIL() << "no error";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "cannot open data file 'no/such/p.csv': No such file or directory");
  }
  EXPECT_EQ(catalogue.size(), 0u);
}

TEST(DataReaderTest, OriginsNameTheLineEachRecordStartsOn) {
  const std::string bytes = "\n\"a\nb\"\n1\n\n\"2\n\n\"\r\n3\n\"x\",\"y\r\nz\"\n4";
  for (unsigned threads : {1u, 7u}) {
    Workers workers(threads);
    workers.splitEverything(true);
    for (std::size_t block : {2, 4096}) {
      LoadOrigins origins;
      loadBytes(bytes, DataFormat::kCsv, workers, block, &origins);
      ASSERT_EQ(origins.size(), 1u);
      EXPECT_EQ(origins[0].file, "p.csv");
      EXPECT_EQ(origins[0].headerLine, 2u);
      EXPECT_EQ(origins[0].rowLines, (std::vector<std::size_t>{4, 6, 9, 10, 12}))
          << threads << " threads, " << block << "-byte blocks";
    }
  }
}

// The record hook: each record with its fields, where each starts (a quoted
// one at its quote, one after a quoted line feed on its own line) and that
// line's text, whatever the blocks and threads, and the same relation as a
// load without it.
TEST(DataReaderTest, RecordHookSeesEachFieldWhereItStarts) {
  const std::string bytes = "\xEF\xBB\xBFk,v\n\"a\nb\", c\r\n\n1,\"x\"\"y\"\n2";
  const std::vector<std::string> expected = {
      "H 1:4 k <\xEF\xBB\xBFk,v> | 1:6 v <\xEF\xBB\xBFk,v>",
      "R 2:1 q'a\nb' <\"a> | 3:4  c <b\", c>",
      "R 5:1 1 <1,\"x\"\"y\"> | 5:3 q'x\"\"y' <1,\"x\"\"y\">",
      "R 6:1 2 <2>",
  };
  const RelationText plain = loadBytes(bytes, DataFormat::kCsv, Workers::serial());
  for (unsigned threads : {1u, 7u}) {
    Workers workers(threads);
    workers.splitEverything(true);
    for (std::size_t block : {2, 5, 4096}) {
      std::vector<std::string> seen;
      const RelationText hooked = loadBytes(
          bytes, DataFormat::kCsv, workers, block, nullptr, [&](const DataRecord& record) {
            EXPECT_EQ(record.file, "p.csv");
            EXPECT_EQ(record.separator, ',');
            std::string text = record.kind == DataLine::Kind::kHeader ? "H" : "R";
            for (std::size_t k = 0; k < record.fields.size(); ++k) {
              const DataField& f = record.fields[k];
              text += (k == 0 ? " " : " | ") + std::to_string(f.line) + ":" +
                      std::to_string(f.column) + " " +
                      (f.quoted ? "q'" + std::string(f.bytes) + "'" : std::string(f.bytes)) + " <" +
                      std::string(f.lineText) + ">";
            }
            seen.push_back(text);
          });
      EXPECT_EQ(seen, expected) << threads << " threads, " << block << "-byte blocks";
      EXPECT_EQ(hooked, plain);
    }
  }
}

// Quoted fields full of line feeds, commas and quotes: every chunk cut
// guesses a record start after a line feed, and most guesses fall inside a
// quoted field; chunks with a quote inside an unquoted field are parsed
// field by field, the others by their quote parity. Each thread count and
// block size must give the rows of the single-threaded reading.
TEST(DataReaderTest, ChunkCutsThroughQuotedLineEndsGiveTheSameRows) {
  std::mt19937 random(40);
  const std::string alphabet = "ab,\n\"\r1 ";
  std::string bytes = "k,v\n";
  for (int row = 0; row < 3000; ++row) {
    for (int field = 0; field < 2; ++field) {
      if (field != 0) bytes += ',';
      std::string value;
      const int length = static_cast<int>(random() % 12);
      for (int i = 0; i < length; ++i) value += alphabet[random() % alphabet.size()];
      if (random() % 4 == 0 && value.find_first_of(",\n\"\r") == std::string::npos) {
        // Now and then a quote inside an unquoted field, an ordinary byte
        // that the chunk's quote parity cannot place.
        if (!value.empty() && random() % 50 == 0)
          value = value.substr(0, 1) + "\"" + value.substr(1);
        bytes += value;
        continue;
      }
      bytes += '"';
      for (char c : value) bytes += c == '"' ? "\"\""s : std::string(1, c);
      bytes += '"';
    }
    bytes += random() % 3 == 0 ? "\r\n" : "\n";
  }
  const RelationText expected = loadBytes(bytes, DataFormat::kCsv, Workers::serial());
  ASSERT_EQ(expected.rows.size(), 3000u);
  for (unsigned threads : {1u, 2u, 7u}) {
    Workers workers(threads);
    workers.splitEverything(true);
    for (std::size_t block : {100, 1000, 1 << 16})
      EXPECT_EQ(loadBytes(bytes, DataFormat::kCsv, workers, block), expected)
          << threads << " threads, " << block << "-byte blocks";
  }
}

}  // namespace
}  // namespace relrule
