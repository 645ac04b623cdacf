// The checks of --check over data files: each pitfall of a CSV or TSV file
// with the file, line and column of its diagnostic, and ordinary, correct
// files that give none.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/modes.h"

namespace relrule {
namespace {

namespace fs = std::filesystem;

// A directory of its own under the test's temporary directory, removed at
// the end.
class Scratch {
 public:
  Scratch() {
    std::string templ = ::testing::TempDir() + "relrule-data-checks-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = templ;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string path = (path_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

 private:
  fs::path path_;
};

struct Found {
  std::string file, name;
  std::size_t line, column;
  friend bool operator==(const Found&, const Found&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << f.file << ":" << f.line << ":" << f.column << " [" << f.name << "]";
  }
};

struct DataFile {
  std::string relation;  // given as NAME=PATH when not empty
  std::string name, bytes;
};

struct Case {
  std::string rules;
  std::vector<DataFile> files;
  std::vector<Found> expected;
};

// The diagnostics about data files, each naming its file without the
// directory.
std::vector<Found> checkedFiles(const Case& c) {
  Scratch dir;
  Options options;
  options.paths = {dir.write("in.txt", c.rules)};
  for (const DataFile& f : c.files) {
    const std::string path = dir.write(f.name, f.bytes);
    options.data.push_back(f.relation.empty() ? path : f.relation + "=" + path);
  }
  RuleList rules;
  std::vector<Found> out;
  for (const Diagnostic& d : checkInput(options, rules)) {
    if (d.file.empty()) continue;
    EXPECT_TRUE(d.fixes.empty()) << d.name << ": a data file is never rewritten";
    out.push_back(Found{fs::path(d.file).filename().string(), d.name, d.line, d.span.begin + 1});
  }
  return out;
}

TEST(DataFileChecksTest, EachPitfallNamesTheFileLineAndColumn) {
  const std::string readsP = "c(X)<-p(X,Y)\n";
  const Case cases[] = {
      // A name an earlier relation already bears: the input file's, or an
      // earlier data file's.
      {"c(X)<-flight(X,T)\n\nflight(F,T)\n1,2\n",
       {{"", "flight.csv", "F,T\n3,4\n"}},
       {{"flight.csv", "duplicate-relation", 1, 1}}},
      {readsP,
       {{"", "p.csv", "a,b\n1,2\n"}, {"p", "q.tsv", "a\tb\n3\t4\n"}},
       {{"q.tsv", "duplicate-relation", 1, 1}}},
      // The byte order mark's three bytes stand before the header.
      {readsP,
       {{"", "p.csv", "a,b\n1,2\n"},
        {"p", "q.csv",
         "\xEF\xBB\xBF"
         "a,b\n3,4\n"}},
       {{"q.csv", "duplicate-relation", 1, 4}}},
      {"c(X)<-flight(X,T)\n",
       {{"", "flight.csv", "F,T\n1,2\n"}, {"", "flights.csv", "F,T\n3,4\n"}},
       {{"flights.csv", "near-name-relation", 1, 1}}},
      // Blanks next to a comma in an unquoted field, also on the second line
      // of a record whose quoted field holds a line feed.
      {readsP, {{"", "p.csv", "a,b\n1, 2\n"}}, {{"p.csv", "blank-in-value", 2, 3}}},
      {readsP, {{"", "p.csv", "a,b\n1 ,2\n"}}, {{"p.csv", "blank-in-value", 2, 1}}},
      {readsP, {{"", "p.csv", "a,b\r\n1, \"New York\"\r\n"}}, {{"p.csv", "blank-in-value", 2, 3}}},
      {readsP, {{"", "p.csv", "a,b\n\"x\ny\", z\n"}}, {{"p.csv", "blank-in-value", 3, 4}}},
      {readsP, {{"", "p.csv", "a, b\n1,2\n"}}, {{"p.csv", "blank-in-header", 1, 3}}},
      // More fields than the header has columns: at the first one beyond.
      {readsP, {{"", "p.csv", "a,b\nx,New York, NY\n"}}, {{"p.csv", "extra-fields", 2, 12}}},
      {readsP, {{"", "p.csv", "a,b\n\"x\ny\",\"z\",w\n"}}, {{"p.csv", "extra-fields", 3, 8}}},
      {readsP, {{"", "p.tsv", "a\tb\n1\t2\t3\n"}}, {{"p.tsv", "extra-fields", 2, 5}}},
      {readsP, {{"", "p.csv", "a,b\n1,2\n  \n3,4\n"}}, {{"p.csv", "blank-line", 3, 1}}},
      {readsP, {{"", "p.tsv", "a\tb\n1\t2\n \n"}}, {{"p.tsv", "blank-line", 3, 1}}},
      // Several in one file, in line order.
      {readsP,
       {{"", "p.csv", "a,b\n1,2,3\n4, 5\n"}},
       {{"p.csv", "extra-fields", 2, 5}, {"p.csv", "blank-in-value", 3, 3}}},
  };
  for (const Case& c : cases) {
    std::string files;
    for (const DataFile& f : c.files) files += f.name + ": " + f.bytes + "\n";
    EXPECT_EQ(checkedFiles(c), c.expected) << c.rules << files;
  }
}

// Ordinary, correct files: quoted commas, blanks and line ends, blanks at a
// record's ends (which may be meant), blanks beside a tab, fewer fields
// than columns, empty lines, CR LF, relations that rules read or write, and
// one no rule reads whose name is near none that one reads.
TEST(DataFileChecksTest, CorrectFilesGiveNone) {
  const std::string rules = "c(X)<-p(X,Y)\nflight(X,Y)<-leg(X,Y)\n";
  const std::vector<DataFile> clean = {
      {"", "p.csv", "a,b\n\"x, y\",2\n\" q\",\"r \"\n\"multi\nline\",\"New York, NY\"\n"},
      {"", "p.csv", "a,b\n 1,2 \n\n3,4\r\n5\n,\n"},
      {"", "p.tsv", "a\tb\nNew York\t x \n1\t\n"},
      {"", "flight.csv", "F,T\n1,2\n"},
      {"", "leg.csv", "F,T\n1,2\n"},
      {"", "inventory.csv", "item,count\nbolt,12\n"},
  };
  for (const DataFile& f : clean)
    EXPECT_EQ(checkedFiles(Case{rules, {f}, {}}), std::vector<Found>{})
        << f.name << ": " << f.bytes;
}

}  // namespace
}  // namespace relrule
