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
#include "store/catalogue.h"
#include "store/view.h"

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

TEST(AddComparisonItemTest, ChoosesConditionOrBinding) {
  struct Case {
    const char* item;
    std::vector<std::string> bound;
    const char* condition;  // nullptr: a binding is expected
    const char* variable;   // of the binding
    const char* value;      // of the binding
  };
  const Case cases[] = {
      {"X<5", {}, "X<5", nullptr, nullptr},
      {"X>'5'", {}, "X>5", nullptr, nullptr},
      {"X", {"X"}, "X", nullptr, nullptr},
      {"X='abc'", {"X"}, "X=abc", nullptr, nullptr},
      {"X=Y", {"Y", "X"}, "X=Y", nullptr, nullptr},
      {"X=5", {}, nullptr, "X", "5"},
      {"X='abc'", {}, nullptr, "X", "abc"},
      {"X=5", {"Y"}, nullptr, "X", "5"},
      {"X=", {}, nullptr, "X", ""},
      {"X='a", {}, nullptr, "X", ""},
      {"X=a=b", {}, nullptr, "X", "a=b"},
      {"X<=5", {"X"}, nullptr, "X<", "5"},
      {"X>=5", {"X"}, nullptr, "X>", "5"},
      {"X!=5", {"X"}, nullptr, "X!", "5"},
      {"X<=5", {"X<"}, "X<=5", nullptr, nullptr},
      // The variable is the item before "=" as written, quote included.
      {"X'=5'", {}, nullptr, "X'", "5"},
  };
  for (const Case& c : cases) {
    RuleState state;
    state.boundVariables.insert(c.bound.begin(), c.bound.end());
    addComparisonItem(c.item, state);
    if (c.condition != nullptr) {
      ASSERT_EQ(state.conditions.size(), 1u) << c.item;
      EXPECT_EQ(state.conditions[0].text, c.condition) << c.item;
      EXPECT_TRUE(state.bindings.empty()) << c.item;
      EXPECT_TRUE(state.relations.empty()) << c.item;
      EXPECT_EQ(state.bindingCounter, 0) << c.item;
      continue;
    }
    EXPECT_TRUE(state.conditions.empty()) << c.item;
    ASSERT_EQ(state.bindings.size(), 1u) << c.item;
    EXPECT_EQ(state.bindings[0].variable, c.variable) << c.item;
    EXPECT_EQ(state.bindings[0].column, "ExtremalisClumnName0") << c.item;
    EXPECT_EQ(state.bindingCounter, 1) << c.item;
    ASSERT_EQ(state.relations.size(), 1u) << c.item;
    const ChainEntry& binding = state.relations[0];
    EXPECT_EQ(namesOf(binding.schema), std::vector<std::string>{"ExtremalisClumnName0"}) << c.item;
    EXPECT_EQ(state.bindings[0].value, c.value) << c.item;
    // A binding does not bind its variable for later items.
    EXPECT_EQ(state.boundVariables, std::unordered_set<std::string>(c.bound.begin(), c.bound.end()))
        << c.item;
  }
}

TEST(AddComparisonItemTest, NumbersBindingsWithinOneRule) {
  RuleState state;
  addComparisonItem("A=1", state);
  addComparisonItem("N<3", state);
  addComparisonItem("A=2", state);  // still a binding: A=1 did not bind A
  addComparisonItem("B='x'", state);
  ASSERT_EQ(state.bindings.size(), 3u);
  EXPECT_EQ(state.bindings[0].variable, "A");
  EXPECT_EQ(state.bindings[0].column, "ExtremalisClumnName0");
  EXPECT_EQ(state.bindings[1].variable, "A");
  EXPECT_EQ(state.bindings[1].column, "ExtremalisClumnName1");
  EXPECT_EQ(state.bindings[2].variable, "B");
  EXPECT_EQ(state.bindings[2].column, "ExtremalisClumnName2");
  EXPECT_EQ(state.bindingCounter, 3);
  ASSERT_EQ(state.conditions.size(), 1u);
  EXPECT_EQ(state.conditions[0].text, "N<3");
  ASSERT_EQ(state.relations.size(), 3u);
  const char* values[] = {"1", "2", "x"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(namesOf(state.relations[i].schema),
              std::vector<std::string>{"ExtremalisClumnName" + std::to_string(i)});
    EXPECT_EQ(state.bindings[i].value, values[i]);
  }

  // A new rule starts with a fresh state and so numbers from 0 again.
  RuleState next;
  addComparisonItem("C=9", next);
  ASSERT_EQ(next.bindings.size(), 1u);
  EXPECT_EQ(next.bindings[0].column, "ExtremalisClumnName0");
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
  EXPECT_EQ(view.row(0)[0]->getValue(), "1");
  EXPECT_EQ(view.row(0)[2]->getValue(), "1");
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
