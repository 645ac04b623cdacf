// Random input files run through the program's library path (load, rule
// phase, result writer into memory) and through the plain reference
// evaluator; both must give the same result bytes and the same warnings.
//
// RELRULE_PROPERTY_ITERS sets the number of inputs (default 2000) and
// RELRULE_PROPERTY_SEED the first seed (default 1); input i uses the seed
// base + i, so a reported seed reproduces with ITERS=1 and SEED=that seed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "driver/loader.h"
#include "driver/modes.h"
#include "driver/result_writer.h"
#include "eval/rule_phase.h"
#include "reference/reference.h"
#include "store/catalogue.h"
#include "store/output_buffer.h"

namespace relrule {
namespace {

using namespace std::string_view_literals;

// ---------------------------------------------------------------------------
// The program under test, writing into memory

// One unlinked temporary file, rewritten for each input.
class InputFile {
 public:
  InputFile() {
    char path[] = "/tmp/relrule-property-XXXXXX";
    fd_ = ::mkstemp(path);
    if (fd_ >= 0) ::unlink(path);
  }
  ~InputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Replaces the content and rewinds, so the next read starts at byte 0.
  int rewrite(const std::string& content) {
    if (::ftruncate(fd_, 0) != 0) return -1;
    std::size_t done = 0;
    while (done < content.size()) {
      ssize_t n =
          ::pwrite(fd_, content.data() + done, content.size() - done, static_cast<off_t>(done));
      if (n <= 0) return -1;
      done += static_cast<std::size_t>(n);
    }
    if (::lseek(fd_, 0, SEEK_SET) != 0) return -1;
    return fd_;
  }

 private:
  int fd_ = -1;
};

// The warnings without their "help:" lines, which the reference leaves out.
std::string withoutHelpLines(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(start, 6, "help: ") != 0) out.append(text, start, end - start);
    start = end;
  }
  return out;
}

reference::RunOutput runProgram(InputFile& file, const std::string& input) {
  int fd = file.rewrite(input);
  if (fd < 0) {
    ADD_FAILURE() << "cannot write the temporary input file";
    return {};
  }
  Catalogue catalogue;
  RuleList rules;
  loadFrom(fd, catalogue, rules);
  std::ostringstream warnings;
  evaluateProgram(catalogue, rules, RuleReporting{"input.txt", warnings});
  OutputBuffer out;
  writeResult(out, rules, catalogue);
  return reference::RunOutput{out.contents(), withoutHelpLines(warnings.str())};
}

