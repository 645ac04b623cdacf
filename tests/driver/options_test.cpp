// The command line's options: modes, formats and paths, and the usage
// errors for anything else.
#include "driver/options.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace relrule {
namespace {

// Carries everything one parseOptions call produces: its return value, the options it filled in
// and the error text. The tests can then print the error next to a failed check. It also lets a
// test read a single field straight from a parse call, as the checks on warn and on the --why
// errors do.
struct Parsed {
  // Has no initialiser, so its value is indeterminate until parse assigns the return value of
  // parseOptions.
  bool ok;
  Options options;
  std::string error;
};

// Starts each call from a new Options and an empty error, so nothing set by one command line leaks
// into the next case of a table. The vector holds views, not copies of the text. The arguments in
// these tests are string literals, which outlive every call.
Parsed parse(std::vector<std::string_view> args) {
  Parsed p;
  p.ok = parseOptions(args, p.options, p.error);
  return p;
}

// Rebuilds the command line for failure messages, since the rows of a table share the same check
// lines and a failure must say which row it was. Each argument is followed by a blank, the last
// one too: {"--check", "in"} gives "--check in ".
std::string joined(const std::vector<std::string_view>& args) {
  std::string out;
  // The view is turned into a string first because a string_view has no + with a literal to build
  // on here.
  for (std::string_view a : args) out += std::string(a) + " ";
  return out;
}

TEST(OptionsTest, ModesFormatsAndPaths) {
  // One accepted command line and what it must leave in the options. The last two members have
  // defaults, so a row without a thread option or --sql can stop after its paths and still has
  // both values compared.
  struct Case {
    std::vector<std::string_view> args;
    Mode mode;
    Format format;
    bool progress;
    std::vector<std::string> paths;
    // Zero is what the options must hold when no thread count was given. An explicit 0 is a usage
    // error, so the two cannot be confused.
    unsigned threads = 0;
    const char* dialect = "";
  };
  // A plain run keeps two paths and drops further ones. That explains {"in", "out", "--",
  // "--help"}: "--help" is a third path there, so it neither asks for help nor shows up in the
  // paths. In {"--", "in", "--", "out"} the second "--" is itself a path and "out" is the dropped
  // third. Repeating --check is no conflict, and help or version wins over other modes and expects
  // no paths, even where some were given.
  const Case cases[] = {
      {{"in", "out"}, Mode::kRun, Format::kText, true, {"in", "out"}},
      {{"in", "out", "extra"}, Mode::kRun, Format::kText, true, {"in", "out"}},
      {{"--no-progress", "in", "out"}, Mode::kRun, Format::kText, false, {"in", "out"}},
      {{"--profile", "in", "out"}, Mode::kProfile, Format::kText, true, {"in", "out"}},
      {{"--profile", "--format=json", "in", "out"},
       Mode::kProfile,
       Format::kJson,
       true,
       {"in", "out"}},
      {{"--format", "json", "--profile", "in", "out"},
       Mode::kProfile,
       Format::kJson,
       true,
       {"in", "out"}},
      {{"--check", "in"}, Mode::kCheck, Format::kText, true, {"in"}},
      {{"--check", "--check", "in"}, Mode::kCheck, Format::kText, true, {"in"}},
      {{"--explain", "--format=dot", "in"}, Mode::kExplain, Format::kDot, true, {"in"}},
      {{"--explain", "--format=json", "in"}, Mode::kExplain, Format::kJson, true, {"in"}},
      // "--" ends the options; "-" alone is a path.
      {{"--", "-in", "--out"}, Mode::kRun, Format::kText, true, {"-in", "--out"}},
      {{"--check", "--", "--help"}, Mode::kCheck, Format::kText, true, {"--help"}},
      {{"-", "out"}, Mode::kRun, Format::kText, true, {"-", "out"}},
      // Options stand anywhere before "--": between and behind the paths too,
      // and a value of its own does not count as a path.
      {{"in", "--check"}, Mode::kCheck, Format::kText, true, {"in"}},
      {{"in", "out", "--profile"}, Mode::kProfile, Format::kText, true, {"in", "out"}},
      {{"in", "--format", "json", "--profile", "out"},
       Mode::kProfile,
       Format::kJson,
       true,
       {"in", "out"}},
      {{"in", "out", "extra", "--no-progress"}, Mode::kRun, Format::kText, false, {"in", "out"}},
      {{"in", "out", "-j", "2"}, Mode::kRun, Format::kText, true, {"in", "out"}, 2},
      {{"in", "-j3", "out"}, Mode::kRun, Format::kText, true, {"in", "out"}, 3},
      {{"in", "dir", "--sql", "sqlite"},
       Mode::kSql,
       Format::kText,
       true,
       {"in", "dir"},
       0,
       "sqlite"},
      {{"in", "out", "--help"}, Mode::kHelp, Format::kText, true, {}},
      // Behind "--" nothing is an option, wherever the paths stand.
      {{"in", "--", "--check"}, Mode::kRun, Format::kText, true, {"in", "--check"}},
      {{"--check", "--", "-j"}, Mode::kCheck, Format::kText, true, {"-j"}},
      {{"in", "out", "--", "--help"}, Mode::kRun, Format::kText, true, {"in", "out"}},
      {{"--", "in", "--", "out"}, Mode::kRun, Format::kText, true, {"in", "--"}},
      {{"--help"}, Mode::kHelp, Format::kText, true, {}},
      {{"--check", "-h", "in"}, Mode::kHelp, Format::kText, true, {}},
      {{"--version", "in", "out"}, Mode::kVersion, Format::kText, true, {}},
      {{"-j", "2", "in", "out"}, Mode::kRun, Format::kText, true, {"in", "out"}, 2},
      {{"-j7", "in", "out"}, Mode::kRun, Format::kText, true, {"in", "out"}, 7},
      {{"--threads=3", "--profile", "in", "out"},
       Mode::kProfile,
       Format::kText,
       true,
       {"in", "out"},
       3},
      {{"--threads", "1", "in", "out"}, Mode::kRun, Format::kText, true, {"in", "out"}, 1},
      {{"--sql=duckdb", "in", "dir"}, Mode::kSql, Format::kText, true, {"in", "dir"}, 0, "duckdb"},
      {{"--sql", "postgres", "in", "dir"},
       Mode::kSql,
       Format::kText,
       true,
       {"in", "dir"},
       0,
       "postgres"},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.args);
    // ASSERT ends the whole test at the first row that fails to parse, so the options of a
    // rejected command line are not compared. The EXPECT lines below go on, and show all
    // differences of one row together.
    ASSERT_TRUE(p.ok) << joined(c.args) << ": " << p.error;
    EXPECT_EQ(p.options.mode, c.mode) << joined(c.args);
    EXPECT_EQ(p.options.format, c.format) << joined(c.args);
    EXPECT_EQ(p.options.progress, c.progress) << joined(c.args);
    EXPECT_EQ(p.options.paths, c.paths) << joined(c.args);
    EXPECT_EQ(p.options.threads, c.threads) << joined(c.args);
    EXPECT_EQ(p.options.dialect, c.dialect) << joined(c.args);
  }
}

