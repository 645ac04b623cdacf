// The rule phase over whole input texts: head creation and reuse, body
// splitting, atom arguments, the join chain, projection onto the head and the
// catalogue order after each rule.
#include "eval/rule_phase.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "base/output_buffer.h"
#include "driver/loader.h"
#include "driver/modes.h"
#include "driver/result_writer.h"
#include "driver/test_files.h"
#include "store/catalogue.h"

namespace relrule {
namespace {

using testfiles::loadText;

// The relation part of the result file: every relation's header line, rows
// and empty line, in catalogue order.
std::string relationsText(const Catalogue& catalogue) {
  OutputBuffer out;
  writeResult(out, RuleList(), catalogue);
  return out.contents().substr(1);  // the empty line behind the (no) rules
}

struct Outcome {
  std::string relations;
  std::string warnings;
};

Outcome evaluate(std::string_view input) {
  Catalogue catalogue;
  RuleList rules;
  loadText(input, catalogue, rules);
  std::ostringstream warnings;
  evaluateProgram(catalogue, rules, RuleReporting{"in.txt", warnings});
  return Outcome{relationsText(catalogue), warnings.str()};
}

struct Case {
  const char* what;
  const char* input;
  const char* relations;      // the relation part of the result
  const char* warnings = "";  // everything written to the warnings stream
};

const Case kCases[] = {
    {"two atoms joined on a shared variable",
     "grandparent(X,Z)<-parent(X,Y),parent(Y,Z)\n"
     "\n"
     "parent(A,B)\n'ann','bob'\n'bob','cid'\n'bob','dan'\n",
     "parent(A,B)\n'ann','bob'\n'bob','cid'\n'bob','dan'\n\n"
     "grandparent(X,Z)\n'ann','cid'\n'ann','dan'\n\n"},

    {"condition and constant binding",
     "older(X,W)<-age(X,N),N>30,W='yes'\n"
     "\n"
     "age(P,Q)\n'ann',40\n'bob',25\n'cid',35\n",
     "age(P,Q)\n'ann',40\n'bob',25\n'cid',35\n\n"
     "older(X,W)\n'ann','yes'\n'cid','yes'\n\n"},

    {"an empty rule list leaves the catalogue as loaded",
     "\n"
     "b(K)\n1\n\na(K)\n2\n",
     "b(K)\n1\n\na(K)\n2\n\n"},

    {"a new head is written with its columns even without rows",
     "q(X,Y)<-p(X,Y),X=9\n"
     "\n"
     "p(A,B)\n1,2\n",
     "p(A,B)\n1,2\n\nq(X,Y)\n\n"},

    {"a second rule for a head appends under the first rule's columns",
     "r(X,Y)<-p(X,Y)\n"
     "r(Y,Z,W)<-p(Y,Z)\n"
     "\n"
     "p(A,B)\n1,2\n",
     // The second rule projects onto X,Y: X is missing and reads Z, Y reads Y.
     "p(A,B)\n1,2\n\nr(X,Y)\n1,2\n2,1\n\n"},

    {"a loaded head relation keeps its column names",
     "q(X,Y)<-p(B,A)\n"
     "\n"
     "p(C,D)\n1,2\n\nq(A,B)\n3,4\n",
     "p(C,D)\n1,2\n\nq(A,B)\n3,4\n2,1\n\n"},

    {"a trailing comma in the head column list adds no column",
     "h(X,Y,)<-p(X,Y)\n"
     "\n"
     "p(A,B)\n1,2\n",
     "p(A,B)\n1,2\n\nh(X,Y)\n1,2\n\n"},

    {"an empty name between commas is a column",
     "h(X,,Y)<-p(X,Y)\n"
     "\n"
     "p(A,B)\n1,2\n",
     // The empty-named column is missing from the join and reads the last column.
     "p(A,B)\n1,2\n\nh(X,,Y)\n1,2,2\n\n"},

    {"a head without parentheses is named by the whole head and has no columns",
     "h<-p(X)\n"
     "\n"
     "p(A)\n1\n",
     // Each derived row is projected onto no columns: one empty row line.
     "p(A)\n1\n\nh()\n\n\n"},

    {"the head moves to the end of the catalogue",
     "a(X)<-b(X)\n"
     "\n"
     "a(K)\n'old'\n\nb(K)\n'new'\n",
     "b(K)\n'new'\n\na(K)\n'old'\n'new'\n\n"},

    {"heads end up in the order of the last rule that wrote each",
     "a(X)<-c(X)\n"
     "b(X)<-c(X)\n"
     "a(X)<-c(X)\n"
     "\n"
     "a(K)\n\nb(K)\n\nc(K)\n7\n",
     "c(K)\n7\n\nb(K)\n7\n\na(K)\n7\n7\n\n"},

    {"of two relations of one name, the first receives the rows and moves",
     "p(X)<-q(X)\n"
     "p(Y)<-q(Y)\n"
     "\n"
     "p(A)\n1\n\np(B)\n2\n\nq(C)\n9\n",
     "q(C)\n9\n\np(A)\n1\n9\n\np(B)\n2\n9\n\n"},

    {"a blank after the arrow belongs to the relation name",
     "h(X)<- p(X)\n"
     "\n"
     "p(A)\n1\n",
     "p(A)\n1\n\nh(X)\n\n",
     "in.txt:1:7: warning: unknown relation ' p' matches no rows [unknown-relation]\n"
     "help: did you mean 'p'?\n"},

    {"a blank before a comparison makes it an ignored item",
     "h(X)<-p(X), X=5\n"
     "\n"
     "p(A)\n1\n5\n",
     "p(A)\n1\n5\n\nh(X)\n1\n5\n\n"},

    {"a variable written twice renames only the first column",
     "h(X,B)<-p(X,X)\n"
     "\n"
     "p(A,B)\n1,1\n1,2\n",
     "p(A,B)\n1,1\n1,2\n\nh(X,B)\n1,1\n1,2\n\n"},

    {"constants match the cell text exactly",
     "h(Y)<-p('ann',Y)\n"
     "k(Y)<-p(5,Y)\n"
     "\n"
     "p(A,B)\n'ann',1\n'annie',2\nann,3\n5,4\n05,5\n'5',6\n",
     "p(A,B)\n'ann',1\n'annie',2\n'ann',3\n5,4\n05,5\n5,6\n\n"
     "h(Y)\n1\n3\n\nk(Y)\n4\n6\n\n"},

    {"a constant does not rename its column",
     "h(X,A)<-p(1,X)\n"
     "\n"
     "p(A,B)\n1,2\n3,4\n",
     "p(A,B)\n1,2\n3,4\n\nh(X,A)\n2,1\n\n"},

    {"a negative number is a variable",
     "h(-3,X)<-p(-3,X)\n"
     "\n"
     "p(A,B)\n-3,1\n7,2\n",
     "p(A,B)\n'-3',1\n7,2\n\nh(-3,X)\n'-3',1\n7,2\n\n"},

    {"a quoted constant cannot hold a comma",
     "h(b')<-p('a,b')\n"
     "\n"
     "p(A,B)\n'',1\n'a',2\n,3\n",
     // 'a is the constant with the empty value, b' a variable.
     "p(A,B)\n'',1\n'a',2\n'',3\n\nh(b')\n1\n3\n\n"},

    {"atoms without a comma between them are two atoms",
     "h(X,Y)<-p(X)q(Y)\n"
     "\n"
     "p(A)\n1\n2\n\nq(B)\n3\n",
     "p(A)\n1\n2\n\nq(B)\n3\n\nh(X,Y)\n1,3\n2,3\n\n"},

    {"an unclosed parenthesis drops the rest of the body",
     "h(X)<-p(X),q(X,X=1\n"
     "\n"
     "p(A)\n1\n2\n\nq(A)\n9\n",
     "p(A)\n1\n2\n\nq(A)\n9\n\nh(X)\n1\n2\n\n"},

    {"a rule reading its own head sees it without its own new rows",
     "p(X)<-p(X)\n"
     "\n"
     "p(A)\n1\n2\n",
     "p(A)\n1\n2\n1\n2\n\n"},

    {"a later rule sees the rows of an earlier one",
     "h(X)<-p(X)\n"
     "k(X)<-h(X)\n"
     "\n"
     "p(A)\n1\n",
     "p(A)\n1\n\nh(X)\n1\n\nk(X)\n1\n\n"},

    {"a single atom over a doubled row derives it twice",
     "h(X,Y)<-p(X,Y)\n"
     "\n"
     "p(A,B)\n1,2\n1,2\n3,4\n",
     "p(A,B)\n1,2\n1,2\n3,4\n\nh(X,Y)\n1,2\n1,2\n3,4\n\n"},

    {"a rule without relation-making items derives nothing but moves its head",
     "a(Q)\n"
     "n(X)<-X<5,junk\n"
     "\n"
     "a(K)\n'old'\n\nb(K)\n'x'\n",
     "b(K)\n'x'\n\na(K)\n'old'\n\nn(X)\n\n"},

    {"a body atom naming no relation matches no rows",
     "h(X)<-p(X),nope(Y)\n"
     "\n"
     "p(A)\n1\n",
     "p(A)\n1\n\nh(X)\n\n",
     "in.txt:1:12: warning: unknown relation 'nope' matches no rows [unknown-relation]\n"},

    {"a variable beyond the relation's columns renames nothing",
     "h(X,Y)<-p(X,Y)\n"
     "\n"
     "p(A)\n1,2\n",
     // Y names no column, so the head column Y reads the last column, X.
     "p(A)\n1,2\n\nh(X,Y)\n1,1\n\n"},

    {"a variable beyond the relation's columns is still bound",
     "h(X,Y)<-p(X,Y),Y=7\n"
     "\n"
     "p(A)\n1,2\n",
     // Y=7 is a condition on a name no column bears, not a binding of Y.
     "p(A)\n1,2\n\nh(X,Y)\n1,1\n\n"},

    {"an uppercase-initial item with parentheses is a comparison",
     "h(X)<-p(X),Parent(X,Y)\n"
     "\n"
     "p(A)\n1\n2\n\nParent(A,B)\n",
     "p(A)\n1\n2\n\nParent(A,B)\n\nh(X)\n1\n2\n\n"},

    {"a head column the join lacks takes the last joined column",
     "h(X,Q)<-p(X,Y,Z)\n"
     "\n"
     "p(A,B,C)\n1,2,3\n",
     "p(A,B,C)\n1,2,3\n\nh(X,Q)\n1,3\n\n"},

    {"short rows read the missing cells as empty values",
     "h(X,Y)<-p(X,Y)\n"
     "\n"
     "p(A,B)\n1\n2,3\n",
     "p(A,B)\n1\n2,3\n\nh(X,Y)\n1,''\n2,3\n\n"},
};

TEST(RulePhaseTest, EvaluatesRuleTexts) {
  for (const Case& c : kCases) {
    Outcome out = evaluate(c.input);
    EXPECT_EQ(out.relations, c.relations) << c.what << "\n" << c.input;
    EXPECT_EQ(out.warnings, c.warnings) << c.what << "\n" << c.input;
  }
}

TEST(RulePhaseTest, UnknownRelationWarnsOnceAndLaterRulesRun) {
  Outcome out = evaluate(
      "h(X)<-nope(X)\n"
      "g(X)<-p(X)\n"
      "\n"
      "p(A)\n1\n");
  EXPECT_EQ(out.warnings,
            "in.txt:1:7: warning: unknown relation 'nope' matches no rows [unknown-relation]\n");
  EXPECT_EQ(out.relations, "p(A)\n1\n\nh(X)\n\ng(X)\n1\n\n");
}

TEST(RulePhaseTest, EachUnknownAtomWarnsOnce) {
  Outcome out = evaluate(
      "h(X)<-nope(X),gone(Y),nope(Z)\n"
      "\n"
      "p(A)\n1\n");
  EXPECT_EQ(out.warnings,
            "in.txt:1:7: warning: unknown relation 'nope' matches no rows [unknown-relation]\n"
            "in.txt:1:15: warning: unknown relation 'gone' matches no rows [unknown-relation]\n"
            "in.txt:1:23: warning: unknown relation 'nope' matches no rows [unknown-relation]\n");
}

// The derived rows are copies: the head relation owns its cells after the
// rule, also when the rule read the head itself and the head grew.
TEST(RulePhaseTest, SelfReadingRulesRepeatedKeepTheirRows) {
  Catalogue catalogue;
  RuleList rules;
  loadText("p(X)<-p(X)\n\np(A)\n'a'\n'b'\n", catalogue, rules);
  for (int i = 0; i < 4; ++i) evaluateRule(catalogue, rules.front());
  const Table* p = catalogue.find("p");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->rowCount(), 32u);
  for (std::size_t r = 0; r < p->rowCount(); ++r)
    EXPECT_EQ(p->row(r)[0].getValue(), r % 2 == 0 ? "a" : "b") << r;
}

}  // namespace
}  // namespace relrule