// ---------------------------------------------------------------------------
// Random input files

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::string file();

 private:
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return below(100) < percent; }
  template <typename T>
  const T& pick(const std::vector<T>& from) {
    return from[static_cast<std::size_t>(below(static_cast<int>(from.size())))];
  }

  std::string header(const std::string& name, int columns);
  std::string value();
  std::string rowLine(int columns);
  std::string rule();
  std::string head();
  std::string atom(int& product);
  std::string comparison() { return pick(comparisons_); }

  // Joins texts with a separator: mostly ",", sometimes nothing or ",,".
  std::string separator() {
    int r = below(100);
    if (r < 6) return "";
    if (r < 12) return ",,";
    return ",";
  }

  std::mt19937_64 rng_;
  // Upper bounds of the rows each relation name can hold, so that the joins a
  // rule may form stay small.
  std::map<std::string, int> rows_;
  std::vector<std::string> known_;

  const std::vector<std::string> relationNames_ = {"p", "q", "r", "s"};
  const std::vector<std::string> newNames_ = {"h", "g", "p", "q"};
  const std::vector<std::string> unknownNames_ = {"u", "zz", " p", "p "};
  const std::vector<std::string> columnNames_ = {"A", "B", "C", "X", "Y",
                                                 "N", "a", "",  "W", "ExtremalisClumnName0"};
  const std::vector<std::string> unquoted_ = {
      "1",   "2",   "7",   "01",   "-3",         "+5",           "abc",         "x",   "yes",
      "",    " 5",  "3.9", "0x1A", "2147483648", "-2147483649",  "99999999999", "a b", "4",
      "10x", "\t6", "5 ",  "0",    "-0",         "-99999999999", "4294967297",  "x'y"};
  const std::vector<std::string> quoted_ = {"'x'",  "'abc'", "'yes'",     "''",   "'a b'",
                                            "'5'",  "'-2'",  "'O'Brien'", "'abc", "'",
                                            " 'x'", "'7'",   "'01'"};
  const std::vector<std::string> variables_ = {"X", "Y", "Z", "N", "W", "A", "x", "-3", ""};
  const std::vector<std::string> constants_ = {"'x'", "'abc'", "1", "7", "01", "'", "'a", "'yes'"};
  const std::vector<std::string> comparisons_ = {"N>3",
                                                 "N<7",
                                                 "X=abc",
                                                 "X='abc'",
                                                 "W='yes'",
                                                 "W=7",
                                                 "X<=5",
                                                 "X>=5",
                                                 "Z<5",
                                                 "X=5",
                                                 "X=Y",
                                                 "X=",
                                                 "X",
                                                 "X < 5",
                                                 "Y>0",
                                                 "N>-1",
                                                 "X='a",
                                                 "X'=",
                                                 "W=",
                                                 "W='a b'",
                                                 "N<2147483648",
                                                 "N>2147483646",
                                                 "N<-2147483647",
                                                 "N>99999999998",
                                                 "N<4294967298",
                                                 "Y='x'",
                                                 "A=1",
                                                 "N>01",
                                                 "Y<'7'",
                                                 "X!=5",
                                                 "W=7",
                                                 "Z='q'"};
};

std::string Generator::header(const std::string& name, int columns) {
  std::string list;
  for (int c = 0; c < columns; ++c) {
    if (c > 0) list += ",";
    list += pick(columnNames_);
  }
  int form = below(100);
  if (form < 70) return name + "(" + list + ")";
  if (form < 75) return name + "(" + list + ",)";
  if (form < 80) return name + "(" + list;
  if (form < 84) return name + "(" + list + ")zz";
  if (form < 88) return name + ")x(" + list + ")";
  if (form < 91) return name + "(," + list + ")";
  if (form < 94) return name + "( " + list + ")";
  if (form < 97) return name + ")" + list;
  return name;
}

std::string Generator::value() {
  return chance(40) ? pick(quoted_) : pick(unquoted_);
}

std::string Generator::rowLine(int columns) {
  int arity = columns + pick(std::vector<int>{-2, -1, 0, 0, 0, 0, 1, 2});
  if (arity < 1) arity = 1;
  std::string line;
  for (int k = 0; k < arity; ++k) {
    if (k > 0) line += ",";
    line += value();
  }
  if (chance(5)) line += ",";
  // A line of nothing would end the block; "" alone is written as one empty value.
  if (line.empty()) line = "''";
  return line;
}

std::string Generator::head() {
  std::string name;
  if (!known_.empty() && chance(45))
    name = pick(known_);
  else
    name = pick(newNames_);
  std::string list;
  int columns = below(4);
  for (int c = 0; c < columns; ++c) {
    if (c > 0) list += ",";
    list += pick(variables_);
  }
  int form = below(100);
  if (form < 75) return name + "(" + list + ")";
  if (form < 80) return name + "(" + list + ",)";
  if (form < 84) return name + "(" + list;
  if (form < 88) return name + "()";
  if (form < 92) return name;
  if (form < 96) return name + "(" + list + ",,W)";
  return name + "(" + list + ") ";
}

