// The checks of --check: one small program per pitfall with the exact
// diagnostics it must give (name, line and column), and clean programs that
// must give none, since a false alarm is a fault too.
#include "explain/checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/test_files.h"
#include "explain/explanation.h"
#include "explain/near_name.h"

namespace relrule {
namespace {

using testfiles::loadText;

// Each case puts its rule lines, which end in a line feed, straight before this text, so the
// leading line feed becomes the empty line that ends the rules. The column names matter as much as
// the rows: a rule variable spelled like a column can meet it. B is parent's second column, so
// h(B,Y)<-parent(B,Y), with B in the first place, expects variable-name-taken, and
// parent('ann',B),age(A,N) expects accidental-join on A. Renaming a column here changes what those
// cases test.
const char kRelations[] =
    "\n"
    "parent(A,B)\n'ann','bob'\n'bob','cid'\n\n"
    "age(P,Q)\n'ann',72\n'bob',45\n\n"
    "n(A)\n1\n5\n";

// The part of a diagnostic that the position tests compare. Message text and notes are left out,
// so rewording a message breaks only the tests further down that compare text.
struct Found {
  std::string name;
  std::size_t line, column;
  friend bool operator==(const Found&, const Found&) = default;
  // GoogleTest prints a mismatch through this operator, as in "2:1 [head-columns-ignored]",
  // instead of dumping the bytes of the struct.
  friend std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << f.line << ":" << f.column << " [" << f.name << "]";
  }
};

// Flattens the diagnostics of all rules into one list, rule by rule, keeping the order within each
// rule. Callers rely on that order: they compare whole lists or look at the first element.
std::vector<Diagnostic> diagnosticsOf(const std::string& input) {
  testfiles::Loaded loaded = loadText(input);
  std::vector<Diagnostic> all;
  // The loop may move out of the explanation because it is a temporary. Naming its member directly
  // in the range keeps the whole temporary alive until the loop ends; a call chained on it that
  // returned a reference would not.
  for (RuleExplanation& rule : explainProgram(loaded.catalogue, loaded.rules).rules)
    for (Diagnostic& d : rule.diagnostics) all.push_back(std::move(d));
  return all;
}

// Turns the zero-based byte offset of a span into a column that counts from 1. In
// y(X)<-age(X,N),N>2,N<9 the item N<9 begins at offset 19 and is reported at column 20.
std::vector<Found> found(const std::string& input) {
  std::vector<Found> out;
  for (const Diagnostic& d : diagnosticsOf(input))
    out.push_back(Found{d.name, d.line, d.span.begin + 1});
  return out;
}

// An expected diagnostic: its check and where it points, given as a piece of
// the rule line with "^" before the byte it points at ("N>2,^N<9").
struct Expected {
  const char* name;
  // The piece is looked up by its first occurrence in the line, so it needs enough text around the
  // caret to be found in the right place.
  const char* at;
  // Counts rule lines from 1; only cases with several rules need to set it.
  std::size_t line = 1;
};

struct Case {
  const char* rules;  // rule lines, each ending in "\n"
  // Lists every diagnostic of the program in the order reported, since the comparison is of whole
  // vectors.
  std::vector<Expected> expected;
};

// Computes the expected position from the rule text, so that cases need no hand-counted columns.
// For "(X,^X)" in h(X)<-parent(X,X), the piece (X,X) is found at offset 12 and the caret stood at
// 3, which gives column 12 + 3 + 1 = 16. A bare "^X" would have matched the X in the head.
Found locate(const std::string& rules, const Expected& e) {
  std::istringstream lines(rules);
  std::string line;
  for (std::size_t n = 1; n <= e.line; ++n) std::getline(lines, line);
  std::string piece = e.at;
  std::size_t caret = piece.find('^');
  // The piece must hold a caret: without one, the position is npos and erase throws
  // std::out_of_range.
  piece.erase(caret, 1);
  std::size_t at = line.find(piece);
  // An ASSERT macro cannot be used in a function that returns a value, so the function goes on
  // after a failed search. The returned column is then meaningless, but the test has already
  // failed.
  EXPECT_NE(at, std::string::npos) << e.at << " is not in " << line;
  return Found{e.name, e.line, at + caret + 1};
}

TEST(ChecksTest, EachPitfallGivesItsDiagnostic) {
  const Case cases[] = {
      {"older(X)<-age(X,N),N<=30\n", {{"unsupported-operator", "^N<=30"}}},
      {"y(X)<-age(X,N),N>2,N<9\n", {{"shadowed-condition", "^N<9"}}},
      {"y(X)<-age(X,N),Z<5\n", {{"unbound-condition", "^Z<5"}}},
      {"h(X,Y)<-X=5,parent(X,Y)\n", {{"binding-before-atom", "^X=5"}}},
      {"h(X)<-parent(X,Y),X=Y\n", {{"variable-operand", "^X=Y"}}},
      {"h(X)<-parent(X,X)\n", {{"repeated-variable", "(X,^X)"}}},
      {"h(X)<-n(X),n>3\n", {{"ignored-item", "^n>3"}}},
      {"h(X)<-n(X), X<5\n", {{"ignored-item", "^ X<5"}}},
      {"h(X)<-n(X),foo\n", {{"ignored-item", "^foo"}}},
      {"h(X)<-parent (X,Y)\n", {{"unknown-relation", "^parent ("}}},
      {"h(X)<-n(X),Parent(X,Y)\n", {{"uppercase-atom", "^Parent"}}},
      {"h(X)<-n(X),parent(X,Y\n", {{"unclosed-paren", "^parent"}}},
      {"h(X)<-parent(S,X,likes(W,T),n(T)\n",
       {{"unclosed-paren", "^parent"},
        {"argument-beyond-columns", "^likes"},
        {"argument-beyond-columns", "W,^T"},
        {"cross-product", "^n(T)"}}},
      {"h(X,Z)<-parent(X,Y)\n", {{"unbound-head-column", "h(X,^Z)"}}},
      {"h(B)<-parent('ann',B),age(A,N)\n", {{"accidental-join", "^age"}}},
      {"h(X)<-n(X)\nh(Y)<-n(Y)\n",
       {{"head-columns-ignored", "^h(Y)", 2}, {"unbound-head-column", "^h(Y)", 2}}},
      {"h(X)<-parnet(X,Y)\n", {{"unknown-relation", "^parnet"}}},
      {"h(X)<-n(X,Y)\n", {{"argument-beyond-columns", "X,^Y"}}},
      {"h(X)<-n(X,'a')\n", {{"argument-beyond-columns", "^'a'"}}},
      {"h(X)\n", {{"derives-nothing", "^h(X)"}}},
      {"h(X)<-n(X),W=5\n", {{"unused-binding", "^W=5"}}},
      {"h(X)<-n(X),X<abc\n", {{"non-numeric-operand", "^X<abc"}}},
      {"h(X)<-n(X),X>5x\n", {{"non-numeric-operand", "^X>5x"}}},
      {"h(X)<-n(X),X<99999999999\n", {{"non-numeric-operand", "^X<9"}}},
      {"h(X)<-n(X),X < 5\n", {{"blank-in-item", "^X < 5"}}},
      {"h(X)<-parent(X, Y)\n", {{"blank-in-item", "^ Y"}}},
      {"h(X,Y)<-n(X),age(Y,N)\n", {{"cross-product", "^age"}}},
      {"h(X)<-X='a,b'\n", {{"split-quote", "^X='a"}, {"ignored-item", "^b'"}}},
      {"h(X)<-X='abc\n", {{"unclosed-quote", "^X="}}},
      {"h(X)<-n(X),X\n", {{"no-operator", "),^X"}}},
      {"h(B,Y)<-parent(B,Y)\n",
       {{"unbound-head-column", "h(^B"}, {"variable-name-taken", "parent(^B"}}},
  };
  for (const Case& c : cases) {
    std::vector<Found> expected;
    for (const Expected& e : c.expected) expected.push_back(locate(c.rules, e));
    // Equality of the full lists makes a surplus diagnostic fail the case just as a missing one
    // does.
    EXPECT_EQ(found(std::string(c.rules) + kRelations), expected) << c.rules;
  }
}

TEST(ChecksTest, ReadsTheCatalogueAsEarlierRulesLeaveIt) {
  // A head that an earlier rule created is known, with its columns.
  EXPECT_EQ(found("h(X)<-n(X)\ng(X)<-h(X)\n\nn(A)\n1\n"), std::vector<Found>{});
  // The same second rule without the one that creates h: now h is unknown, at column 7, right
  // behind g(X)<-.
  EXPECT_EQ(found("g(X)<-h(X)\n\nn(A)\n1\n"), (std::vector<Found>{{"unknown-relation", 1, 7}}));
  // Of two relations r, the first is read; a rule writing r moves that one
  // behind the other, so the next rule reads r(C,D).
  const char* relations = "\nr(A)\n2\n\nr(C,D)\n3,4\n";
  // The first r has only column A, so Y, the second argument, lies beyond its columns; it stands
  // at column 11.
  EXPECT_EQ(found(std::string("k(X)<-r(X,Y)\n") + relations),
            (std::vector<Found>{{"argument-beyond-columns", 1, 11}}));
  // The added first rule makes the two-column r the one that is read, so Y now has a column. Its
  // own variable A causes no variable-name-taken, as it stands in the very place of column A.
  EXPECT_EQ(found(std::string("r(A)<-r(A)\nk(X)<-r(X,Y)\n") + relations), std::vector<Found>{});
}

// The closest name, the first of equally close ones, and none beyond the
// limit, which grows with the name's length.
TEST(ChecksTest, NearNamesWithinTheLimitFirstOfEqualsWins) {
  // The tables have neither columns nor rows, as only their names and their order decide the
  // results. The order is part of the test: "parent" stands before "pa rent", "parents" and
  // "Parent", so it wins a tie with them.
  Catalogue catalogue;
  for (const char* name : {"edge", "parent", "pa rent", "parents", "Parent", "ages", "wxyz"})
    catalogue.append(Table(name));
  const std::pair<const char*, const char*> cases[] = {
      {"PARENT", "parent"},   // case alone, before every misspelling
      {"parnet", "parent"},   // two neighbours swapped; "parents" is as close, but later
      {"parentz", "parent"},  // one letter more
      {"edeg", "edge"},
      {"egde", "edge"},
      {"ag", ""},    // two letters: only case and blanks count
      {"zzzz", ""},  // three letters apart, beyond the limit of one
      {"wxyq", "wxyz"},
      {"qxyz", "wxyz"},
      {"abcdefghijk", ""},  // nothing shares its letters
  };
  // An empty second name means that no suggestion may be given, which value_or turns into a
  // comparable string.
  for (const auto& [name, near] : cases)
    EXPECT_EQ(nearName(name, catalogue).value_or(""), near) << name;
}

TEST(ChecksTest, MessagesAndHelpSayWhatHappensAndWhatToWrite) {
  struct Case {
    const char* rules;
    const char* message;
    const char* help;  // the first help line, or "" for none
  };
  // The two limits of the 32-bit range are here because the usual advice shifts the number by one:
  // N<=30 becomes N<31, and N>=30 becomes N>29. For N<=2147483647 and N>=-2147483648 the shifted
  // number would leave the range, so the help says that the test can be left out.
  const Case cases[] = {
      {"older(X)<-age(X,N),N<=30\n",
       "'N<=30' binds a new variable 'N<' to '30' and filters nothing",
       "relrule has no <=: write 'N<31'"},
      {"older(X)<-age(X,N),N>=30\n",
       "'N>=30' binds a new variable 'N>' to '30' and filters nothing",
       "relrule has no >=: write 'N>29'"},
      {"older(X)<-age(X,N),N<=2147483647\n",
       "'N<=2147483647' binds a new variable 'N<' to '2147483647' and filters nothing",
       "relrule has no <=: every value is at most 2147483647, so the test can be left out"},
      {"older(X)<-age(X,N),N>=-2147483648\n",
       "'N>=-2147483648' binds a new variable 'N>' to '-2147483648' and filters nothing",
       "relrule has no >=: every value is at least -2147483648, so the test can be left out"},
      {"older(X)<-age(X,N),N>5-3\n",
       "'N>5-3' compares with 5: '5-3' is a number followed by other text", ""},
      {"older(X)<-age(X,N),N>+-5\n", "'N>+-5' compares with 0: '+-5' is not a number", ""},
      {"older(X)<-age(X,N),N>99999999999\n",
       "'N>99999999999' compares with 2147483647: '99999999999' is beyond the 32-bit range", ""},
      {"h(X)<-parnet(X,Y)\n", "unknown relation 'parnet' matches no rows",
       "did you mean 'parent'?"},
      {"h(X)<-n(X),Parent(X,Y)\n",
       "'Parent(X,Y)' starts with an uppercase letter, so it is read as a comparison, not as an "
       "atom",
       "a relation that a rule reads needs a name that does not start with A-Z, such as 'parent'"},
      {"h(X)<-n(X), X<5\n",
       "' X<5' is ignored: it starts with a blank, so it is neither a comparison nor an atom",
       "remove the blank: 'X<5'"},
      {"h(X)<-n(X),\rX<5\n",
       "'\rX<5' is ignored: it starts with a control character, so it is neither a "
       "comparison nor an atom",
       "remove the control character: 'X<5'"},
      {"h(X,Y)<-X=5,parent(X,Y)\n",
       "'X=5' stands before the atom that binds 'X', so it is a binding, not a filter: the "
       "atom's rows are not tested, and the head takes '5' for 'X'",
       "move 'X=5' behind 'parent(X,Y)' to keep only the rows whose X is 5"},
  };
  for (const Case& c : cases) {
    std::vector<Diagnostic> all = diagnosticsOf(std::string(c.rules) + kRelations);
    // Must stop the test when the list is empty, because the next lines read its first element.
    ASSERT_FALSE(all.empty()) << c.rules;
    EXPECT_EQ(all[0].message, c.message) << c.rules;
    std::string help;
    // Keeps the first help note and passes over notes of other kinds; further help lines are not
    // checked.
    for (const DiagnosticNote& n : all[0].notes)
      if (n.kind == DiagnosticNote::Kind::kHelp && help.empty()) help = n.message;
    // For a case whose help is "", this also proves that no help with any text was given.
    EXPECT_EQ(help, c.help) << c.rules;
  }
}

TEST(ChecksTest, TextFormShowsTheLineWithACaretUnderTheItem) {
  testfiles::Loaded loaded = loadText("y(X)<-age(X,N),N>2,N<9\n" + std::string(kRelations));
  ProgramExplanation program = explainProgram(loaded.catalogue, loaded.rules);
  ASSERT_EQ(program.rules[0].diagnostics.size(), 1u);
  std::string text;
  // SourceInfo takes a pointer to the rules, so the loaded program has to outlive this call. The
  // file name is only a label for the output; no such file is opened here.
  appendDiagnosticText(text, program.rules[0].diagnostics[0], SourceInfo{"in.txt", &loaded.rules});
  EXPECT_EQ(text,
            "in.txt:1:20: warning: 'N<9' filters nothing: only the first condition on 'N' counts "
            "[shadowed-condition]\n"
            "  1 | y(X)<-age(X,N),N>2,N<9\n"
            "    |                    ^~~\n"
            "in.txt:1:16: note: this is the condition on 'N' that counts\n"
            "  1 | y(X)<-age(X,N),N>2,N<9\n"
            "    |                ^~~\n"
            "help: apply the other test in a second rule that reads this rule's head\n");
}

// Line and column count bytes; the caret line counts what a terminal shows,
// one column for each UTF-8 character.
TEST(ChecksTest, CaretsStayAlignedAfterMultibyteCharacters) {
  testfiles::Loaded loaded = loadText("h(X)<-n(X),\xc3\xa9\xc3\xa9(X),q(X)\n\nn(A)\n1\n");
  ProgramExplanation program = explainProgram(loaded.catalogue, loaded.rules);
  ASSERT_EQ(program.rules[0].diagnostics.size(), 2u);
  std::string text;
  for (const Diagnostic& d : program.rules[0].diagnostics)
    appendDiagnosticText(text, d, SourceInfo{"in.txt", &loaded.rules});
  // Each é takes two bytes but one screen column. The item q(X) begins at byte offset 19, hence
  // column 20, while its caret stands two places further left than that offset would put it. The
  // first item is seven bytes long and gets five marks.
  EXPECT_EQ(text,
            "in.txt:1:12: warning: unknown relation '\xc3\xa9\xc3\xa9' matches no rows "
            "[unknown-relation]\n"
            "  1 | h(X)<-n(X),\xc3\xa9\xc3\xa9(X),q(X)\n"
            "    |            ^~~~~\n"
            "in.txt:1:20: warning: unknown relation 'q' matches no rows [unknown-relation]\n"
            "  1 | h(X)<-n(X),\xc3\xa9\xc3\xa9(X),q(X)\n"
            "    |                  ^~~~\n");
}

TEST(ChecksTest, ControlCharactersAreShownEscapedAndCaretsStayAligned) {
  // The hex escape ends before n only because n is not a hexadecimal digit; a relation name
  // starting with a to f would be swallowed by it.
  testfiles::Loaded loaded = loadText("h(X)<-\x1bn(X)\n\nn(A)\n1\n");
  ProgramExplanation program = explainProgram(loaded.catalogue, loaded.rules);
  ASSERT_EQ(program.rules[0].diagnostics.size(), 1u);
  std::string text;
  appendDiagnosticText(text, program.rules[0].diagnostics[0], SourceInfo{"in.txt", &loaded.rules});
  // The column still counts the control character as one byte, giving 7. On screen it takes the
  // four characters \x1b, so the five-byte item is underlined with eight marks.
  EXPECT_EQ(text,
            "in.txt:1:7: warning: unknown relation '\\x1bn' matches no rows [unknown-relation]\n"
            "  1 | h(X)<-\\x1bn(X)\n"
            "    |       ^~~~~~~~\n");
}

// Programs without pitfalls: the bundled example and the golden cases that
// were written without any.
TEST(ChecksTest, CleanProgramsGiveNoDiagnostic) {
  const std::filesystem::path cases = RELRULE_CASES_DIR;
  // The list is written out, not read from the directory, so a new golden case is covered only
  // once it is added here.
  const std::vector<std::filesystem::path> files = {
      std::filesystem::path(RELRULE_EXAMPLES_DIR) / "family.txt",
      cases / "crlf_line_ends/input.txt",
      cases / "family_example/input.txt",
      cases / "grandparent/input.txt",
      cases / "long_line_and_nul/input.txt",
      cases / "older_with_binding/input.txt",
      cases / "relations_without_columns/input.txt",
      cases / "row_pieces/input.txt",
      cases / "self_join_and_duplicates/input.txt",
      cases / "value_rendering/input.txt",
  };
  for (const auto& file : files) {
    // Binary mode hands the bytes over without translating line ends, so carriage returns reach
    // the loader on every platform.
    std::ifstream in(file, std::ios::binary);
    // An unreadable file would otherwise look like an empty program instead of failing as a
    // missing input.
    ASSERT_TRUE(in) << file;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Its first rule leaves out the head's column list, which a check names;
    // its second writes the empty list that says no columns are meant.
    const bool noList = file.parent_path().filename() == "relations_without_columns";
    const std::vector<Found> expected =
        noList ? std::vector<Found>{{"head-without-columns", 1, 1}} : std::vector<Found>{};
    EXPECT_EQ(found(input), expected) << file;
  }
}

}  // namespace
}  // namespace relrule