// Both flags are accepted only together with --check, and not with each other; the refusals are in
// the table of usage errors. Each half also checks that the other flag stayed off.
TEST(OptionsTest, FixAndDiffGoWithCheck) {
  // Here --fix comes before --check, and both behind the path. Whether --fix has its --check can
  // therefore be judged only once all arguments are read, not when --fix is met.
  Parsed fix = parse({"in.txt", "--fix", "--check"});
  ASSERT_TRUE(fix.ok) << fix.error;
  EXPECT_TRUE(fix.options.fix);
  EXPECT_FALSE(fix.options.diff);
  Parsed diff = parse({"--check", "--diff", "in.txt"});
  ASSERT_TRUE(diff.ok) << diff.error;
  EXPECT_TRUE(diff.options.diff);
  EXPECT_FALSE(diff.options.fix);
}

// The flag is tried before, behind and between the paths. Profiling counts as a run that
// evaluates, so it takes the flag, while --check refuses it with a usage error.
TEST(OptionsTest, NoWarnIsForRunsThatEvaluate) {
  const std::vector<std::vector<std::string_view>> quiet = {
      {"--no-warn", "in", "out"},
      {"in", "out", "--no-warn"},
      {"--profile", "in", "--no-warn", "out"}};
  for (const auto& args : quiet) {
    Parsed p = parse(args);
    ASSERT_TRUE(p.ok) << joined(args) << ": " << p.error;
    EXPECT_FALSE(p.options.warn) << joined(args);
  }
  // Pins the default. Without this line, a parser that left warn false on every command line would
  // pass the loop above.
  EXPECT_TRUE(parse({"in", "out"}).options.warn);
}

