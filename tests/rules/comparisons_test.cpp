// Comparison items: the unquoted text, the choice between condition and
// constant binding, the filter over the joined rows and the column swaps that
// carry a binding's constant into the head.
#include "rules/comparisons.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "driver/loader.h"
#include "driver/test_files.h"
#include "eval/rule_phase.h"
#include "exec/view.h"
#include "store/catalogue.h"

namespace relrule {
namespace {

using testfiles::loadText;

using Rows = std::vector<std::vector<std::string>>;

Rows rowsOf(const Table& table) {
  Rows rows;
  for (std::size_t r = 0; r < table.rowCount(); ++r) {
    std::vector<std::string>& row = rows.emplace_back();
    for (const Field& cell : table.row(r)) row.emplace_back(cell.getValue());
  }
  return rows;
}

// Evaluates the rules of the input and gives the rows of the relation head.
Rows headRows(std::string_view input, std::string_view head) {
  Catalogue catalogue;
  RuleList rules;
  loadText(input, catalogue, rules);
  evaluateRules(catalogue, rules);
  const Table* table = catalogue.find(head);
  EXPECT_NE(table, nullptr) << input;
  return table ? rowsOf(*table) : Rows();
}

std::vector<std::string> namesOf(const Schema& schema) {
  std::vector<std::string> names;
  for (const Column& c : schema) names.push_back(c.first);
  return names;
}

TEST(UnquoteItemTest, DropsFirstQuoteAndLastCharacter) {
  struct Case {
    const char* item;
    const char* unquoted;
  };
  const Case cases[] = {
      {"X='abc'", "X=abc"}, {"X<'5'", "X<5"},   {"X='", "X="},  {"X<5", "X<5"},
      {"X=abc", "X=abc"},   {"X='abc", "X=ab"}, {"X=''", "X="}, {"X='a'b'", "X=a'b"},
  };
  for (const Case& c : cases) EXPECT_EQ(unquoteItem(c.item), c.unquoted) << c.item;
}

// How comparison items are read, from rule text to the rule's plan: which
// become conditions (with their unquoted text) and which constant bindings
// (variable, generated column, value).
struct BindingText {
  std::string variable, column, value;
  friend bool operator==(const BindingText&, const BindingText&) = default;
  friend std::ostream& operator<<(std::ostream& os, const BindingText& b) {
    return os << b.variable << "/" << b.column << "=" << b.value;
  }
};

struct Read {
  std::vector<std::string> conditions;
  std::vector<BindingText> bindings;
};

std::vector<Read> readRules(const std::string& rules) {
  testfiles::Loaded loaded = loadText(rules + "\nn(A)\n1\n\nm(A,B)\n1,2\n");
  std::vector<Read> out;
  forEachRule(loaded.catalogue, loaded.rules, [&](const RulePlan& plan, Catalogue&) {
    Read& r = out.emplace_back();
    for (const Condition& c : plan.conditions) r.conditions.push_back(c.text);
    for (const BindingPair& b : plan.bindings)
      r.bindings.push_back({b.variable, b.column, b.value});
  });
  return out;
}

TEST(AddComparisonItemTest, ChoosesConditionOrBinding) {
  const std::string E0 = "ExtremalisClumnName0";
  struct Case {
    const char* rule;
    std::vector<std::string> conditions;
    std::vector<BindingText> bindings;
  };
  const Case cases[] = {
      {"h(X)<-X<5", {"X<5"}, {}},
      {"h(X)<-X>'5'", {"X>5"}, {}},
      {"h(X)<-n(X),X", {"X"}, {}},
      {"h(X)<-n(X),X='abc'", {"X=abc"}, {}},
      {"h(X)<-m(Y,X),X=Y", {"X=Y"}, {}},
      {"h(X)<-X=5", {}, {{"X", E0, "5"}}},
      {"h(X)<-X='abc'", {}, {{"X", E0, "abc"}}},
      {"h(X)<-n(Y),X=5", {}, {{"X", E0, "5"}}},
      {"h(X)<-X=", {}, {{"X", E0, ""}}},
      {"h(X)<-X='a", {}, {{"X", E0, ""}}},
      {"h(X)<-X=a=b", {}, {{"X", E0, "a=b"}}},
      // X<=, X>= and X!= bind variables named X<, X> and X!, unless an atom
      // bound a variable of exactly that name.
      {"h(X)<-n(X),X<=5", {}, {{"X<", E0, "5"}}},
      {"h(X)<-n(X),X>=5", {}, {{"X>", E0, "5"}}},
      {"h(X)<-n(X),X!=5", {}, {{"X!", E0, "5"}}},
      {"h(X)<-n(X<),X<=5", {"X<=5"}, {}},
      // The variable is the item before "=" as written, quote included.
      {"h(X)<-X'=5'", {}, {{"X'", E0, "5"}}},
      // A binding does not bind its variable: a second one is a binding too,
      // and bindings are numbered within their rule.
      {"h(A)<-A=1,N<3,A=2,B='x'",
       {"N<3"},
       {{"A", E0, "1"}, {"A", "ExtremalisClumnName1", "2"}, {"B", "ExtremalisClumnName2", "x"}}},
  };
  for (const Case& c : cases) {
    std::vector<Read> read = readRules(std::string(c.rule) + "\n");
    ASSERT_EQ(read.size(), 1u) << c.rule;
    EXPECT_EQ(read[0].conditions, c.conditions) << c.rule;
    EXPECT_EQ(read[0].bindings, c.bindings) << c.rule;
  }
}

TEST(AddComparisonItemTest, NumberingStartsAgainWithEachRule) {
  std::vector<Read> read = readRules("h(A)<-A=1,B=2\ng(C)<-C=9\n");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].bindings, (std::vector<BindingText>{{"C", "ExtremalisClumnName0", "9"}}));
}

