// Comparison items of a rule body (items starting with A-Z): conditions such
// as N>30 or X=abc on a bound variable, which filter the joined rows, and
// constant bindings such as W='yes' on an unbound variable, which join in a
// one-row relation whose column takes the variable's name after filtering.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "exec/view.h"
#include "rules/rule_plan.h"

namespace relrule {

// The item without its first "'" and without its last character, when it
// holds a "'": X='abc' gives X=abc.
std::string unquoteItem(std::string_view item);

// Splits a condition text at its operator: the first "=", or else the first
// "<", or else the first ">"; with none, the whole text is the left side.
Condition parseCondition(std::string text);

// Adds the item to the rule's conditions, or makes a constant binding (a
// binding pair and a binding relation in the relation list): a binding when
// the item has "=" and the text before it is no bound variable.
void addComparisonItem(std::string_view item, RuleState& state);

// The selection pattern of the conditions over a schema: per column, the
// first condition whose left side is the column's name, or no test (also
// when that condition has no operator). When deciding is given, it receives
// per column the index of that condition, or -1.
SelectionPattern conditionPattern(const Schema& schema, const std::vector<Condition>& conditions,
                                  std::vector<int>* deciding = nullptr);

// Keeps the joined rows that pass the rule's condition pattern.
void applyConditions(View& joined, const SelectionPattern& conditionPattern);

// For each binding, in order, swaps the names of the variable's column (the
// first bearing its name, or the last column) and the binding's generated
// column. When swaps is given, it receives the positions each swap exchanged.
void applyBindings(Schema& joined, const std::vector<BindingPair>& bindings,
                   std::vector<BindingSwap>* swaps = nullptr);

}  // namespace relrule
