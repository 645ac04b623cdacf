// The checks of --check over whole input files, rule section and relation
// section as the loader reads them: one program per check with where its
// diagnostic points, none on the bundled and golden programs beyond those
// they were written to show, and fixes that do what they say when applied.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/input_fixes.h"
#include "driver/modes.h"
#include "driver/test_files.h"
#include "explain/test_programs.h"
#include "reference/generator.h"

namespace relrule {
namespace {

using testfiles::TempFile;

std::vector<Diagnostic> checked(const std::string& input) {
  TempFile file(input);
  RuleList rules;
  return checkInput(file.path(), rules);
}

struct Found {
  std::string name;
  std::size_t line, column;
  friend bool operator==(const Found&, const Found&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << f.line << ":" << f.column << " [" << f.name << "]";
  }
};

std::vector<Found> found(const std::vector<Diagnostic>& all) {
  std::vector<Found> out;
  for (const Diagnostic& d : all) out.push_back(Found{d.name, d.line, d.span.begin + 1});
  return out;
}

const char kData[] = "\nflight(F,To,P)\n'BA1','LHR',250\n'AA2','JFK',400\n\nprice(F,Q)\n'BA1',3\n";

// One program per check: the rules (each line ending in "\n") in front of
// kData, or a whole input when it holds an empty line itself.
struct Case {
  std::string input;
  std::vector<Found> expected;
};

std::string withData(const std::string& input) {
  return input.find("\n\n") == std::string::npos && input.find("\r\n\r\n") == std::string::npos
             ? input + kData
             : input;
}

TEST(InputChecksTest, EachPitfallGivesItsDiagnostic) {
  const Case cases[] = {
      // Datalog and Prolog.
      {"cheap(X) :- flight(X,T,P)\n", {{"prolog-arrow", 1, 10}}},
      {"% cheap flights\nc(X)<-flight(X,T,P)\n", {{"comment", 1, 1}}},
      {"c(X)<-flight(X,T,P) % the cheap ones\n", {{"comment", 1, 20}}},
      {"c(X)<-flight(X,T,P),P<300 -- cheap\n", {{"comment", 1, 26}}},
      {"c(X)<-flight(X,T,P).\n", {{"final-period", 1, 20}}},
      {"c(X)<-flight(X,T,P),P<300.\n", {{"final-period", 1, 26}}},
      {"c(X)<-flight(X,T,P),not price(X,Q)\n", {{"negation", 1, 21}}},
      {"c(X)<-flight(X,_,P),price(_,Q)\n", {{"anonymous-variable", 1, 27}}},
      {"c(X)<-flight(X,\"JFK\",P)\n", {{"double-quote", 1, 16}}},
      {"c(X)<-flight(X,-3,P)\n", {{"signed-constant", 1, 16}}},
      // SQL.
      {"c(X)<-flight(X,T,P),T=='LHR'\n", {{"double-equals", 1, 21}}},
      {"c(X)<-flight(X,T,P),T<>'LHR'\n", {{"not-equal", 1, 21}}},
      {"c(X)<-flight(X,T,P),T!='LHR'\n", {{"not-equal", 1, 21}}},
      {"c(X)<-flight(X,T,P),P!=250\n", {{"not-equal", 1, 21}}},
      {"c(X)<-flight(X,T,P),T=\"LHR\"\n", {{"double-quote", 1, 21}}},
      {"c(X)<-flight(X,T,P) AND price(X,Q)\n", {{"and-keyword", 1, 21}}},
      {"c(X)<-flight(X,T,P),P>1 and P<300\n", {{"and-keyword", 1, 25}}},
      {"c(X,T)<-flight(X,D,P),T=D\n", {{"binding-to-variable", 1, 23}}},
      // Heads.
      {"c (X)<-flight(X,T,P)\n", {{"blank-in-head", 1, 1}}},
      {"c(X, T)<-flight(X,T,P)\n", {{"blank-in-head", 1, 5}}},
      {"nohead<-flight(X,T,P)\n", {{"head-without-columns", 1, 1}}},
      {"c(X,W)<-flight(X,T,P),W='y'\n\nflight(F,ExtremalisClumnName0,P)\n1,2,3\n",
       {{"generated-name-clash", 1, 9}}},
      // The rule section's end.
      {"c(X)<-flight(X,T,P)\nflight(F,To,P)\n'BA1','LHR',250\n", {{"missing-separator", 2, 1}}},
      // The relation section.
      {"c(X)<-flight(X,T,P)\n\nflight(F, To,P)\n1,2,3\n", {{"blank-in-header", 3, 10}}},
      // The rule reads "flight", the block is "flight ".
      {"c(X)<-flight(X,T,P)\n\nflight (F,To,P)\n1,2,3\n",
       {{"unknown-relation", 1, 7}, {"blank-in-header", 3, 1}}},
      {"c(X)<-flight(X,T,P)\n\nflight(F,To,P)\n'BA1', 'LHR',250\n", {{"blank-in-value", 4, 7}}},
      {"c(X)<-flight(X,T,P)\n\nflight(F,To,P)\n'BA1','LHR' ,250\n", {{"blank-in-value", 4, 7}}},
      {"c(X)<-flight(X,T,P)\n\nflight(F,To,P)\n1, 2,3\n", {{"blank-in-value", 4, 3}}},
      {"c(X)<-flight(X,T,P)\n\nflight(F,To,P)\n'BA1',\"LHR\",250\n",
       {{"double-quoted-value", 4, 7}}},
      {"c(X)<-flight(X,T,P)\n\nflight(F,To,P)\n'BA1','New York, NY',250\n",
       {{"split-quoted-value", 4, 7}}},
      {"c(X)<-flight(X,T,P)\n\nflight(F,To,P)\n1,2,3\n  \nprice(F,Q)\n1,2\n",
       {{"blank-line", 5, 1}, {"header-like-row", 6, 1}}},
      {"c(X)<-flight(X,T,P),price(X,Q)\n\nflight(F,To,P)\n1,2,3\nprice(F,Q)\n1,2\n",
       {{"unknown-relation", 1, 21}, {"header-like-row", 5, 1}}},
      {"c(X)<-flight(X,T,P)\n\nflight(F,To,P)\n1,2,3\n\nflight(G,H)\n4,5\n",
       {{"duplicate-relation", 6, 1}}},
      {"c(X)<-flight(X,T,P)\n\nflight(F,To,P)\n1,2,3\n\nflights(G,H)\n4,5\n",
       {{"near-name-relation", 6, 1}}},
  };
  for (const Case& c : cases) {
    const std::string input = withData(c.input);
    EXPECT_EQ(found(checked(input)), c.expected) << input;
  }
}

// Help that says what the language can do where no single rewrite is right,
// and the rewrite where one is.
TEST(InputChecksTest, HelpSaysWhatToWrite) {
  struct Help {
    const char* rules;
    const char* help;
    bool fix;  // the diagnostic carries the rewrite
  };
  const Help cases[] = {
      {"c(X)<-flight(X,T,P),T!='LHR'\n",
       "'=' is the only test on text: list the values you want instead, with one rule per value "
       "(T='…') writing the same head, or a relation of them that the rule joins on T",
       false},
      {"c(X)<-flight(X,T,P),T<>'LHR'\n",
       "'=' is the only test on text: list the values you want instead, with one rule per value "
       "(T='…') writing the same head, or a relation of them that the rule joins on T",
       false},
      {"c(X)<-flight(X,T,P),P!=250\n",
       "keep the rows below and above 250 with two rules that write the same head, one testing "
       "P<250 and one P>250",
       false},
      {"c(X)<-flight(X,T,P),P<=250\n", "relrule has no <=: write 'P<251'", true},
      {"c(X)<-flight(X,\"JFK\",P)\n", "quote a constant with ': 'flight(X,'JFK',P)'", true},
      {"cheap(X) :- flight(X,T,P)\n", "write the arrow as '<-': 'cheap(X)<-flight(X,T,P)'", true},
      {"c(X)<-flight(X,T,P) AND price(X,Q)\n",
       "write ',' between items: 'c(X)<-flight(X,T,P),price(X,Q)'", true},
      {"c(X,W)<-flight(X,D,P),W=D\n", "to take D's values, write D in the head where W stands",
       false},
  };
  for (const Help& c : cases) {
    std::vector<Diagnostic> all = checked(withData(c.rules));
    ASSERT_FALSE(all.empty()) << c.rules;
    std::string help;
    for (const DiagnosticNote& n : all[0].notes)
      if (n.kind == DiagnosticNote::Kind::kHelp) help = n.message;
    EXPECT_EQ(help, c.help) << c.rules;
    EXPECT_EQ(!all[0].fixes.empty(), c.fix) << c.rules;
  }
}

// The checks that this pipeline adds fire on no bundled or golden program
// except the golden cases written to show exactly that form.
TEST(InputChecksTest, BundledAndGoldenProgramsGiveNoFalseAlarm) {
  const std::set<std::string> general = {
      "unknown-relation",        "unclosed-paren",       "ignored-item",
      "uppercase-atom",          "blank-in-item",        "no-operator",
      "unbound-condition",       "shadowed-condition",   "non-numeric-operand",
      "variable-operand",        "unsupported-operator", "binding-before-atom",
      "unused-binding",          "repeated-variable",    "variable-name-taken",
      "argument-beyond-columns", "split-quote",          "unclosed-quote",
      "accidental-join",         "cross-product",        "head-columns-ignored",
      "unbound-head-column",     "derives-nothing"};
  const std::map<std::string, std::vector<Found>> shown = {
      {"body_items_and_arguments", {{"signed-constant", 4, 12}}},
      {"relations_without_columns", {{"head-without-columns", 1, 1}}},
      // Its row 'a,b' shows how a quoted value is cut at a comma.
      {"row_pieces", {{"split-quoted-value", 7, 1}}},
      // The example of habits from other languages, which the README fixes.
      {"habits",
       {{"double-quote", 1, 19},
        {"double-equals", 2, 23},
        {"prolog-arrow", 3, 10},
        {"not-equal", 4, 27},
        {"blank-in-value", 8, 7}}},
  };
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(RELRULE_EXAMPLES_DIR))
    files.push_back(entry.path());
  for (const auto& entry : std::filesystem::directory_iterator(RELRULE_CASES_DIR))
    files.push_back(entry.path() / "input.txt");
  for (const auto& file : files) {
    RuleList rules;
    std::vector<Found> fresh;
    for (const Found& f : found(checkInput(file.string(), rules)))
      if (general.count(f.name) == 0) fresh.push_back(f);
    // A golden case by its directory, an example by its file.
    const std::string name = file.filename() == "input.txt" ? file.parent_path().filename().string()
                                                            : file.stem().string();
    auto it = shown.find(name);
    EXPECT_EQ(fresh, it == shown.end() ? std::vector<Found>{} : it->second) << file;
  }
}

// --- fixes, applied ----------------------------------------------------------------

// Applies every fix of the input's diagnostics and checks what applying
// promises: each fixed warning is gone, none is new, every line without a
// fix keeps its bytes, and a second round finds nothing more to fix.
void expectFixesHold(const std::string& input, bool noNewWarning = true) {
  const std::vector<Diagnostic> before = checked(input);
  const InputCheck check = [](const std::string& text) {
    RuleList rules;
    return checkText(text, Options{}, rules);
  };
  std::vector<LineEdit> edits;
  const std::string fixed = fixCompletely(input, check, nullptr, &edits);
  std::multiset<std::pair<std::string, std::size_t>> unfixed, fixedOnes;
  std::set<std::size_t> fixedLines, revealed;
  std::set<std::pair<std::string, std::size_t>> unhidden;
  for (const Diagnostic& d : before) {
    (d.fixes.empty() ? unfixed : fixedOnes).insert({d.name, d.line});
    if (!d.fixes.empty()) fixedLines.insert(d.line);
    // An atom that now reads its relation shows the checks what they could
    // not see while it read none: its rule may warn anew.
    if (!d.fixes.empty() && d.name == "unknown-relation") revealed.insert(d.line);
    // A condition whose blank made it name no column says so; without the
    // blank it is the condition on a name no column bears that it said.
    if (!d.fixes.empty() && (d.name == "blank-in-item" || d.name == "comment"))
      unhidden.insert({"unbound-condition", d.line});
  }
  const std::vector<Diagnostic> after = checked(fixed);
  // Line numbers move behind a fix that inserts a line.
  const auto feeds = [](const std::string& t) { return std::count(t.begin(), t.end(), '\n'); };
  const bool inserted = feeds(fixed) != feeds(input);
  if (!inserted) {
    // The fixed warnings are gone.
    for (const Diagnostic& d : after)
      if (!d.fixes.empty())
        ADD_FAILURE() << "a fixable " << d.name << " is left on line " << d.line;
  }
  if (!inserted && noNewWarning) {
    std::multiset<std::pair<std::string, std::size_t>> left;
    for (const Diagnostic& d : after) left.insert({d.name, d.line});
    for (const auto& w : left)
      EXPECT_TRUE(revealed.count(w.second) != 0 || unhidden.count(w) != 0 ||
                  unfixed.count(w) >= left.count(w))
          << "new or unfixed warning " << w.first << " on line " << w.second << " in\n"
          << input << "--- fixed ---\n"
          << fixed;
  }
  if (!inserted) {
    // Lines without a fix keep their bytes.
    std::istringstream a(input), b(fixed);
    std::string x, y;
    for (std::size_t n = 1; std::getline(a, x) && std::getline(b, y); ++n)
      if (fixedLines.count(n) == 0 &&
          edits.end() == std::find_if(edits.begin(), edits.end(),
                                      [&](const LineEdit& e) { return e.line == n; })) {
        EXPECT_EQ(x, y) << "line " << n << " of\n" << input;
      }
  } else if (noNewWarning) {
    // Fewer warnings in all.
    EXPECT_LE(after.size(), unfixed.size()) << input << "--- fixed ---\n" << fixed;
  }
  // Nothing is left to fix, so fixing again changes nothing.
  std::string second;
  for (const Diagnostic& d : after)
    if (!d.fixes.empty()) second += d.name + " on line " + std::to_string(d.line) + "\n";
  EXPECT_EQ(second, "") << input << "--- fixed ---\n" << fixed;
  EXPECT_EQ(fixCompletely(fixed, check), fixed);
  // The edits, applied to the lines they name, give the fixed text.
  std::istringstream lines(input);
  std::string line, rebuilt;
  std::size_t e = 0;
  for (std::size_t n = 1; std::getline(lines, line); ++n) {
    if (!lines.eof() || input.back() == '\n') line += '\n';
    if (e < edits.size() && edits[e].line == n) {
      rebuilt += edits[e++].bytes;
    } else {
      rebuilt += line;
    }
  }
  EXPECT_EQ(rebuilt, fixed) << input;
}

TEST(InputChecksTest, ApplyingTheFixesOfEachPitfallHolds) {
  const std::vector<std::string> inputs = {
      "cheap(X) :- flight(X,T,P)\n",
      "c(X)<-flight(X,T,P) % the cheap ones\n",
      "c(X)<-flight(X,T,P).\n",
      "c(X)<-flight(X,\"JFK\",P)\n",
      "c(X)<-flight(X,-3,P)\n",
      "c(X)<-flight(X,T,P),T=='LHR'\n",
      "c(X)<-flight(X,T,P),T=\"LHR\"\n",
      "c(X)<-flight(X,T,P) AND price(X,Q)\n",
      "c (X)<-flight(X,T,P)\n",
      "c(X, T)<-flight(X,T,P)\n",
      "c(X)<-flight(X,T,P),P<=300\n",
      "c(X)<-flight(X, T,P), P<300\n",
      "c(X)<-flight(X,T,P),T='LHR\n",
      "c(X)<- flight(X,T,P)\n",
      "c(X)<-flight(X,T,P)\n\nflight(F, To,P)\n'BA1', 'LHR' ,250\n'AA2',\"JFK\",400\n  \n",
      "c(X)<-flight(X,T,P)\nflight(F,To,P)\n'BA1','LHR',250\n\nprice(F,Q)\n'BA1',3\n",
      "c(X)<-flight(X,T,P)\r\n\r\nflight(F,To,P)\r\n1, 2,3\r\nprice(F,Q)\r\n1,2\r\n",
  };
  for (const std::string& input : inputs) expectFixesHold(withData(input));
}

// A line that a fix inserts into a file of CR LF line ends ends the same way.
TEST(InputChecksTest, InsertedLinesKeepTheFilesLineEnds) {
  const std::string input =
      "c(X)<-flight(X,T,P)\r\n\r\nflight(F,To,P)\r\n1,2,3\r\nprice(F,Q)\r\n1,2\r\n";
  const std::string fixed = applyInputFixes(input, checked(input));
  EXPECT_EQ(fixed,
            "c(X)<-flight(X,T,P)\r\n\r\nflight(F,To,P)\r\n1,2,3\r\n\r\nprice(F,Q)\r\n1,2\r\n");
}

// Pitfalls written into random programs, in the forms that carry a fix.
std::string injectPitfalls(const std::string& file, std::mt19937_64& rng) {
  auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  std::string out;
  std::istringstream in(file);
  std::string line;
  bool rules = true;
  while (std::getline(in, line)) {
    if (line.empty()) rules = false;
    if (rules && line.find("<-") != std::string::npos) {
      if (chance(15)) line.replace(line.find("<-"), 2, " :- ");
      if (chance(10)) line += ".";
      if (chance(10)) line += " % note";
      if (const std::size_t eq = line.find('='); eq != std::string::npos && chance(20))
        line.insert(eq, "=");
      if (const std::size_t q = line.find("'x'"); q != std::string::npos && chance(30))
        line.replace(q, 3, "\"x\"");
    } else if (!rules && !line.empty()) {
      if (const std::size_t comma = line.find(','); comma != std::string::npos && chance(15))
        line.insert(comma + 1, " ");
      if (chance(3)) line = "  ";
    }
    out += line + "\n";
  }
  return out;
}

TEST(InputChecksTest, ApplyingTheFixesOfRandomProgramsHolds) {
  std::mt19937_64 rng(7);
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    const std::string input = injectPitfalls(reference::Generator(seed).file(), rng);
    SCOPED_TRACE("seed " + std::to_string(seed));
    // A fix may bring to light what a warning it removes was hiding: an
    // atom that now reads its relation, a condition whose name a blank hid.
    // So random programs check every promise but that no warning is new.
    expectFixesHold(input, false);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace relrule
