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

#include "base/output_buffer.h"
#include "base/tuning.h"
#include "base/workers.h"
#include "driver/loader.h"
#include "driver/modes.h"
#include "driver/result_writer.h"
#include "eval/rule_phase.h"
#include "reference/generator.h"
#include "reference/reference.h"
#include "store/catalogue.h"

namespace relrule {
namespace {

using namespace std::string_view_literals;
using reference::Generator;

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

// How a run uses threads: the workers, and the size of the blocks the loader
// reads (small blocks put block edges inside the short test inputs).
struct Threads {
  Workers& workers;
  std::size_t blockBytes = std::size_t{4} << 20;
};

reference::RunOutput runProgram(InputFile& file, const std::string& input,
                                Threads threads = Threads{Workers::serial()}) {
  int fd = file.rewrite(input);
  if (fd < 0) {
    ADD_FAILURE() << "cannot write the temporary input file";
    return {};
  }
  Catalogue catalogue;
  RuleList rules;
  loadFrom(fd, catalogue, rules, threads.workers, threads.blockBytes);
  std::ostringstream warnings;
  evaluateProgram(catalogue, rules, RuleReporting{"input.txt", warnings}, threads.workers);
  OutputBuffer out;
  writeResult(out, rules, catalogue, threads.workers);
  return reference::RunOutput{out.contents(), withoutHelpLines(warnings.str())};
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

// Runs random inputs from seed base on 1 thread and on two and seven, and
// counts the runs whose result or warnings differ from the reference's,
// reporting the first few. blockBytes 0 leaves the loader's blocks at their
// size in force; otherwise each input gets blocks of 1 to 61 bytes.
std::uint64_t compareRandomInputs(std::uint64_t iterations, std::uint64_t base, Workers& two,
                                  Workers& seven, bool tinyBlocks) {
  InputFile file;
  if (!file.ok()) {
    ADD_FAILURE() << "cannot create a temporary input file";
    return 1;
  }
  std::uint64_t mismatches = 0;
  for (std::uint64_t i = 0; i < iterations; ++i) {
    const std::uint64_t seed = base + i;
    Generator generator(seed);
    const std::string input = generator.file();
    const reference::RunOutput expected = reference::run(input);
    const std::size_t blockBytes = tinyBlocks ? 1 + seed % 61 : 0;
    for (Workers* workers : {&Workers::serial(), &two, &seven}) {
      const reference::RunOutput actual = runProgram(file, input, Threads{*workers, blockBytes});
      if (expected.result == actual.result && expected.warnings == actual.warnings) continue;
      ++mismatches;
      if (mismatches <= 3) {
        ADD_FAILURE() << "seed " << seed << " (RELRULE_PROPERTY_SEED=" << seed
                      << " RELRULE_PROPERTY_ITERS=1), " << workers->threads()
                      << " threads, blocks of " << blockBytes << " bytes\n--- input ---\n"
                      << visible(input) << "--- reference result ---\n"
                      << visible(expected.result) << "--- program result ---\n"
                      << visible(actual.result) << "--- reference warnings ---\n"
                      << expected.warnings << "--- program warnings ---\n"
                      << actual.warnings;
      }
    }
  }
  return mismatches;
}

TEST(PropertyTest, ProgramMatchesReferenceOnRandomInputs) {
  const std::uint64_t iterations = envNumber("RELRULE_PROPERTY_ITERS", 2000);
  const std::uint64_t base = envNumber("RELRULE_PROPERTY_SEED", 1);
  // Each input also runs on 2 and 7 threads that split every loop, however
  // small, with the loader's blocks cut after a few bytes.
  Workers two(2), seven(7);
  two.splitEverything(true);
  seven.splitEverything(true);
  const std::uint64_t mismatches = compareRandomInputs(iterations, base, two, seven, true);
  EXPECT_EQ(mismatches, 0u) << "of " << iterations << " inputs from seed " << base;
  std::printf("%llu random inputs compared, %llu mismatches\n",
              static_cast<unsigned long long>(iterations),
              static_cast<unsigned long long>(mismatches));
}

// The same under the small sizes, on workers that split only as the sizes
// say: the block loader, its parallel reads, chunked views, partitioned join
// indexes, shared scans, rule batches and the chunked writer all run on the
// inputs of a few hundred bytes.
TEST(PropertyTest, ProgramMatchesReferenceUnderSmallSizes) {
  const std::uint64_t iterations = envNumber("RELRULE_PROPERTY_ITERS", 2000);
  const std::uint64_t base = envNumber("RELRULE_PROPERTY_SEED", 1);
  const char* tricksOff = std::getenv("RELRULE_TRICKS_OFF");
  const char* small = std::getenv("RELRULE_SMALL_SIZES");
  setTuningForTesting(tricksOff != nullptr ? tricksOff : "", true);
  Workers two(2), seven(7);
  const std::uint64_t mismatches = compareRandomInputs(iterations, base, two, seven, false);
  setTuningForTesting(tricksOff != nullptr ? tricksOff : "",
                      small != nullptr && std::string_view(small) == "1");
  EXPECT_EQ(mismatches, 0u) << "of " << iterations << " inputs from seed " << base
                            << " under the small sizes";
}

// Compares one input and records a failure that shows it.
void expectSameRun(InputFile& file, const std::string& input, const char* what,
                   Threads threads = Threads{Workers::serial()}) {
  const reference::RunOutput expected = reference::run(input);
  const reference::RunOutput actual = runProgram(file, input, threads);
  EXPECT_TRUE(expected.result == actual.result && expected.warnings == actual.warnings)
      << what << "\n--- input ---\n"
      << visible(input) << "--- reference result ---\n"
      << visible(expected.result) << "--- program result ---\n"
      << visible(actual.result) << "--- reference warnings ---\n"
      << expected.warnings << "--- program warnings ---\n"
      << actual.warnings;
}

// expectSameRun on 1 thread and on 2 and 7 threads that split every loop,
// however small, with the loader's blocks cut after blockBytes bytes.
void expectSameOnEveryThreadCount(InputFile& file, const std::string& input, const char* what,
                                  std::size_t blockBytes) {
  Workers two(2), seven(7);
  two.splitEverything(true);
  seven.splitEverything(true);
  expectSameRun(file, input, what);
  expectSameRun(file, input, what, Threads{two, blockBytes});
  expectSameRun(file, input, what, Threads{seven, blockBytes});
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

// Self-joins, which may read one view of their relation on both sides, on a
// relation with duplicate, short and long rows, on 1 thread and on 2 and 7
// threads that split every loop.
TEST(PropertyTest, SelfJoinsMatchReference) {
  std::string relation = "e(A,B)\n";
  std::mt19937 random(7);
  for (int r = 0; r < 1500; ++r) {
    const unsigned form = random() % 20;
    const std::string a = std::to_string(random() % 300), b = std::to_string(random() % 300);
    relation += form == 0 ? a + "\n" : form == 1 ? a + "," + b + ",'x'\n" : a + "," + b + "\n";
  }
  const char* const rules[] = {"r(X,Z)<-e(X,Y),e(Y,Z)",
                               "r(X,Z)<-e(X,Y),e(Y,Z),X<30",     // filters the first entry
                               "r(X,Z)<-e(X,Y),e(Y,Z),Z<30",     // filters only the joined rows
                               "r(X,Y)<-e(X,Y),e(X,Y)",          // both columns as key
                               "r(X,Y)<-e(X,X),e(X,Y)",          // a repeated variable
                               "r(X,Z)<-e(X,'7'),e(X,Z)",        // a constant on one side
                               "r(X,W)<-e(X,Y),e(Z,W),X<3,Z<3",  // a cross product
                               "e(X,Z)<-e(X,Y),e(Y,Z),X<5",      // reads its own head
                               "r(X,Z)<-e(X,Y),e(Y,Z),e(Z,W),W<20"};  // three entries
  InputFile file;
  ASSERT_TRUE(file.ok());
  for (const char* rule : rules)
    expectSameOnEveryThreadCount(file, std::string(rule) + "\n\n" + relation, rule, 4096);
}

// Joins whose first entry reads a whole relation that an index is kept for,
// which may borrow that index's view instead of selecting the relation: in
// one program, so that indexes are kept from rule to rule, with rules that
// filter the first entry, that write the relation (its kept view is then
// stale) and that chain three entries; on a relation with short and long
// rows, on 1 thread and on 2 and 7 threads that split every loop.
TEST(PropertyTest, JoinsOverKeptIndexesMatchReference) {
  std::string relations = "e(A,B)\n";
  std::mt19937 random(13);
  for (int r = 0; r < 1500; ++r) {
    const unsigned form = random() % 20;
    const std::string a = std::to_string(random() % 300), b = std::to_string(random() % 300);
    relations += form == 0 ? a + "\n" : form == 1 ? a + "," + b + ",'x'\n" : a + "," + b + "\n";
  }
  relations += "\nf(C,D)\n";
  for (int r = 0; r < 1500; ++r)
    relations += std::to_string(random() % 300) + "," + std::to_string(random() % 300) + "\n";
  const std::string rules =
      "r1(X,Z)<-f(X,Y),e(Y,Z)\n"  // e's index on its first column is asked for
      "r1(X,Z)<-f(X,Y),e(Y,Z)\n"  // and kept
      "r2(X,Z)<-e(X,Y),f(Y,Z)\n"  // e on the left, whole
      "r3(X,Z)<-e(X,'7'),f(X,Z)\n"
      "r4(X,Z)<-e(X,Y),f(Y,Z),X<30\n"
      "r5(X,Z)<-e(X,Y),f(Y,Z),Z<30\n"
      "r6(X,W)<-e(X,Y),f(Y,Z),e(Z,W),W<20\n"
      "r7(X,Z)<-e(X,Y),e(Y,Z)\n"
      "e(X,Z)<-f(X,Y),f(Y,Z),X<5\n"  // e grows
      "r8(X,Z)<-e(X,Y),f(Y,Z)\n"
      "r9(X,Z)<-f(X,Y),e(Y,Z)\n"
      "r9(X,Z)<-f(X,Y),e(Y,Z)\n"
      "r10(X,Z)<-e(X,Y),f(Y,Z)\n";
  const std::string input = rules + "\n" + relations;
  InputFile file;
  ASSERT_TRUE(file.ok());
  expectSameOnEveryThreadCount(file, input, "joins over kept indexes", 4096);
}

// Filters over one large relation, which read it together: in groups cut
// by a rule that writes the relation, by one that reads an earlier filter's
// head, by one over another relation and by the group's size limit, with
// heads shared between filters and short and long rows; on 1 thread and on 2
// and 7 threads that split every loop.
TEST(PropertyTest, FiltersOverOneRelationMatchReference) {
  std::string relations = "t(A,B,C)\n";
  std::mt19937 random(11);
  // More rows than one pass reads at a time where the workers split every
  // loop.
  for (int r = 0; r < 300000; ++r) {
    const unsigned form = random() % 25;
    const std::string a = std::to_string(random() % 1000), b = std::to_string(random() % 5),
                      c = std::to_string(random() % 100);
    relations += form == 0   ? a + "\n"
                 : form == 1 ? a + ",'" + b + "'," + c + ",9\n"
                             : a + ",'" + b + "'," + c + "\n";
  }
  relations += "\nu(Z)\n1\n2\n";
  const std::string rules =
      "f1(A,C)<-t(A,'1',C),C>50\n"
      "f2(A)<-t(A,B,C),C<10\n"
      "f1(C,A)<-t(A,'2',C),A<300\n"
      "f3(X,Y,Z)<-t(X,Y,Z)\n"
      "t(A,B,C)<-t(A,'3',C),C<2\n"
      "f4(A,B)<-t(A,B,C),A>990\n"
      "f5(A)<-f4(A,B)\n"
      "f5(A)<-u(A)\n"
      "f6(C)<-t(A,'4',C),A<5\n"
      "f7(A)<-t(A,B,C),B='0',C=7\n"
      "f8(C)<-t(A,B,C),A=3\n"
      "f9(A)<-t(A,'1','9')\n"
      "f10(B)<-t(A,B,C),C>98\n"
      "f11(A)<-t(A,B,C),A<2\n"
      "f12(A)<-t(A,B,C),B<1\n"
      "f13(A)<-t(A,B,C),C=0\n"
      "f14(A)<-t(A,B,C),A>998\n";
  const std::string input = rules + "\n" + relations;
  InputFile file;
  ASSERT_TRUE(file.ok());
  expectSameOnEveryThreadCount(file, input, "filters", 1 << 20);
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
// feed and a NUL placed around the 64 KiB and 128 KiB marks; on two threads,
// also far longer than the loader's blocks.
TEST(PropertyTest, LongLinesMatchReference) {
  InputFile file;
  ASSERT_TRUE(file.ok());
  Workers two(2);
  two.splitEverything(true);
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
        expectSameRun(file, prefix + row + end + "2\n\nq(B)\n" + row + end,
                      "long rows in small blocks", Threads{two, 4096});
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// A program over relations of many rows: joins with several matches per
// key, conditions, constants, bindings, a cross product, short rows, long and
// quoted values, and a rule that reads the head an earlier rule wrote.
std::string largeInput(std::uint64_t seed, std::size_t rows) {
  std::mt19937_64 rng(seed);
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // Built by appending: GCC 12 misreads "text" + string.
  auto value = [&](std::size_t n) {
    const std::string v = std::to_string(below(n));
    std::string text;
    switch (below(8)) {
      case 0:
        text.append("'").append(v).append("'");
        break;
      case 1:
        text.append("'a longer value ").append(v).append("'");
        break;
      default:
        text = v;
    }
    return text;
  };
  std::string text =
      "j(X,Z)<-p(X,Y),q(Y,Z)\n"
      "f(X,Y)<-p(X,Y),X<5000,Y>20\n"
      "c(X,W)<-p(X,'7'),W='yes'\n"
      "t(X,Y,Z)<-p(X,Y),q(Y,Z),Z>100,K='k'\n"
      "j(X,Z)<-j(X,Y),q(Y,Z),Z<300\n"
      "s(X,Y)<-r(X),r(Y),X>100\n"
      "\n";
  const std::size_t keys = rows / 3 + 1;
  for (const char* name : {"p(A,B)", "q(B,C)"}) {
    text += std::string(name) + "\n";
    for (std::size_t r = 0; r < rows; ++r) {
      text += value(keys);
      if (below(50) != 0) text.append(",").append(value(keys));  // now and then a short row
      text += "\n";
    }
    text += "\n";
  }
  text += "r(X)\n";
  for (std::size_t r = 0; r < 300; ++r) text += std::to_string(below(400)) + "\n";
  return text;
}

// On inputs large enough that every loop splits at its usual grain and the
// loader reads several blocks, 2 and 7 threads write what 1 thread writes; a
// smaller input of the same form checks 1 thread against the reference.
TEST(PropertyTest, LargeInputsGiveTheSameResultOnEveryThreadCount) {
  InputFile file;
  ASSERT_TRUE(file.ok());
  expectSameRun(file, largeInput(5, 1500), "a smaller input of the large form");

  const std::string input = largeInput(7, 100000);
  const reference::RunOutput one = runProgram(file, input);
  ASSERT_GT(one.result.size(), input.size() * 3 / 2) << "the rules should derive many rows";
  for (unsigned threads : {2u, 7u}) {
    Workers workers(threads);
    const reference::RunOutput many =
        runProgram(file, input, Threads{workers, std::size_t{256} << 10});
    EXPECT_TRUE(many.result == one.result) << threads << " threads";
    EXPECT_EQ(many.warnings, one.warnings) << threads << " threads";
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
