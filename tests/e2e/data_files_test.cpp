// Data files on the command line: relations from CSV and TSV files and
// directories beside a rules-only input, seen by every mode, and the errors
// that leave every file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "e2e/run_binary.h"

namespace relrule::e2e {
namespace {

// Runs the program on small rule files in a scratch directory and compares exit status, stderr and
// the written files byte for byte, with relations read from CSV and TSV files or written out to
// them. A test puts its files in place, starts the program through the fixture and reads the
// results back. The child's working directory is the scratch directory, so arguments are plain
// file names and the expected messages can quote them exactly. Files stay in place between runs of
// one test, so a later run sees what an earlier one wrote.
class DataFilesTest : public ::testing::Test {
 protected:
  // A stdinFile names a file inside the scratch directory. Without one the child reads /dev/null,
  // so a run that turns to standard input meets its end at once instead of waiting.
  RunResult run(const std::vector<std::string>& args, const std::string& stdinFile = "") {
    return runRelrule(args, StdoutTo::kFile, dir_.path(),
                      stdinFile.empty() ? "/dev/null" : dir_.file(stdinFile));
  }
  void write(const std::string& name, const std::string& bytes) {
    writeFile(dir_.file(name), bytes);
  }
  std::string read(const std::string& name) { return readFile(dir_.file(name)); }
  ScratchDir dir_;
};

// Two joins in a row: with the rows below, ann-bo and bo-cy give gp(ann,cy), and who then turns
// ann into 'Ann A.'. The text lacks the blank line that ends the rules, so each use adds it.
const std::string kRules = "gp(X,Z)<-par(X,Y),par(Y,Z)\nnamed(N,Z)<-gp(X,Z),who(X,N)\n";

// The same program gives the same result bytes whether its relations come
// from the input file or from CSV and TSV files.
TEST_F(DataFilesTest, RelationsFromFilesGiveWhatTheInputFileGives) {
  // The relations stand in the order par, who, the same as the data options below, because the two
  // results are compared byte for byte.
  write("whole.txt", kRules +
                         "\npar(p,c)\n'ann','bo'\n'bo','cy'\n'bo',7\n\nwho(id,name)\n"
                         "'ann','Ann A.'\n'bo','B'\n");
  write("rules.txt", kRules + "\n");
  write("par.csv", "p,c\n\"ann\",\"bo\"\n\"bo\",\"cy\"\n\"bo\",7\n");
  // The lines end in CR LF. A CR kept as data would become part of the last column, turning B into
  // another value than the 'B' of whole.txt.
  write("who.tsv", "id\tname\r\nann\tAnn A.\r\nbo\tB\r\n");
  for (const std::string threads : {"1", "2", "7"}) {
    RunResult whole = run({"-j", threads, "whole.txt", "expected.txt"});
    ASSERT_EQ(whole.status, 0) << whole;
    RunResult files =
        run({"rules.txt", "got.txt", "-j", threads, "-d", "par.csv", "--data=who.tsv"});
    ASSERT_EQ(files.status, 0) << files;
    EXPECT_EQ(files.err, "");
    EXPECT_EQ(read("got.txt"), read("expected.txt")) << threads << " threads";
  }
}

TEST_F(DataFilesTest, DirectoryLoadsItsDataFilesInByteOrderAfterTheInputs) {
  ::mkdir(dir_.file("d").c_str(), 0700);
  ::mkdir(dir_.file("d/sub.csv").c_str(), 0700);
  // Written in an order that is not byte order: B (0x42) must come before a (0x61) and b (0x62).
  // The upper-case .TSV still counts as a data file, while notes.txt and the directory sub.csv are
  // passed over.
  write("d/b.TSV", "x\n2\n");
  write("d/B.csv", "y\n3\n");
  write("d/a.csv", "z\n1\n");
  write("d/notes.txt", "ignored\n");
  write("in.txt", "\n\nq(a)\n0\n");
  write("p.csv", "w\n4\n");
  RunResult r = run({"--data=named=p.csv", "-d", "d", "in.txt", "out.txt"});
  ASSERT_EQ(r.status, 0) << r;
  // The input's own q comes first, then the data options as given on the command line: p.csv under
  // its given name, then the contents of d.
  EXPECT_EQ(read("out.txt"), "\nq(a)\n0\n\nnamed(w)\n4\n\nB(y)\n3\n\na(z)\n1\n\nb(x)\n2\n\n");
}

TEST_F(DataFilesTest, EveryModeThatReadsTheInputSeesTheDataRelations) {
  write("in.txt", "r(X)<-s(X),X>2\n");
  write("s.csv", "a\n1\n5\n");
  RunResult check = run({"--check", "-d", "s.csv", "in.txt"});
  EXPECT_EQ(check.status, 0) << check;
  EXPECT_EQ(check.err, "");
  // The control run: it shows that the success above depends on the data file.
  RunResult without = run({"--check", "in.txt"});
  EXPECT_EQ(without.status, 1) << without;  // s is unknown without its file

  RunResult explain = run({"--explain", "--format=json", "-d", "s.csv", "in.txt"});
  EXPECT_EQ(explain.status, 0) << explain;
  EXPECT_NE(explain.out.find("\"s\""), std::string::npos) << explain.out;

  RunResult sql = run({"--sql=sqlite", "-d", "s.csv", "in.txt", "sqlout"});
  EXPECT_EQ(sql.status, 0) << sql;
  EXPECT_EQ(sql.err, "");
  EXPECT_EQ(dir_.entries("sqlout").count("rel_0.csv"), 1u);  // the relation's rows
}

// --check names a data file's pitfalls at FILE:LINE:COL; a plain run's note
// counts the rule checks alone, so it stays silent; --fix rewrites neither
// the input nor the data file.
TEST_F(DataFilesTest, CheckNamesTheDataFilesLineAndColumn) {
  write("in.txt", "r(X)<-s(X,Y)\n");
  const std::string data = "a,b\n1, 2\n";
  write("s.csv", data);
  RunResult check = run({"--check", "-d", "s.csv", "in.txt"});
  EXPECT_EQ(check.status, 1) << check;
  EXPECT_EQ(check.err,
            "s.csv:2:3: warning: value ' 2' holds a blank in front, which is part of the value "
            "[blank-in-value]\n"
            "  2 | 1, 2\n"
            "    |   ^~\n"
            "help: remove the blank: '2'\n"
            "1 warning in 1 rule\n");

  RunResult plain = run({"-d", "s.csv", "in.txt", "out.txt"});
  EXPECT_EQ(plain.status, 0) << plain;
  EXPECT_EQ(plain.err, "");

  RunResult fix = run({"--check", "--fix", "-d", "s.csv", "in.txt"});
  // The status is still 1 because the blank stays in the data file, and with it the warning.
  EXPECT_EQ(fix.status, 1) << fix;
  EXPECT_EQ(read("in.txt"), "r(X)<-s(X,Y)\n");
  EXPECT_EQ(read("s.csv"), data);
}

TEST_F(DataFilesTest, BadDataFilesStopTheRunAndWriteNothing) {
  struct Bad {
    std::vector<std::string> data;
    std::string err;
  };
  write("in.txt", "r(X)<-s(X)\n\n");
  write("open.csv", "a,b\n1,\"x\n2\n");
  write("after.csv", "a\n\"x\"y\n");
  write("empty.csv", "");
  write("p.txt", "a\n");
  ::mkdir(dir_.file("dir").c_str(), 0700);
  const std::vector<Bad> cases = {
      {{"-d", "p.csv"},
       "relrule: error: cannot open data file 'p.csv': No such file or directory\n"},
      {{"-d", "open.csv"}, "open.csv:2:3: error: quoted field opened here is never closed\n"},
      {{"-d", "after.csv"},
       "after.csv:2:4: error: expected ',' or a line end after the closing quote, not 'y'\n"},
      {{"-d", "empty.csv"},
       "empty.csv:1:1: error: no header record (the first record names the columns)\n"},
      {{"-d", "p.txt"}, "relrule: error: data file 'p.txt' must end in .csv or .tsv\n"},
      {{"--data=x=dir"},
       "relrule: error: data directory 'dir' cannot be given a relation name ('x=')\n"},
  };
  for (const Bad& c : cases) {
    // Put back for each case, so that a result changed by one case cannot hide behind another.
    write("out.txt", "old");
    std::vector<std::string> args = c.data;
    args.insert(args.end(), {"in.txt", "out.txt"});
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read("out.txt"), "old") << c.err;
  }
}

TEST_F(DataFilesTest, OutDirWritesTheRelationsRulesWroteAndNothingOutsideIt) {
  // The third rule writes into the first q, which then moves behind the
  // second: the files follow the final order.
  write("in.txt",
        "p(a)<-q(a)\n../up(a)<-q(a)\nq(a)<-other(c)\n\nq(a)\n'x y'\n1\n\nq(b)\n2\n\nother(c)\n"
        "3\n");
  RunResult r = run({"in.txt", "--out-dir=out/files"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "\n");
  EXPECT_EQ(dir_.entries(), (std::set<std::string>{"in.txt", "out"}));
  // A leading dot and a slash are written as %2E and %2F, so ../up becomes a plain name inside the
  // directory. The second relation called q gets ~2, and other is left out because no rule writes
  // into it.
  EXPECT_EQ(dir_.entries("out/files"),
            (std::set<std::string>{"p.csv", "%2E.%2Fup.csv", "q.csv", "q~2.csv"}));
  // p lacks the 3 because its rule runs before the third one adds that row to q(a).
  EXPECT_EQ(read("out/files/p.csv"), "a\nx y\n1\n");
  EXPECT_EQ(read("out/files/q.csv"), "b\n2\n");
  EXPECT_EQ(read("out/files/q~2.csv"), "a\nx y\n1\n3\n");

  RunResult all = run({"in.txt", "res.txt", "--out-dir=o", "--relations=all", "--out-format=tsv"});
  ASSERT_EQ(all.status, 0) << all;
  EXPECT_EQ(dir_.entries("o"),
            (std::set<std::string>{"p.tsv", "%2E.%2Fup.tsv", "q.tsv", "q~2.tsv", "other.tsv"}));
  EXPECT_EQ(read("o/other.tsv"), "c\n3\n");

  // A list of names replaces the default choice, so other is written although no rule has it as
  // its head, and p and q are not.
  RunResult named = run({"in.txt", "--out-dir=n", "--relations=other"});
  ASSERT_EQ(named.status, 0) << named;
  EXPECT_EQ(dir_.entries("n"), (std::set<std::string>{"other.csv"}));
}

// A CSV written by relrule and read back gives the same relation.
TEST_F(DataFilesTest, CsvWrittenOutReadsBackAsTheSameRelation) {
  write("in.txt", "copy(a,b)<-s(a,b)\n\ns(a,b)\n'x',' lead'\n\"q\",2\n");
  ASSERT_EQ(run({"in.txt", "first.txt", "--out-dir=o"}).status, 0);
  // The written copy.csv is renamed to s.csv, since the file name gives the relation its name. The
  // same rule then rebuilds copy from it, so both results must match, leading blank and double
  // quotes included.
  write("rules.txt", "copy(a,b)<-s(a,b)\n\n");
  ::rename(dir_.file("o/copy.csv").c_str(), dir_.file("s.csv").c_str());
  RunResult back = run({"rules.txt", "second.txt", "-d", "s.csv"});
  ASSERT_EQ(back.status, 0) << back;
  EXPECT_EQ(read("second.txt"), read("first.txt"));
}

TEST_F(DataFilesTest, OutDirFailuresWriteNothing) {
  write("in.txt", "p(a)<-q(a)\n\nq(a)\n1\n");
  ::mkdir(dir_.file("o").c_str(), 0700);
  ::symlink("../elsewhere.csv", dir_.file("o/p.csv").c_str());
  // A regular file where a parent directory is needed, which makes creating plain/sub fail.
  write("plain", "");
  struct Bad {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Bad> cases = {
      {{"--out-dir=o"},
       "relrule: error: output file 'o/p.csv' is a symbolic link, which relrule does not follow "
       "out of the directory\n"},
      {{"--out-dir=n", "--relations=p,nope"},
       "relrule: error: no relation 'nope' to write (--relations)\n"},
      {{"--out-dir=plain/sub"},
       "relrule: error: cannot make output directory 'plain/sub': Not a directory\n"},
  };
  for (const Bad& c : cases) {
    write("res.txt", "old");
    std::vector<std::string> args = {"in.txt", "res.txt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read("res.txt"), "old") << c.err;
  }
  // Neither elsewhere.csv, the target of the link, nor the directory n has appeared.
  EXPECT_EQ(dir_.entries(), (std::set<std::string>{"in.txt", "o", "plain", "res.txt"}));
}

TEST_F(DataFilesTest, DashIsTheStandardStreamsAndDotSlashDashAFile) {
  const std::string input = "r(X)<-s(X)\n\ns(a)\n1\n";
  const std::string result = "r(X)<-s(X)\n\ns(a)\n1\n\nr(X)\n1\n\n";
  write("in.txt", input);
  RunResult toStdout = run({"in.txt", "-"});
  ASSERT_EQ(toStdout.status, 0) << toStdout;
  EXPECT_EQ(toStdout.out, result);  // no line end after it

  RunResult fromStdin = run({"-", "out.txt"}, "in.txt");
  ASSERT_EQ(fromStdin.status, 0) << fromStdin;
  // With the result in a file, standard output again carries the program's own line end.
  EXPECT_EQ(fromStdin.out, "\n");
  EXPECT_EQ(read("out.txt"), result);

  RunResult both = run({"-j", "3", "-", "-"}, "in.txt");
  EXPECT_EQ(both.out, result);

  // A file really named "-": the path ./- reaches it, and as both input and result it is replaced
  // by the result.
  write("-", input);
  RunResult files = run({"./-", "./-"});
  ASSERT_EQ(files.status, 0) << files;
  EXPECT_EQ(files.out, "\n");
  EXPECT_EQ(read("-"), result);
}

}  // namespace
}  // namespace relrule::e2e