// The generated name of a binding is visible when a body atom behind the
// binding bound the same variable: the atom's column takes the generated
// name. A head column of that name then reads the atom's values only when the
// numbering restarted with the rule.
TEST(ComparisonRulesTest, NumberingRestartsWithEachRule) {
  Rows rows = headRows(
      "first(W,V)<-W=1,V=2\n"
      "h(X,ExtremalisClumnName0)<-X=5,m(X,Y)\n"
      "\n"
      "m(A,B)\n1,'a'\n2,'b'\n",
      "h");
  EXPECT_EQ(rows, (Rows{{"5", "1"}, {"5", "2"}}));
}

const char kNumbers[] =
    "\n"
    "n(A)\n1\n5\n10\n\n"
    "age(P,Q)\n'ann',40\n'bob',25\n'cid',30\n'dan',35\n\n"
    "m(A,B)\n1,'a'\n5,'b'\n10,'c'\n\n"
    "t(A,B)\n'a','a'\n'Y','b'\n'X',3\n";

TEST(ComparisonRulesTest, FiltersAndBindsThroughWholeRules) {
  struct Case {
    const char* rule;
    Rows rows;  // of the head relation h
  };
  const Case cases[] = {
      // Numeric comparisons; 30 passes neither.
      {"h(X)<-age(X,N),N>30", {{"ann"}, {"dan"}}},
      {"h(X)<-age(X,N),N<30", {{"bob"}}},
      // Equality on a bound variable, quoted or not.
      {"h(X)<-age(X,N),X='bob'", {{"bob"}}},
      {"h(X)<-age(X,N),X=bob", {{"bob"}}},
      {"h(X)<-age(X,N),N=025", {}},
      // Only the first condition on a column counts.
      {"h(X)<-n(X),X>2,X<9", {{"5"}, {"10"}}},
      {"h(X)<-n(X),X<9,X>2", {{"1"}, {"5"}}},
      // X<= and X>= bind variables named X< and X>; X itself is not filtered.
      {"h(X)<-n(X),X<=5", {{"1"}, {"5"}, {"10"}}},
      {"h(X)<-n(X),X>=5", {{"1"}, {"5"}, {"10"}}},
      {"h(X,X<)<-n(X),X<=5", {{"1", "5"}, {"5", "5"}, {"10", "5"}}},
      // An atom variable X< makes X<=5 a condition: "=" is the operator.
      {"h(X<)<-n(X<),X<=5", {{"5"}}},
      // A condition on a variable no atom bound filters nothing.
      {"h(X)<-n(X),Z<5", {{"1"}, {"5"}, {"10"}}},
      // Constant bindings fill the head column.
      {"h(X,W)<-n(X),W='yes'", {{"1", "yes"}, {"5", "yes"}, {"10", "yes"}}},
      {"h(X,W)<-n(X),W=7", {{"1", "7"}, {"5", "7"}, {"10", "7"}}},
      // Before the atom that binds X: a binding, the atom's rows stay and the
      // head takes the constant. After it: a condition.
      {"h(X,Y)<-X=5,m(X,Y)", {{"5", "a"}, {"5", "b"}, {"5", "c"}}},
      {"h(X,Y)<-m(X,Y),X=5", {{"5", "b"}}},
      // The operand is text, never a column.
      {"h(X)<-t(X,Y),X=Y", {{"Y"}}},
      // A blank makes the left side "X ", which names no column.
      {"h(X)<-n(X),X < 5", {{"1"}, {"5"}, {"10"}}},
      // A binding alone derives exactly one row.
      {"h(W)<-W=7", {{"7"}}},
      {"h(A,B)<-A=1,B='two'", {{"1", "two"}}},
      // X='a,b' is the binding X='a with the empty value and the ignored b'.
      {"h(X)<-X='a,b'", {{""}}},
      // A condition without an operator that names a column tests nothing.
      {"h(X)<-n(X),X", {{"1"}, {"5"}, {"10"}}},
      {"h(X)<-n(X),X,X<3", {{"1"}, {"5"}, {"10"}}},
      // The binding's swap happens after the conditions: W<5 names no column.
      {"h(W)<-n(X),W=9,W<5", {{"9"}, {"9"}, {"9"}}},
  };
  for (const Case& c : cases) {
    std::string input = std::string(c.rule) + "\n" + kNumbers;
    EXPECT_EQ(headRows(input, "h"), c.rows) << c.rule;
  }
}