TEST(OptionsTest, DataFilesAndOutputFiles) {
  // Only the arguments, data files and paths must be given in a row; the other members fall back
  // to their defaults, which are then compared as the values expected when no output option is
  // used.
  struct Case {
    std::vector<std::string_view> args;
    std::vector<std::string> data, paths;
    std::string outDir = {};
    std::vector<std::string> relations = {};
    bool all = false;
    DataFormat format = DataFormat::kCsv;
  };
  // Data files are collected in command line order across all spellings of the option. In "-dx=d/"
  // the value starts right behind "-d" and keeps its "=", giving "x=d/". With --out-dir one path
  // is enough and a second is still accepted. "a,,b" yields three relation names with an empty one
  // in the middle, whereas "all" sets a flag and leaves the list of names empty.
  const Case cases[] = {
      {{"-d", "p.csv", "--data=q.tsv", "in", "out", "-dx=d/"},
       {"p.csv", "q.tsv", "x=d/"},
       {"in", "out"}},
      {{"--data", "p.csv", "--check", "in"}, {"p.csv"}, {"in"}},
      {{"--sql=sqlite", "in", "dir", "-d", "p.csv"}, {"p.csv"}, {"in", "dir"}},
      {{"--out-dir=o", "in"}, {}, {"in"}, "o"},
      {{"--out-dir", "o", "in", "res"}, {}, {"in", "res"}, "o"},
      {{"--out-dir=o", "--relations=a,,b", "in"}, {}, {"in"}, "o", {"a", "", "b"}},
      {{"--out-dir=o", "--relations=all", "--out-format=tsv", "in"},
       {},
       {"in"},
       "o",
       {},
       true,
       DataFormat::kTsv},
      {{"--profile", "--out-dir=o", "in"}, {}, {"in"}, "o"},
      {{"-", "-"}, {}, {"-", "-"}},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.args);
    ASSERT_TRUE(p.ok) << joined(c.args) << p.error;
    EXPECT_EQ(p.options.data, c.data) << joined(c.args);
    EXPECT_EQ(p.options.paths, c.paths) << joined(c.args);
    EXPECT_EQ(p.options.outDir, c.outDir) << joined(c.args);
    EXPECT_EQ(p.options.outRelations, c.relations) << joined(c.args);
    EXPECT_EQ(p.options.allRelations, c.all) << joined(c.args);
    EXPECT_EQ(p.options.outFormat, c.format) << joined(c.args);
  }
}

// The query must come through unchanged, with its quotes, commas and parentheses, whether it
// follows "=" or is an argument of its own.
TEST(OptionsTest, DerivationQueriesTakeOnePathAndTheirCounts) {
  struct Case {
    std::vector<std::string_view> args;
    Mode mode;
    std::string query;
    // Without defaults here, every row spells out both counts. 10 and 0 are what the options hold
    // when --limit and --depth are absent: "--limit=3" alone gives 3 and 0, "--depth 2" alone
    // gives 10 and 2.
    std::size_t limit, depth;
  };
  const Case cases[] = {
      {{"--why=p('a',_)", "in"}, Mode::kWhy, "p('a',_)", 10, 0},
      {{"in", "--why", "p(1)", "--limit=3"}, Mode::kWhy, "p(1)", 3, 0},
      {{"--why-not=q(x)", "--depth", "2", "in"}, Mode::kWhyNot, "q(x)", 10, 2},
      {{"--why-not", "q()", "in", "-j", "2", "--format=json"}, Mode::kWhyNot, "q()", 10, 0},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.args);
    ASSERT_TRUE(p.ok) << joined(c.args) << ": " << p.error;
    EXPECT_EQ(p.options.mode, c.mode) << joined(c.args);
    EXPECT_EQ(p.options.query, c.query) << joined(c.args);
    EXPECT_EQ(p.options.limit, c.limit) << joined(c.args);
    EXPECT_EQ(p.options.depth, c.depth) << joined(c.args);
    // The same single path is expected for every row, so the value "2" behind --depth or -j must
    // not be taken for a path.
    EXPECT_EQ(p.options.paths, std::vector<std::string>{"in"}) << joined(c.args);
  }
  // These queries refuse a second path instead of dropping it as a plain run drops a third. They
  // also refuse dot, although a row above accepts json.
  EXPECT_EQ(parse({"--why=p(1)", "in", "out"}).error,
            "option '--why' takes one path, the input file, not 'out' too");
  EXPECT_EQ(parse({"--why=p(1)", "--format=dot", "in"}).error,
            "format 'dot' is for --explain only");
}

