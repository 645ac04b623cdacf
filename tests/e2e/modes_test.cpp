// The modes as the shell sees them: what --check, --explain and --profile
// write where, their exit statuses, and the usage errors of the command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/run_binary.h"

namespace relrule::e2e {
namespace {

namespace fs = std::filesystem;

// Gives no warning at all: each name the rule reads has its relation, and no variable carries two
// conditions. Tests use it where stderr must stay empty or where only the command line should
// cause an error.
const std::string kClean = "r(X)<-s(X)\n\ns(a)\n'x'\n7\n";
const std::string kPitfalls = "r(X)<-s(X),X>2,X<9\nq(Y)<-stpe(Y)\n\ns(a)\n'x'\n7\n\nstep(a)\n";

// GoogleTest builds a new fixture for each test, so tests share no files through dir_. Within one
// test the directory lives on across calls of run(), which is why a second run needs another
// output name when both results are to be compared.
class ModesTest : public ::testing::Test {
 protected:
  // Runs in the scratch directory, so that the input is named as given.
  RunResult run(const std::vector<std::string>& args, const std::string& input) {
    // Rewrites in.txt on every call, so a change made by an earlier run, such as --fix, does not
    // carry over to the next one. The directory listings expect in.txt for this reason, even after
    // runs that write nothing themselves.
    writeFile(dir_.file("in.txt"), input);
    return runRelrule(args, StdoutTo::kFile, dir_.path());
  }
  ScratchDir dir_;
};

// A warning alone makes the status 1, with the report on stderr and stdout left empty. The
// expected text is compared whole, so the order of the warnings, the caret lines and the closing
// count are all fixed by this test.
TEST_F(ModesTest, CheckReportsOnStderrAndExitsOneOnWarnings) {
  RunResult clean = run({"--check", "in.txt"}, kClean);
  EXPECT_EQ(clean.status, 0) << clean;
  EXPECT_EQ(clean.out, "");
  EXPECT_EQ(clean.err, "");

  RunResult warned = run({"--check", "in.txt"}, kPitfalls);
  EXPECT_EQ(warned.status, 1) << warned;
  EXPECT_EQ(warned.out, "");
  EXPECT_EQ(warned.err,
            "in.txt:1:16: warning: 'X<9' filters nothing: only the first condition on 'X' counts "
            "[shadowed-condition]\n"
            "  1 | r(X)<-s(X),X>2,X<9\n"
            "    |                ^~~\n"
            "in.txt:1:12: note: this is the condition on 'X' that counts\n"
            "  1 | r(X)<-s(X),X>2,X<9\n"
            "    |            ^~~\n"
            "help: apply the other test in a second rule that reads this rule's head\n"
            "in.txt:2:7: warning: unknown relation 'stpe' matches no rows [unknown-relation]\n"
            "  2 | q(Y)<-stpe(Y)\n"
            "    |       ^~~~~~~\n"
            "help: did you mean 'step'?\n"
            "2 warnings in 2 rules\n");
  // Nothing is evaluated or written.
  EXPECT_EQ(dir_.entries(), std::set<std::string>{"in.txt"});

  RunResult json = run({"--check", "--format=json", "in.txt"}, kPitfalls);
  EXPECT_EQ(json.status, 1);
  // Only the first line of stderr is compared, as the JSON form puts one object on each line. The
  // end column is exclusive: 'X<9' covers columns 16 to 18, which gives 19.
  EXPECT_EQ(json.err.substr(0, json.err.find('\n')),
            "{\"name\":\"shadowed-condition\",\"level\":\"warning\",\"message\":\"'X<9' filters "
            "nothing: only the first condition on 'X' counts\",\"file\":\"in.txt\",\"line\":1,"
            "\"column\":16,\"end_column\":19,\"notes\":[{\"level\":\"note\",\"message\":\"this is "
            "the condition on 'X' that counts\",\"line\":1,\"column\":12,\"end_column\":15},"
            "{\"level\":\"help\",\"message\":\"apply the other test in a second rule that reads "
            "this rule's head\"}],\"fixes\":[]}");
}

TEST_F(ModesTest, CheckOfAnUnreadableInputFailsWithStatusOne) {
  // Calls runRelrule directly, because run() would first create an input; the absolute path makes
  // the working directory irrelevant.
  RunResult r = runRelrule({"--check", dir_.file("missing.txt")});
  EXPECT_EQ(r.status, 1) << r;
  // Searching backwards from position 0 can match only at the very start, so this is a "starts
  // with" test. The text after the prefix is left open.
  EXPECT_EQ(r.err.rfind("relrule: error: cannot open input file", 0), 0u) << r;
}

// Unlike --check, --explain exits with 0 although the same input has warnings. They appear within
// the explanation on stdout, and stderr stays empty.
TEST_F(ModesTest, ExplainWritesToStdoutAndNothingElse) {
  RunResult r = run({"--explain", "in.txt"}, kPitfalls);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind(
                "rule 1 (line 1): r(X)<-s(X),X>2,X<9\n  head r: created with the columns (X)\n", 0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("[shadowed-condition]"), std::string::npos) << r.out;
  EXPECT_EQ(dir_.entries(), std::set<std::string>{"in.txt"});
  RunResult dot = run({"--explain", "--format=dot", "in.txt"}, kPitfalls);
  EXPECT_EQ(dot.status, 0);
  EXPECT_EQ(dot.out.rfind("digraph relrule {\n", 0), 0u) << dot.out;
}

TEST_F(ModesTest, ProfileRunsLikeAPlainRunAndReportsOnStderr) {
  // The plain run is the reference for the profiled one. Separate output names keep both results
  // in the directory for the comparison.
  RunResult plain = run({"in.txt", "plain.txt"}, kPitfalls);
  RunResult profiled = run({"--profile", "in.txt", "profiled.txt"}, kPitfalls);
  EXPECT_EQ(profiled.status, 0) << profiled;
  EXPECT_EQ(profiled.out, plain.out);
  EXPECT_EQ(readFile(dir_.file("profiled.txt")), readFile(dir_.file("plain.txt")));
  // The plain run's warning comes first, then the report.
  EXPECT_EQ(profiled.err.rfind(plain.err, 0), 0u) << profiled.err;
  EXPECT_NE(profiled.err.find("relrule profile of in.txt\n"), std::string::npos) << profiled.err;
  EXPECT_NE(profiled.err.find("\npeak memory "), std::string::npos) << profiled.err;
}

TEST_F(ModesTest, PlainRunWarnsOnlyAboutUnknownRelations) {
  RunResult r = run({"in.txt", "out.txt"}, kPitfalls);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "\n");
  // The shadowed condition is not spelled out here, but it still counts in the closing note: one
  // warning is shown, and the note says 2. The source excerpt with carets that --check prints is
  // absent too.
  EXPECT_EQ(r.err,
            "in.txt:2:7: warning: unknown relation 'stpe' matches no rows [unknown-relation]\n"
            "help: did you mean 'step'?\n"
            "relrule: note: in.txt has 2 warnings in 2 rules; run 'relrule --check in.txt' to see "
            "them\n");
}

TEST_F(ModesTest, UsageErrorsExitTwoWithTheUsage) {
  // In turn: two modes at once, an unknown option, a mode without its path, a format without a
  // mode that takes one, and a format given to --profile. The input is free of warnings, so the
  // status 2 can come only from the command line.
  const std::vector<std::vector<std::string>> cases = {
      {"--check", "--explain", "in.txt"},
      {"--bogus", "in.txt", "out.txt"},
      {"--check"},
      {"--format=json", "in.txt", "out.txt"},
      {"--profile", "--format=dot", "in.txt", "out.txt"},
  };
  for (const auto& args : cases) {
    RunResult r = run(args, kClean);
    EXPECT_EQ(r.status, 2) << args[0] << " " << r;
    EXPECT_EQ(r.err.rfind("relrule: error: ", 0), 0u) << r;
    EXPECT_NE(r.err.find("\nusage: relrule "), std::string::npos) << r;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(dir_.entries(), std::set<std::string>{"in.txt"});
}

// After its result, a plain run notes how many warnings --check's rule
// checks give, exactly when they give any; the checks of the relation
// section, which read every row, are left to --check. The result, stdout
// and the status stay as without the note.
TEST_F(ModesTest, PlainRunNotesWhatCheckWouldSay) {
  // Names of the checks on the relation section. Their warnings are skipped in the count below,
  // since a plain run's note leaves them out.
  const std::set<std::string> dataChecks = {
      "blank-in-header", "blank-in-value",  "double-quoted-value", "split-quoted-value",
      "blank-line",      "header-like-row", "duplicate-relation",  "near-name-relation"};
  // Covers no warnings, warnings in rules, a warning in the data alone and a comment before a rule
  // written with ':-'. The inputs of the case directories are added to these.
  std::vector<std::string> inputs = {kClean, kPitfalls,
                                     "c(X)<-s(X)\n\ns(a)\n'x', 'y'\n",  // data only
                                     "% a comment\nc(X) :- s(X)\n\ns(a)\n1\n"};
  for (const auto& entry : fs::directory_iterator(RELRULE_CASES_DIR))
    inputs.push_back(readFile((entry.path() / "input.txt").string()));
  for (const std::string& input : inputs) {
    RunResult check = run({"--check", "--format=json", "in.txt"}, input);
    std::size_t ruleWarnings = 0;
    std::set<std::string> lines;
    // Reads one JSON object per line. Each object has to end with a newline, because the next
    // search starts just behind it.
    for (std::size_t at = 0; at < check.err.size();) {
      const std::size_t end = check.err.find('\n', at);
      const std::string object = check.err.substr(at, end - at);
      at = end + 1;
      // The 8 is the length of the key with its colon and opening quote, so name points at the
      // first character of the check's name.
      const std::size_t name = object.find("\"name\":\"") + 8;
      if (dataChecks.count(object.substr(name, object.find('"', name) - name)) != 0) continue;
      ++ruleWarnings;
      // Finds the first "line" key, which is the warning's own: the objects put it before "notes",
      // whose entries carry line numbers too. The set keeps each line once, so two warnings on one
      // rule line count as two warnings in one rule.
      const std::size_t line = object.find("\"line\":") + 7;
      lines.insert(object.substr(line, object.find(',', line) - line));
    }
    RunResult plain = run({"in.txt", "out.txt"}, input);
    const std::string result =
        fs::exists(dir_.file("out.txt")) ? readFile(dir_.file("out.txt")) : "";
    const std::string note = ruleWarnings == 0
                                 ? std::string()
                                 : "relrule: note: in.txt has " + std::to_string(ruleWarnings) +
                                       (ruleWarnings == 1 ? " warning in " : " warnings in ") +
                                       std::to_string(lines.size()) +
                                       (lines.size() == 1 ? " rule" : " rules") +
                                       "; run 'relrule --check in.txt' to see them\n";
    // Compares only the tail of stderr, as warnings about unknown relations may come before the
    // note. When stderr is shorter than the note, all of it is compared, which keeps the
    // subtraction from wrapping around.
    EXPECT_EQ(plain.err.size() >= note.size() ? plain.err.substr(plain.err.size() - note.size())
                                              : plain.err,
              note)
        << input;
    // Needed for the empty note, which matches the tail of whatever was written: here the note
    // must be absent exactly when no rule warning was counted.
    EXPECT_EQ(plain.err.find("relrule: note:") == std::string::npos, note.empty()) << input;
    // --no-warn keeps stderr quiet, and nothing else changes.
    RunResult quiet = run({"--no-warn", "in.txt", "out.txt"}, input);
    EXPECT_EQ(quiet.err, "") << input;
    EXPECT_EQ(quiet.out, plain.out);
    EXPECT_EQ(quiet.status, plain.status);
    EXPECT_EQ(fs::exists(dir_.file("out.txt")) ? readFile(dir_.file("out.txt")) : "", result);
  }
}

TEST_F(ModesTest, FixRewritesTheInputAndDiffShowsIt) {
  const std::string input = "c(X) :- s(X)\nd(X)<-s(X),X=='a'\n\ns(a)\n'x', 'y'\n";
  const std::string fixed = "c(X)<-s(X)\nd(X)<-s(X),X='a'\n\ns(a)\n'x','y'\n";
  RunResult diff = run({"--check", "--diff", "in.txt"}, input);
  // Status 1 says that there is something to change; the same call on the fixed text below gives 0
  // and an empty diff.
  EXPECT_EQ(diff.status, 1) << diff;
  EXPECT_EQ(diff.out,
            "--- in.txt\n+++ in.txt\n@@ -1,5 +1,5 @@\n-c(X) :- s(X)\n-d(X)<-s(X),X=='a'\n"
            "+c(X)<-s(X)\n+d(X)<-s(X),X='a'\n \n s(a)\n-'x', 'y'\n+'x','y'\n");
  EXPECT_EQ(readFile(dir_.file("in.txt")), input);  // --diff changes nothing

  RunResult fix = run({"--check", "--fix", "in.txt"}, input);
  EXPECT_EQ(fix.status, 0) << fix;
  EXPECT_EQ(fix.out, "");
  // Positions refer to the input before the fix. In X=='a' only the second '=', at column 14, is
  // replaced by nothing, and the blank at column 5 of the row goes together with the value behind
  // it.
  EXPECT_EQ(fix.err,
            "in.txt:1:5: fixed ' :- ' to '<-' [prolog-arrow]\n"
            "in.txt:2:14: fixed '=' to '' [double-equals]\n"
            "in.txt:5:5: fixed ' 'y'' to ''y'' [blank-in-value]\n");
  EXPECT_EQ(readFile(dir_.file("in.txt")), fixed);
  EXPECT_EQ(dir_.entries(), std::set<std::string>{"in.txt"});
  // Fixed, it gives no warning, and a second --fix changes nothing.
  RunResult again = run({"--check", "--fix", "in.txt"}, fixed);
  EXPECT_EQ(again.status, 0) << again;
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(readFile(dir_.file("in.txt")), fixed);
  RunResult none = run({"--check", "--diff", "in.txt"}, fixed);
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
}

// An option behind the paths is read as an option: it changes the mode or
// the run, or it is refused, and is never ignored in silence.
TEST_F(ModesTest, OptionsBehindThePathsAreRead) {
  RunResult plain = run({"in.txt", "plain.txt"}, kPitfalls);
  // The same input as the plain run, so equal results show that the late options changed only what
  // is reported.
  RunResult late = run({"in.txt", "late.txt", "-j", "2", "--no-warn"}, kPitfalls);
  EXPECT_EQ(late.status, 0) << late;
  EXPECT_EQ(late.out, plain.out);
  EXPECT_EQ(late.err, "");  // --no-warn was read: the unknown relation is not reported
  EXPECT_NE(plain.err, "");
  EXPECT_EQ(readFile(dir_.file("late.txt")), readFile(dir_.file("plain.txt")));

  RunResult check = run({"in.txt", "--check"}, kPitfalls);
  EXPECT_EQ(check.status, 1) << check;
  EXPECT_NE(check.err.find("[shadowed-condition]"), std::string::npos) << check;

  // Written in place of a run, --check with two paths is a usage error and
  // writes nothing.
  RunResult both = run({"in.txt", "both.txt", "--check"}, kPitfalls);
  EXPECT_EQ(both.status, 2) << both;
  EXPECT_EQ(both.err.rfind("relrule: error: option '--check' takes one path", 0), 0u) << both;
  EXPECT_FALSE(fs::exists(dir_.file("both.txt")));
}

TEST_F(ModesTest, SqlWritesTheTranslationAndNothingElse) {
  RunResult r = run({"--sql=sqlite", "in.txt", "out"}, kPitfalls);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // The set is compared as a whole, so an extra file in the output directory fails the test as
  // much as an absent one.
  EXPECT_EQ(dir_.entries("out"),
            (std::set<std::string>{"load.sql", "rules.sql", "result.sql", "run.sh", "rel_0.csv",
                                   "rel_1.csv", "relrule_constants.csv", "relrule_relations.csv",
                                   "relrule_rules.csv"}));
  // The script must be executable by its owner; the mask leaves just that bit.
  EXPECT_NE(fs::status(dir_.file("out/run.sh")).permissions() & fs::perms::owner_exec,
            fs::perms::none);
  RunResult duck = run({"--sql=duckdb", "in.txt", "duck"}, kPitfalls);
  EXPECT_EQ(duck.status, 0) << duck;
  EXPECT_TRUE(fs::exists(dir_.file("duck/relrule_duckdb.cjs")));
}

// Two different causes: a regular file already has the name, or the parent directories do not
// exist. The second shows that parents are not created along the way.
TEST_F(ModesTest, SqlIntoAPathThatIsNoDirectoryFails) {
  writeFile(dir_.file("file"), "x");
  RunResult r = run({"--sql=postgres", "in.txt", "file"}, kClean);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, "relrule: error: cannot create SQL output directory 'file': Not a directory\n");
  RunResult missing = run({"--sql=postgres", "in.txt", "no/such/dir"}, kClean);
  EXPECT_EQ(missing.status, 1) << missing;
  EXPECT_EQ(missing.err,
            "relrule: error: cannot create SQL output directory 'no/such/dir': No such file or "
            "directory\n");
}

TEST_F(ModesTest, DoubleDashLetsAPathStartWithADash) {
  writeFile(dir_.file("-in.txt"), kClean);
  // The paths must be relative for their first character to be a dash, so the run takes place in
  // the scratch directory. It bypasses run(), which always writes its input as in.txt.
  RunResult r = runRelrule({"--", "-in.txt", "-out.txt"}, StdoutTo::kFile, dir_.path());
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_TRUE(fs::exists(dir_.file("-out.txt")));
}

}  // namespace
}  // namespace relrule::e2e
