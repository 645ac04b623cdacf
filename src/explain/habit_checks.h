// Checks for the habits that writers bring from neighbouring languages
// (Datalog and Prolog, SQL, spreadsheets): forms that relrule reads as
// something else, with no error. Each names what the line does instead and,
// where one rewrite is what was meant, carries it as a fix. Names:
//
//   prolog-arrow        h(X) :- p(X) has no "<-", so it is a rule without body
//   comment             % text, # text, // text, -- text: relrule has no comments
//   final-period        a "." ending a rule is part of its last item
//   and-keyword         "p(X) AND q(X)": items are joined with ","
//   double-quote        "JFK" is a variable (or a text with its quotes), not a constant
//   double-equals       T=='LHR' compares with the text '=LHR'
//   not-equal           To!='LHR', To<>'LHR': relrule has no not-equal
//   negation            not p(X) reads a relation named "not p"
//   anonymous-variable  _ is an ordinary variable: two of them join
//   signed-constant     p(X,-3): -3 is a variable, a constant starts with a digit
//   binding-to-variable T=D binds T to the text 'D', not to D's values
//   blank-in-head       h (X), h(X, Y): a blank becomes part of the head's names
//   head-without-columns a new head with no columns: its rows are empty lines
//   generated-name-clash a column bears the name relrule gives a binding's column
//   missing-separator   no empty line before the relations: their lines are rules
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "explain/diagnostic.h"
#include "rules/rule_plan.h"
#include "store/catalogue.h"

namespace relrule {

// What a habit check explained better than a general check would: a
// general diagnostic of that name (any, for "") that begins in [begin, end)
// is left out.
struct Replaced {
  std::size_t begin, end;
  std::string name;
};

// Appends the habit diagnostics of one rule to out, and what they stand in
// for to replaced.
void checkHabits(const RulePlan& plan, const Catalogue& catalogue, std::vector<Diagnostic>& out,
                 std::vector<Replaced>& replaced);

// Diagnostics about the rule section as a whole: relation lines written
// without the empty line in front, so that they are read as rules. Line k
// is rule k.
std::vector<Diagnostic> checkRuleSection(const RuleList& rules);

// Does a name look like the one relrule gives a binding's column?
bool isGeneratedColumnName(std::string_view name);

}  // namespace relrule