std::string Generator::atom(int& product) {
  std::string name;
  int r = below(100);
  if (r < 75 && !known_.empty())
    name = pick(known_);
  else if (r < 92)
    name = pick(unknownNames_);
  else
    name = "Parent";
  // Keep the joins small: an atom that could widen the product too far
  // becomes a comparison instead. An uppercase name makes a comparison item,
  // which adds no relation; an unknown one adds a relation without rows.
  if (name != "Parent") {
    int bound = rows_.count(name) ? rows_[name] : 0;
    if (product * (bound == 0 ? 1 : bound) > 64) return comparison();
    product *= bound;
  }

  std::string args;
  int count = below(5);
  for (int k = 0; k < count; ++k) {
    if (k > 0) args += ",";
    args += chance(70) ? pick(variables_) : pick(constants_);
  }
  if (chance(5)) args += ",";
  int form = below(100);
  if (form < 94) return name + "(" + args + ")";
  return name + "(" + args;  // never closed: drops the rest of the body
}

std::string Generator::rule() {
  std::string line = head();
  int arrow = below(100);
  if (arrow < 5) return line;  // no body at all
  line += arrow < 9 ? "<- " : "<-";

  int product = 1;
  int items = 1 + below(5);
  std::vector<std::string> body;
  for (int i = 0; i < items; ++i) {
    int kind = below(100);
    if (kind < 55)
      body.push_back(atom(product));
    else if (kind < 90)
      body.push_back(comparison());
    else
      body.push_back(pick(std::vector<std::string>{"foo", "", " ", "'", "x)"}));
  }
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (i > 0) line += separator();
    line += body[i];
  }
  if (chance(4)) line += ",";

  // The head may receive every row the body can form.
  std::string arrowFree = line.substr(0, line.find("<-"));
  std::string headName = arrowFree.substr(0, arrowFree.find('('));
  rows_[headName] += product;
  if (std::find(known_.begin(), known_.end(), headName) == known_.end()) known_.push_back(headName);
  return line;
}

std::string Generator::file() {
  struct Block {
    std::string name;
    std::vector<std::string> lines;
  };
  std::vector<Block> blocks(static_cast<std::size_t>(1 + below(4)));
  for (Block& b : blocks) {
    b.name = pick(relationNames_);
    int columns = below(5);
    b.lines.push_back(header(b.name, columns));
    int rows = below(5);
    for (int r = 0; r < rows; ++r) {
      if (r > 0 && chance(25))
        b.lines.push_back(b.lines.back());  // a duplicate row
      else
        b.lines.push_back(rowLine(columns));
    }
  }

  // How the blocks are separated decides which relation rows end up in.
  std::vector<bool> joinedToPrevious(blocks.size(), false);
  for (std::size_t i = 1; i < blocks.size(); ++i) joinedToPrevious[i] = chance(5);
  std::string owner;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (!joinedToPrevious[i]) owner = blocks[i].name;
    int lines = static_cast<int>(blocks[i].lines.size());
    rows_[owner] += joinedToPrevious[i] ? lines : lines - 1;
    // A header without "(" is named by the whole line: track that name too.
    std::string header = blocks[i].lines[0];
    std::string headerName = header.substr(0, header.find('('));
    if (!joinedToPrevious[i] && headerName != owner) rows_[headerName] += lines - 1;
    if (std::find(known_.begin(), known_.end(), owner) == known_.end()) known_.push_back(owner);
  }

  // A stray byte can merge two blocks (a lone carriage return in the empty
  // line between them) or split one; then any relation may hold every row.
  const bool strayNul = chance(3), strayCr = chance(3);
  if (strayNul || strayCr) {
    int all = 6;  // a rule line cut short to nothing turns the rules into a block
    for (const Block& b : blocks) all += static_cast<int>(b.lines.size());
    for (auto& [name, bound] : rows_) bound = all;
  }

  std::vector<std::string> lines;
  if (chance(5)) lines.push_back("");  // no rules at all
  int rules = 1 + below(5);
  for (int i = 0; i < rules; ++i) lines.push_back(rule());
  if (!chance(3)) lines.push_back("");
  if (chance(10)) lines.push_back("");
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0 && !joinedToPrevious[i]) {
      lines.push_back("");
      if (chance(10)) lines.push_back("");
    }
    for (const std::string& l : blocks[i].lines) lines.push_back(l);
  }
  if (chance(60)) lines.push_back("");

  // Rare stray bytes: a NUL that ends a line's text, a lone carriage return.
  if (strayNul) {
    std::string& l = lines[static_cast<std::size_t>(below(static_cast<int>(lines.size())))];
    l.insert(static_cast<std::size_t>(below(static_cast<int>(l.size()) + 1)), 1, '\0');
  }
  if (strayCr) {
    std::string& l = lines[static_cast<std::size_t>(below(static_cast<int>(lines.size())))];
    l.insert(static_cast<std::size_t>(below(static_cast<int>(l.size()) + 1)), 1, '\r');
  }

  bool crlf = chance(20);
  bool mixed = chance(5);
  std::string text;
  for (const std::string& l : lines) {
    text += l;
    text += (crlf || (mixed && chance(50))) ? "\r\n" : "\n";
  }
  if (chance(15)) {
    // No line feed after the last line.
    text.pop_back();
    if (!text.empty() && text.back() == '\r' && chance(50)) text.pop_back();
  }
  return text;
}