TEST(ApplyConditionsTest, FirstConditionPerColumnTestsEveryColumnOfThatName) {
  Table source("s");
  source.addColumn("X", "S");
  source.addColumn("Y", "S");
  source.addColumn("X", "S");
  source.insert(Row{Field(kUnquoted, "1"), Field(kUnquoted, "7"), Field(kUnquoted, "1")});
  source.insert(Row{Field(kUnquoted, "1"), Field(kUnquoted, "7"), Field(kUnquoted, "9")});
  source.insert(Row{Field(kUnquoted, "9"), Field(kUnquoted, "7"), Field(kUnquoted, "1")});
  source.insert(Row{Field(kUnquoted, "2"), Field(kUnquoted, "8"), Field(kUnquoted, "2")});
  View view = viewOf(source);
  std::vector<Condition> conditions;
  for (const char* text : {"X<5", "Y=7", "X>0", "Y=8"}) conditions.push_back(parseCondition(text));
  applyConditions(view, conditionPattern(view.schema, conditions));
  ASSERT_EQ(view.rows, 1u);
  EXPECT_EQ(view.slot(0, 0)->getValue(), "1");
  EXPECT_EQ(view.slot(0, 2)->getValue(), "1");
}

TEST(ApplyBindingsTest, SwapsTheVariableAndTheBindingColumn) {
  struct Case {
    const char* what;
    std::vector<std::string> columns;
    std::vector<std::pair<std::string, std::string>> bindings;  // variable, column
    std::vector<std::string> renamed;
  };
  const Case cases[] = {
      {"no column bears the variable, binding column last",
       {"X", "N", "ExtremalisClumnName0"},
       {{"W", "ExtremalisClumnName0"}},
       {"X", "N", "W"}},
      {"no column bears the variable, binding column not last",
       {"ExtremalisClumnName0", "Y"},
       {{"W", "ExtremalisClumnName0"}},
       {"W", "ExtremalisClumnName0"}},
      {"a column bears the variable",
       {"ExtremalisClumnName0", "X", "Y"},
       {{"X", "ExtremalisClumnName0"}},
       {"X", "ExtremalisClumnName0", "Y"}},
      {"a second pair acts on the names the first one left",
       {"ExtremalisClumnName0", "ExtremalisClumnName1", "X"},
       {{"X", "ExtremalisClumnName0"}, {"X", "ExtremalisClumnName1"}},
       {"ExtremalisClumnName1", "X", "ExtremalisClumnName0"}},
      {"two bindings of different variables, neither borne",
       {"ExtremalisClumnName0", "ExtremalisClumnName1"},
       {{"A", "ExtremalisClumnName0"}, {"B", "ExtremalisClumnName1"}},
       {"A", "B"}},
  };
  for (const Case& c : cases) {
    Schema schema;
    for (const std::string& name : c.columns) schema.emplace_back(name, "S");
    std::vector<BindingPair> bindings;
    for (const auto& [variable, column] : c.bindings)
      bindings.push_back(BindingPair{variable, column, "", 0});
    applyBindings(schema, bindings);
    EXPECT_EQ(namesOf(schema), c.renamed) << c.what;
  }
}

}  // namespace
}  // namespace relrule