// Messages are compared in full, so a change of wording in the parser needs the same change here.
TEST(OptionsTest, UsageErrorsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string_view> args;
    const char* error;
  };
  // Some rows fix which error is reported when an argument could be read in two ways. "--sql"
  // takes the next argument as its value, so {"--sql", "in", "dir"} complains about the dialect
  // 'in', not about a missing path. "--format" as the last argument has no value to take and is
  // reported as an unknown option. For "-jx" the message quotes only the value, 'x'.
  const Case cases[] = {
      {{}, "expected two arguments, the input file and the result file"},
      {{"in"}, "expected two arguments, the input file and the result file"},
      {{"--profile", "in"}, "expected two arguments, the input file and the result file"},
      {{"--check"}, "expected the input file"},
      {{"-x", "in", "out"}, "unknown option '-x'"},
      {{"--chek", "in"}, "unknown option '--chek'"},
      {{"--check", "--explain", "in"}, "options '--check' and '--explain' cannot be combined"},
      {{"--profile", "--check", "in"}, "options '--profile' and '--check' cannot be combined"},
      {{"--format=json", "in", "out"},
       "option '--format' needs --check, --explain, --profile, --why or --why-not"},
      {{"--check", "--format=dot", "in"}, "format 'dot' is for --explain only"},
      {{"--check", "--format=xml", "in"}, "unknown format 'xml' (text, json or dot)"},
      {{"--check", "--format"}, "unknown option '--format'"},
      {{"--check", "--no-progress", "in"}, "option '--no-progress' is for runs that evaluate"},
      {{"-j", "0", "in", "out"}, "the thread count must be a number from 1 to 1024, not '0'"},
      {{"-jx", "in", "out"}, "the thread count must be a number from 1 to 1024, not 'x'"},
      {{"--threads=", "in", "out"}, "the thread count must be a number from 1 to 1024, not ''"},
      {{"-j", "2", "--check", "in"}, "option '-j' is for runs that evaluate"},
      {{"--sql=oracle", "in", "dir"}, "unknown SQL dialect 'oracle' (sqlite, duckdb or postgres)"},
      {{"--sql=sqlite", "in"}, "expected the input file and the output directory"},
      {{"--sql=sqlite", "--check", "in"}, "options '--sql' and '--check' cannot be combined"},
      {{"--sql=sqlite", "--format=json", "in", "dir"},
       "option '--format' needs --check, --explain, --profile, --why or --why-not"},
      {{"--sql", "in", "dir"}, "unknown SQL dialect 'in' (sqlite, duckdb or postgres)"},
      // An option behind the paths is read, not ignored: these were once plain runs.
      {{"in", "out", "--check"}, "option '--check' takes one path, the input file, not 'out' too"},
      {{"in", "out", "--explain"},
       "option '--explain' takes one path, the input file, not 'out' too"},
      {{"--check", "in", "extra"},
       "option '--check' takes one path, the input file, not 'extra' too"},
      {{"in", "out", "--bogus"}, "unknown option '--bogus'"},
      {{"in", "out", "-j", "0"}, "the thread count must be a number from 1 to 1024, not '0'"},
      {{"in", "--check", "-j", "2"}, "option '-j' is for runs that evaluate"},
      {{"in", "--check", "--no-warn"}, "option '--no-warn' is for runs that evaluate"},
      {{"--fix", "in", "out"}, "option '--fix' needs --check"},
      {{"--explain", "--diff", "in"}, "option '--diff' needs --check"},
      {{"--check", "--fix", "--diff", "in"}, "options '--fix' and '--diff' cannot be combined"},
      {{"--check", "--fix", "-"}, "option '--fix' needs INPUT to be a file, not '-'"},
      {{"--check", "--diff", "-"}, "option '--diff' needs INPUT to be a file, not '-'"},
      {{"--data=", "in", "out"}, "option '--data' needs a path"},
      {{"--check", "--out-dir=o", "in"}, "option '--out-dir' is for runs that evaluate"},
      {{"--relations=a", "in", "out"}, "option '--relations' needs --out-dir"},
      {{"--out-format=tsv", "in", "out"}, "option '--out-format' needs --out-dir"},
      {{"--out-dir=o", "--out-format=json", "in"}, "unknown output format 'json' (csv or tsv)"},
      {{"--out-dir=o"}, "expected two arguments, the input file and the result file"},
  };
  // Both checks are EXPECT, so a failing row does not hide the rows after it.
  for (const Case& c : cases) {
    Parsed p = parse(c.args);
    EXPECT_FALSE(p.ok) << joined(c.args);
    EXPECT_EQ(p.error, c.error) << joined(c.args);
  }
}

}  // namespace
}  // namespace relrule
