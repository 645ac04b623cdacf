// --why and --why-not as the shell sees them: the exact text answers on a
// table of small programs (duplicates, bindings, the fallback, a self-join,
// an unknown relation, a rule reading its own head, namesakes), exit
// statuses, JSON and usage errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/run_binary.h"
#include "explain/json_check.h"

namespace relrule::e2e {
namespace {

// Runs the built program on small inputs and checks its exit status, its stdout and, for usage
// errors, the first line of its stderr. Each check goes through run(), which puts the program text
// in the fixture's scratch directory and hands the options to a child process started there. One
// table drives the exact text answers; the JSON test borrows two of its inputs by index, so the
// order of that table matters. The tests for data files and usage errors bring their own inputs.
// Runs within one test share the directory, so files made earlier are still there for later runs.
class WhyTest : public ::testing::Test {
 protected:
  // Works by relative name: the child starts in the scratch directory and is told just "in.txt",
  // so answers cite places such as in.txt:4. With a full path, the random part of the directory
  // name would enter the output and no exact comparison could hold.
  RunResult run(const std::vector<std::string>& args, const std::string& input) {
    // Writing truncates, so a short program that follows a longer one in the same test leaves no
    // old lines behind.
    writeFile(dir_.file("in.txt"), input);
    // A copy, since the caller's vector may belong to the constant tables below.
    std::vector<std::string> all = args;
    // The input goes last, behind the options and any value they take, as in "-d parent.csv
    // in.txt".
    all.push_back("in.txt");
    // The child's stdout and stderr are captured in another scratch directory, made inside
    // runRelrule, so they don't show up among the entries of dir_.
    return runRelrule(all, StdoutTo::kFile, dir_.path());
  }
  // googletest builds a new fixture for each test, so tests don't see each other's files; the
  // directory goes away with the fixture.
  ScratchDir dir_;
};

// The rows of kCases are brace-initialized in the order of these members, so a member moved or
// inserted here has to be moved or inserted in every row too.
struct Case {
  const char* name;
  const char* input;
  // Options alone; run() adds the input file.
  std::vector<std::string> args;
  // 0 when the question is answered as it was put, 1 when its premise fails: --why finds no row or
  // no such relation, or --why-not finds that a row is there after all.
  int status;
  // The whole of stdout, down to the last newline. What goes to stderr is not compared.
  const char* out;
};

// Each answer is read against its program: which rows made a row, which line
// a loaded row stands on, where the chain runs dry.
const Case kCases[] = {
    {"duplicates",
     "gp(X,Z)<-parent(X,Y),parent(Y,Z)\n"
     "\n"
     "parent(A,B)\n"
     "'ann','bob'\n"
     "'bob','cid'\n"
     "'ann','bob'\n",
     {"--why=gp('ann','cid')"},
     0,
     "gp('ann','cid'): 2 rows match\n"
     "\n"
     "gp row 1: 'ann','cid'\n"
     "  derived by rule 1 (in.txt:1): gp(X,Z)<-parent(X,Y),parent(Y,Z)\n"
     "  entry 1 parent(X,Y): parent row 1: 'ann','bob'\n"
     "    loaded from in.txt:4\n"
     "  entry 2 parent(Y,Z): parent row 2: 'bob','cid'\n"
     "    loaded from in.txt:5\n"
     "  head: X from column 1 (X); Z from column 3 (Z)\n"
     "\n"
     "gp row 2: 'ann','cid'\n"
     "  derived by rule 1 (in.txt:1): gp(X,Z)<-parent(X,Y),parent(Y,Z)\n"
     "  entry 1 parent(X,Y): parent row 3: 'ann','bob'\n"
     "    loaded from in.txt:6\n"
     "  entry 2 parent(Y,Z): parent row 2: 'bob','cid'\n"
     "    loaded from in.txt:5\n"
     "  head: X from column 1 (X); Z from column 3 (Z)\n"},
    {"binding and condition",
     "older(X,W)<-age(X,N),N>30,W='yes'\n"
     "\n"
     "age(P,Q)\n"
     "'ann',40\n"
     "'bob',25\n",
     {"--why=older(_,'yes')"},
     0,
     "older(_,'yes'): 1 row matches\n"
     "\n"
     "older row 1: 'ann','yes'\n"
     "  derived by rule 1 (in.txt:1): older(X,W)<-age(X,N),N>30,W='yes'\n"
     "  entry 1 age(X,N): age row 1: 'ann',40\n"
     "    loaded from in.txt:4\n"
     "  entry 2 W='yes': the value 'yes'\n"
     "  passed N>30: column 2 N holds 40\n"
     "  head: X from column 1 (X); W from column 3 (W)\n"},
    {"fallback",
     "h(X,Q)<-p(X,Y)\n"
     "\n"
     "p(A,B)\n"
     "'a',1\n",
     {"--why=h(_,_)"},
     0,
     "h(_,_): 1 row matches\n"
     "\n"
     "h row 1: 'a',1\n"
     "  derived by rule 1 (in.txt:1): h(X,Q)<-p(X,Y)\n"
     "  entry 1 p(X,Y): p row 1: 'a',1\n"
     "    loaded from in.txt:4\n"
     "  head: X from column 1 (X); Q from column 2 (Y), the last, by the fallback\n"},
    {"self-join",
     "same(X,Y)<-p(X,Y),p(Y,X)\n"
     "\n"
     "p(A,B)\n"
     "1,2\n"
     "2,1\n"
     "3,4\n",
     {"--why=same(1,_)"},
     0,
     "same(1,_): 1 row matches\n"
     "\n"
     "same row 1: 1,2\n"
     "  derived by rule 1 (in.txt:1): same(X,Y)<-p(X,Y),p(Y,X)\n"
     "  entry 1 p(X,Y): p row 1: 1,2\n"
     "    loaded from in.txt:4\n"
     "  entry 2 p(Y,X): p row 2: 2,1\n"
     "    loaded from in.txt:5\n"
     "  head: X from column 1 (X); Y from column 2 (Y)\n"},
    {"own head",
     "p(X,Y)<-p(Y,X)\n"
     "\n"
     "p(A,B)\n"
     "1,2\n",
     {"--why=p(_,_)"},
     0,
     "p(_,_): 2 rows match\n"
     "\n"
     "p row 1: 1,2\n"
     "  loaded from in.txt:4\n"
     "\n"
     "p row 2: 2,2\n"
     "  derived by rule 1 (in.txt:1): p(X,Y)<-p(Y,X)\n"
     "  entry 1 p(Y,X): p row 1: 1,2\n"
     "    loaded from in.txt:4\n"
     "  head: A from column 2 (X), the last, by the fallback; B from column 2 (X), the last, by "
     "the fallback\n"},
    {"namesakes",
     "q(X)<-p(X)\n"
     "p(X)<-q(X)\n"
     "\n"
     "p(A)\n"
     "'x'\n"
     "\n"
     "p(A)\n"
     "'y'\n",
     {"--why=p(_)"},
     0,
     "p(_): 3 rows match\n"
     "\n"
     "p row 1: 'y'\n"
     "  loaded from in.txt:8\n"
     "\n"
     "p#2 row 1: 'x'\n"
     "  loaded from in.txt:5\n"
     "\n"
     "p#2 row 2: 'x'\n"
     "  derived by rule 2 (in.txt:2): p(X)<-q(X)\n"
     "  entry 1 q(X): q row 1: 'x'\n"
     "    derived by rule 1 (in.txt:1): q(X)<-p(X)\n"
     "    entry 1 p(X): p#2 row 1: 'x'\n"
     "      loaded from in.txt:5\n"
     "    head: X from column 1 (X)\n"
     "  head: A from column 1 (X), the last, by the fallback\n"},
    {"depth and seen",
     "q(X,Y)<-p(X,Y)\n"
     "r(X,Z)<-q(X,Y),q(X,Z)\n"
     "\n"
     "p(A,B)\n"
     "1,2\n",
     {"--why=r(_,_)", "--depth=1"},
     0,
     "r(_,_): 1 row matches\n"
     "\n"
     "r row 1: 1,2\n"
     "  derived by rule 2 (in.txt:2): r(X,Z)<-q(X,Y),q(X,Z)\n"
     "  entry 1 q(X,Y): q row 1: 1,2\n"
     "    derived by rule 1; 1 level below not shown (--depth)\n"
     "  entry 2 q(X,Z): q row 1: 1,2\n"
     "    derived by rule 1; 1 level below not shown (--depth)\n"
     "  head: X from column 1 (X); Z from column 3 (Z)\n"},
    {"limit",
     "q(X)<-p(X)\n"
     "\n"
     "p(A)\n"
     "1\n"
     "1\n"
     "1\n",
     {"--why=q(1)", "--limit=2"},
     0,
     "q(1): 3 rows match\n"
     "\n"
     "q row 1: 1\n"
     "  derived by rule 1 (in.txt:1): q(X)<-p(X)\n"
     "  entry 1 p(X): p row 1: 1\n"
     "    loaded from in.txt:4\n"
     "  head: X from column 1 (X)\n"
     "\n"
     "q row 2: 1\n"
     "  derived by rule 1 (in.txt:1): q(X)<-p(X)\n"
     "  entry 1 p(X): p row 2: 1\n"
     "    loaded from in.txt:5\n"
     "  head: X from column 1 (X)\n"
     "\n"
     "1 more row not shown (--limit)\n"},
    {"no match",
     "q(X)<-p(X)\n"
     "\n"
     "p(A)\n"
     "1\n",
     {"--why=q(2)"},
     1,
     "q(2): no row matches; --why-not tells why\n"},
    {"unknown relation",
     "q(X)<-p(X)\n"
     "\n"
     "p(A)\n"
     "1\n",
     {"--why=zz(_)"},
     1,
     "zz(_): no relation of that name\n"},
    {"join runs dry",
     "gp(X,Z)<-parent(X,Y),parent(Y,Z)\n"
     "\n"
     "parent(A,B)\n"
     "'ann','bob'\n"
     "'bob','cid'\n"
     "'bob','dan'\n",
     {"--why-not=gp('bob',_)"},
     0,
     "gp('bob',_): no row matches\n"
     "\n"
     "rule 1 (in.txt:1): gp(X,Z)<-parent(X,Y),parent(Y,Z)\n"
     "  entry 1 parent(X,Y) with X = 'bob': 2 rows\n"
     "  entry 2 parent(Y,Z): no row joins\n"
     "    no row of it has Y = 'cid' or 'dan'\n"},
    {"closest rows",
     "gp(X,Z)<-parent(X,Y),parent(Y,Z)\n"
     "\n"
     "parent(A,B)\n"
     "'ann','bob'\n"
     "'bob','cid'\n"
     "'bob','dan'\n",
     {"--why-not=gp('ann','eve')"},
     0,
     "gp('ann','eve'): no row matches\n"
     "\n"
     "rule 1 (in.txt:1): gp(X,Z)<-parent(X,Y),parent(Y,Z)\n"
     "  entry 1 parent(X,Y) with X = 'ann': 1 row\n"
     "  entry 2 parent(Y,Z) with Z = 'eve': no row joins\n"
     "    closest: parent row 2: 'bob','cid' has Z = 'cid' where 'eve' was wanted\n"
     "    closest: parent row 3: 'bob','dan' has Z = 'dan' where 'eve' was wanted\n"},
    {"condition rejects",
     "older(X,W)<-age(X,N),N>30,W='yes'\n"
     "\n"
     "age(P,Q)\n"
     "'ann',40\n"
     "'bob',25\n",
     {"--why-not=older('bob',_)"},
     0,
     "older('bob',_): no row matches\n"
     "\n"
     "rule 1 (in.txt:1): older(X,W)<-age(X,N),N>30,W='yes'\n"
     "  entry 1 age(X,N) with X = 'bob': 1 row\n"
     "  entry 2 W='yes': 1 row joined\n"
     "  condition N>30 rejects every row left: column 2 N holds 25\n"},
    {"binding value",
     "older(X,W)<-age(X,N),N>30,W='yes'\n"
     "\n"
     "age(P,Q)\n"
     "'ann',40\n"
     "'bob',25\n",
     {"--why-not=older('ann','no')"},
     0,
     "older('ann','no'): no row matches\n"
     "\n"
     "rule 1 (in.txt:1): older(X,W)<-age(X,N),N>30,W='yes'\n"
     "  head column W always holds 'yes', the value of W='yes'\n"},
    {"binding before atom",
     "h(X,N)<-N=5,p(X,N)\n"
     "\n"
     "p(A,B)\n"
     "'a',7\n",
     {"--why-not=h('a',7)"},
     0,
     "h('a',7): no row matches\n"
     "\n"
     "rule 1 (in.txt:1): h(X,N)<-N=5,p(X,N)\n"
     "  head column N always holds 5, the value of N=5\n"
     "    in.txt:1:9: warning: 'N=5' stands before the atom that binds 'N', so it is a binding, "
     "not a filter: the atom's rows are not tested, and the head takes '5' for 'N' "
     "[binding-before-atom]\n"
     "    help: move 'N=5' behind 'p(X,N)' to keep only the rows whose N is 5\n"},
    {"unknown atom",
     "h(X)<-p(X),nope(X)\n"
     "\n"
     "p(A)\n"
     "1\n",
     {"--why-not=h(1)"},
     0,
     "h(1): no row matches\n"
     "\n"
     "rule 1 (in.txt:1): h(X)<-p(X),nope(X)\n"
     "  entry 1 p(X) with X = 1: 1 row\n"
     "  entry 2 nope(X): no row joins\n"
     "    in.txt:1:12: warning: unknown relation 'nope' matches no rows [unknown-relation]\n"},
    {"fallback shared",
     "h(X,Q)<-p(X,Y)\n"
     "\n"
     "p(A,B)\n"
     "'a',1\n",
     {"--why-not=h(_,2)"},
     0,
     "h(_,2): no row matches\n"
     "\n"
     "rule 1 (in.txt:1): h(X,Q)<-p(X,Y)\n"
     "  entry 1 p(X,Y) with Y = 2 (for Q, by the fallback to the last column): no row\n"
     "    in.txt:1:5: warning: head column 'Q' is named by no column of the body, so it takes the "
     "last column, 'Y' [unbound-head-column]\n"
     "    closest: p row 1: 'a',1 has Y = 1 where 2 was wanted\n"},
    {"not written",
     "q(X)<-p(X)\n"
     "\n"
     "p(A)\n"
     "1\n"
     "2\n",
     {"--why-not=p(3)"},
     0,
     "p(3): no row matches\n"
     "no rule writes p; its 2 rows were loaded from in.txt:4 to line 5\n"},
    {"row present",
     "q(X)<-p(X)\n"
     "\n"
     "p(A)\n"
     "1\n",
     {"--why-not=q(1)"},
     1,
     "a row matches, so here is why it is there\n"
     "q(1): 1 row matches\n"
     "\n"
     "q row 1: 1\n"
     "  derived by rule 1 (in.txt:1): q(X)<-p(X)\n"
     "  entry 1 p(X): p row 1: 1\n"
     "    loaded from in.txt:4\n"
     "  head: X from column 1 (X)\n"},
    {"two rules",
     "q(X)<-p(X),X>5\n"
     "q(X)<-p(X),X<0\n"
     "\n"
     "p(A)\n"
     "1\n",
     {"--why-not=q(1)"},
     0,
     "q(1): no row matches\n"
     "\n"
     "rule 1 (in.txt:1): q(X)<-p(X),X>5\n"
     "  entry 1 p(X) with X = 1: 1 row\n"
     "  condition X>5 rejects every row left: column 1 X holds 1\n"
     "\n"
     "rule 2 (in.txt:2): q(X)<-p(X),X<0\n"
     "  entry 1 p(X) with X = 1: 1 row\n"
     "  condition X<0 rejects every row left: column 1 X holds 1\n"},
};

// Failures don't stop the loop, so one run reports every case that differs.
TEST_F(WhyTest, AnswersSmallProgramsExactly) {
  for (const Case& c : kCases) {
    RunResult r = run(c.args, c.input);
    // Streaming r shows the child's stderr as well, which is where to look when the status is not
    // the expected one.
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r;
    // All cases fail at this same line, so the name is what tells them apart.
    EXPECT_EQ(r.out, c.out) << c.name;
    // Nothing but the input is written.
    EXPECT_EQ(dir_.entries(), std::set<std::string>{"in.txt"}) << c.name;
  }
}

TEST_F(WhyTest, JsonIsOneDocumentWithTheTreeFields) {
  // Picked by position: a case inserted before this one in kCases would silently change the input
  // here.
  const std::string input = kCases[5].input;  // namesakes, a derived row from a derived row
  RunResult why = run({"--why=p(_)", "--format=json"}, input);
  EXPECT_EQ(why.status, 0) << why;
  // The searches below look at fragments and say nothing of the text around them, so the syntax of
  // the whole output is checked here.
  EXPECT_TRUE(jsoncheck::Checker(why.out).document()) << why.out;
  // The row that rule 2 adds: 'x' goes from p#2 row 1 to q row 1 and back into p#2 as row 2, hence
  // instance 2 and position 2. The search depends on the order of the keys and on there being no
  // spaces. It stops inside the nested row, leaving the fields after its position open.
  EXPECT_NE(why.out.find("{\"relation\":\"p\",\"instance\":2,\"position\":2,\"cells\":[\"x\"],"
                         "\"origin\":{\"kind\":\"derived\",\"rule\":2,\"line\":2,\"sources\":[{"
                         "\"entry\":1,\"item\":\"q(X)\",\"kind\":\"atom\",\"row\":{"
                         "\"relation\":\"q\",\"instance\":1,\"position\":1"),
            std::string::npos)
      << why.out;
  EXPECT_NE(why.out.find("\"origin\":{\"kind\":\"loaded\",\"file\":\"in.txt\",\"line\":5}"),
            std::string::npos)
      << why.out;

  // Also picked by position: index 12 is "condition rejects", where bob is 25 and the rule wants
  // N>30.
  RunResult whyNot = run({"--why-not=older('bob',_)", "--format=json"}, kCases[12].input);
  EXPECT_EQ(whyNot.status, 0) << whyNot;
  EXPECT_TRUE(jsoncheck::Checker(whyNot.out).document()) << whyNot.out;
  EXPECT_NE(whyNot.out.find("\"reason\":\"condition\""), std::string::npos) << whyNot.out;
  // One row reaches the condition, so the values seen are just "25" and none are left over to
  // count in "more". Operand and seen values are strings, while the column is a number.
  EXPECT_NE(
      whyNot.out.find("\"condition\":\"N>30\",\"operator\":\">\",\"operand\":\"30\",\"column\":2,"
                      "\"seen\":[\"25\"],\"more\":0"),
      std::string::npos)
      << whyNot.out;
}

// The rule is in in.txt and the rows are in a CSV file, so one answer has to cite both files.
TEST_F(WhyTest, LoadedRowsOfDataFilesNameTheirLine) {
  // Written before the run, into the directory the child starts in, because -d names it without a
  // path. The quotes around bob in the last row are CSV quoting: the value must still join the
  // plain bob above it.
  writeFile(dir_.file("parent.csv"), "A,B\nann,bob\n\"bob\",cid\n");
  RunResult r = run({"--why=gp(_,_)", "-d", "parent.csv"}, "gp(X,Z)<-parent(X,Y),parent(Y,Z)\n");
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "gp(_,_): 1 row matches\n"
            "\n"
            "gp row 1: 'ann','cid'\n"
            "  derived by rule 1 (in.txt:1): gp(X,Z)<-parent(X,Y),parent(Y,Z)\n"
            "  entry 1 parent(X,Y): parent row 1: 'ann','bob'\n"
            "    loaded from parent.csv:2\n"
            "  entry 2 parent(Y,Z): parent row 2: 'bob','cid'\n"
            "    loaded from parent.csv:3\n"
            "  head: X from column 1 (X); Z from column 3 (Z)\n");
  // The input has no rules, just an empty line, since run() always passes an in.txt. parent.csv is
  // still there from the first run, and --data= is the other spelling of -d.
  RunResult notWritten = run({"--why-not=parent('x',_)", "--data=parent.csv"}, "\n");
  EXPECT_EQ(notWritten.status, 0) << notWritten;
  EXPECT_EQ(notWritten.out,
            "parent('x',_): no row matches\n"
            "no rule writes parent; its 2 rows were loaded from parent.csv:2 to line 3\n");
}

// A command line that can't be accepted ends with status 2, apart from the 1 that stands for a
// question whose premise fails.
TEST_F(WhyTest, UsageErrors) {
  struct Usage {
    std::vector<std::string> args;
    // The expected first line of stderr, without its newline.
    const char* message;
  };
  // In order: a query without a row, a query without a name, two options that exclude each other,
  // a limit just below its lowest value, a depth that is no number, and a limit with neither --why
  // nor --why-not.
  const Usage usages[] = {
      {{"--why=older"},
       "relrule: error: a query is a relation and a row, NAME(V1,...), not 'older'"},
      {{"--why=(1)"}, "relrule: error: a query is a relation and a row, NAME(V1,...), not '(1)'"},
      {{"--why=p(1)", "--why-not=p(1)"},
       "relrule: error: options '--why' and '--why-not' cannot be combined"},
      {{"--why=p(1)", "--limit=0"},
       "relrule: error: the limit must be a number from 1 on, not '0'"},
      {{"--why=p(1)", "--depth=x"},
       "relrule: error: the depth must be a number from 1 on, not 'x'"},
      {{"--limit=3", "--check"},
       "relrule: error: options '--limit' and '--depth' are for --why and --why-not"},
  };
  for (const Usage& u : usages) {
    // The program is valid and p(1) is a row of it, so a refusal has to come from the options and
    // not from the input.
    RunResult r = run(u.args, "q(X)<-p(X)\n\np(A)\n1\n");
    EXPECT_EQ(r.status, 2) << r;
    // Nothing may reach stdout, not even part of an answer.
    EXPECT_EQ(r.out, "");
    // Lines after the first are left open. If there is no newline, find gives npos and substr
    // takes the whole text, so the comparison still works.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), u.message) << r;
  }
}

}  // namespace
}  // namespace relrule::e2e