// ---------------------------------------------------------------------------
// Reporting

// The text with control bytes made visible, one input line per output line.
std::string visible(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\n':
        out += "\\n\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\0':
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  if (!text.empty() && text.back() != '\n') out += "<no final line feed>\n";
  return out;
}

std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 10);
}

// ---------------------------------------------------------------------------
// Tests

TEST(PropertyTest, ProgramMatchesReferenceOnRandomInputs) {
  const std::uint64_t iterations = envNumber("RELRULE_PROPERTY_ITERS", 2000);
  const std::uint64_t base = envNumber("RELRULE_PROPERTY_SEED", 1);
  InputFile file;
  ASSERT_TRUE(file.ok()) << "cannot create a temporary input file";

  std::uint64_t mismatches = 0;
  for (std::uint64_t i = 0; i < iterations; ++i) {
    const std::uint64_t seed = base + i;
    Generator generator(seed);
    const std::string input = generator.file();
    const reference::RunOutput expected = reference::run(input);
    const reference::RunOutput actual = runProgram(file, input);
    if (expected.result == actual.result && expected.warnings == actual.warnings) continue;
    ++mismatches;
    if (mismatches <= 3) {
      ADD_FAILURE() << "seed " << seed << " (RELRULE_PROPERTY_SEED=" << seed
                    << " RELRULE_PROPERTY_ITERS=1)\n--- input ---\n"
                    << visible(input) << "--- reference result ---\n"
                    << visible(expected.result) << "--- program result ---\n"
                    << visible(actual.result) << "--- reference warnings ---\n"
                    << expected.warnings << "--- program warnings ---\n"
                    << actual.warnings;
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << iterations << " inputs from seed " << base;
  std::printf("%llu random inputs compared, %llu mismatches\n",
              static_cast<unsigned long long>(iterations),
              static_cast<unsigned long long>(mismatches));
}

// Compares one input and records a failure that shows it.
void expectSameRun(InputFile& file, const std::string& input, const char* what) {
  const reference::RunOutput expected = reference::run(input);
  const reference::RunOutput actual = runProgram(file, input);
  EXPECT_TRUE(expected.result == actual.result && expected.warnings == actual.warnings)
      << what << "\n--- input ---\n"
      << visible(input) << "--- reference result ---\n"
      << visible(expected.result) << "--- program result ---\n"
      << visible(actual.result) << "--- reference warnings ---\n"
      << expected.warnings << "--- program warnings ---\n"
      << actual.warnings;
}

// Every file of up to four bytes over an alphabet that holds the line ends,
// NUL and the characters that carry meaning in rules and relations.
TEST(PropertyTest, EveryTinyFileMatchesReference) {
  const std::string alphabet = std::string("\n\r\0p()<-,1'X", 12);
  InputFile file;
  ASSERT_TRUE(file.ok());
  std::vector<std::string> level = {std::string()};
  for (int length = 0; length <= 4; ++length) {
    std::vector<std::string> next;
    for (const std::string& input : level) {
      expectSameRun(file, input, "tiny file");
      if (::testing::Test::HasFailure()) return;
      if (length < 4)
        for (char c : alphabet) next.push_back(input + c);
    }
    level = std::move(next);
  }
}

// Files made of up to four lines from a set of typical lines, with either
// line end, with and without a line feed after the last line.
TEST(PropertyTest, EveryShortLineSequenceMatchesReference) {
  const std::vector<std::string> pieces = {
      "", "h(X)<-p(X)", "p(A)", "1", "'a", "\r", std::string("x\0y", 3), "p(X,Y)<-p(Y,X),X=1"};
  InputFile file;
  ASSERT_TRUE(file.ok());
  std::vector<std::vector<std::size_t>> level = {{}};
  for (int count = 0; count <= 4; ++count) {
    std::vector<std::vector<std::size_t>> next;
    for (const auto& picks : level) {
      for (const char* end : {"\n", "\r\n"}) {
        std::string input;
        for (std::size_t i : picks) input += pieces[i] + end;
        expectSameRun(file, input, "line sequence");
        if (!input.empty()) {
          input.pop_back();
          expectSameRun(file, input, "line sequence without final line feed");
        }
        if (::testing::Test::HasFailure()) return;
      }
      if (count < 4)
        for (std::size_t i = 0; i < pieces.size(); ++i) {
          next.push_back(picks);
          next.back().push_back(i);
        }
    }
    level = std::move(next);
  }
}

// Lines far longer than any read buffer, with the carriage return, the line
// feed and a NUL placed around the 64 KiB and 128 KiB marks.
TEST(PropertyTest, LongLinesMatchReference) {
  InputFile file;
  ASSERT_TRUE(file.ok());
  for (std::size_t mark : {std::size_t{1} << 16, std::size_t{1} << 17}) {
    for (std::size_t shift = 0; shift < 6; ++shift) {
      const std::size_t length = mark - 3 + shift;
      const std::string prefix = "h(X)<-p(X)\n\np(A)\n";
      std::string row(length - prefix.size(), 'v');
      row[0] = '1';
      for (const char* end : {"\n", "\r\n", ""}) {
        expectSameRun(file, prefix + row + end + "2\n", "long row line");
        expectSameRun(file, prefix + row + end, "long last row line");
        std::string withNul = row;
        withNul[withNul.size() / 2] = '\0';
        expectSameRun(file, prefix + withNul + end + "3\n", "long row line with a NUL");
        expectSameRun(file, "h(X)<-p(X)," + row + end + "\np(A)\n1\n", "long rule line");
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// The generator must reach the forms it is meant to produce; a generator that
// silently lost them would let the comparison above pass on trivial inputs.
TEST(PropertyTest, GeneratorCoversTheIntendedForms) {
  int crlf = 0, noFinalFeed = 0, bindings = 0, unknown = 0, derived = 0, twoNamesakes = 0;
  for (std::uint64_t seed = 1; seed <= 400; ++seed) {
    Generator generator(seed);
    const std::string input = generator.file();
    if (input.find("\r\n") != std::string::npos) ++crlf;
    if (!input.empty() && input.back() != '\n') ++noFinalFeed;
    if (input.find("W='yes'") != std::string::npos) ++bindings;
    reference::Program program = reference::load(input);
    std::map<std::string, int> names;
    for (const Table& t : program.catalogue) ++names[t.getName()];
    for (const auto& [name, count] : names) twoNamesakes += count > 1;
    std::size_t before = 0;
    for (const Table& t : program.catalogue) before += t.rowCount();
    std::string warnings;
    reference::evaluate(program, warnings);
    std::size_t after = 0;
    for (const Table& t : program.catalogue) after += t.rowCount();
    unknown += !warnings.empty();
    derived += after > before;
  }
  EXPECT_GT(crlf, 20);
  EXPECT_GT(noFinalFeed, 20);
  EXPECT_GT(bindings, 20);
  EXPECT_GT(unknown, 40);
  EXPECT_GT(derived, 100);
  EXPECT_GT(twoNamesakes, 20);
}

// ---------------------------------------------------------------------------
// The reference on worked examples, so that a mismatch points at the program
// rather than at the reference.

TEST(Reference, GrandparentExample) {
  const std::string input =
      "grandparent(X,Z)<-parent(X,Y),parent(Y,Z)\n"
      "\n"
      "parent(A,B)\n"
      "'ann','bob'\n"
      "'bob','cid'\n"
      "'bob','dan'\n";
  EXPECT_EQ(reference::run(input).result,
            "grandparent(X,Z)<-parent(X,Y),parent(Y,Z)\n"
            "\n"
            "parent(A,B)\n'ann','bob'\n'bob','cid'\n'bob','dan'\n\n"
            "grandparent(X,Z)\n'ann','cid'\n'ann','dan'\n\n");
}

TEST(Reference, ConditionAndBindingExample) {
  const std::string input =
      "older(X,W)<-age(X,N),N>30,W='yes'\n"
      "\n"
      "age(P,Q)\n"
      "'ann',40\n"
      "'bob',25\n"
      "'cid',35\n";
  EXPECT_EQ(reference::run(input).result,
            "older(X,W)<-age(X,N),N>30,W='yes'\n\n"
            "age(P,Q)\n'ann',40\n'bob',25\n'cid',35\n\n"
            "older(X,W)\n'ann','yes'\n'cid','yes'\n\n");
}

TEST(Reference, SingleAtomKeepsDuplicatesOnceEach) {
  EXPECT_EQ(reference::run("h(X)<-p(X)\n\np(A)\n1\n1\n").result,
            "h(X)<-p(X)\n\np(A)\n1\n1\n\nh(X)\n1\n1\n\n");
}

TEST(Reference, UnknownRelationWarnsAndDerivesNothing) {
  reference::RunOutput out = reference::run("h(X)<-u(X)\n\np(A)\n1\n");
  EXPECT_EQ(out.result, "h(X)<-u(X)\n\np(A)\n1\n\nh(X)\n\n");
  EXPECT_EQ(out.warnings,
            "input.txt:1:7: warning: unknown relation 'u' matches no rows [unknown-relation]\n");
}

TEST(Reference, ShortRowsJoinAsEmptyValues) {
  // The second row of q lacks its B cell: it joins with the empty B of p.
  const std::string input = "h(A,B,C)<-p(A,B),q(C,B)\n\np(A,B)\n1,''\n2,'x'\n\nq(C,B)\n5,'x'\n7\n";
  EXPECT_EQ(reference::run(input).result,
            "h(A,B,C)<-p(A,B),q(C,B)\n\np(A,B)\n1,''\n2,'x'\n\nq(C,B)\n5,'x'\n7\n\n"
            "h(A,B,C)\n1,'',7\n2,'x',5\n\n");
}

TEST(Reference, NumbersSaturateAtThe32BitLimits) {
  EXPECT_EQ(reference::numberOf("99999999999"), 2147483647);
  EXPECT_EQ(reference::numberOf("-99999999999"), -2147483647 - 1);
  EXPECT_EQ(reference::numberOf(" \t+12x"), 12);
  EXPECT_EQ(reference::numberOf("abc"), 0);
  EXPECT_EQ(reference::numberOf("-2147483648"), -2147483647 - 1);
}

TEST(Reference, EndOfFileRules) {
  // A last rule line without a line feed is not stored; CR LF reads as LF.
  EXPECT_EQ(reference::run("a<-\r\nb").result, "a<-\n\na()\n\n");
  // A header after an empty line at the very end without a line feed is dropped.
  EXPECT_EQ(reference::run("\np(A)\n1\n\nq(B)").result, "\np(A)\n1\n\n");
  // A NUL ends the line's text; a lone CR stays.
  EXPECT_EQ(reference::run("\np(A)\n1\0zz\n\r2\n"sv).result, "\np(A)\n1\n'\r2'\n\n");
}

}  // namespace
}  // namespace relrule
