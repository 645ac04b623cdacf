// Comparison items of a rule body (items starting with A-Z): conditions such
// as N>30 or X=abc on a bound variable, which filter the joined rows, and
// constant bindings such as W='yes' on an unbound variable, which join in a
// one-row relation whose column takes the variable's name after filtering.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/rule_phase.h"

namespace relrule {

// The item without its first "'" and without its last character, when it
// holds a "'": X='abc' gives X=abc.
std::string unquoteItem(std::string_view item);

// Adds the item to the rule's conditions, or makes a constant binding: a
// binding when the item has "=" and the text before it is no bound variable.
void addComparisonItem(std::string_view item, RuleState& state);

// The selection pattern of the conditions over a schema: per column, the
// first condition whose left side is the column's name, or no test.
SelectionPattern conditionPattern(const Schema& schema, const std::vector<std::string>& conditions);

// Keeps the joined rows that pass the condition pattern.
void applyConditions(View& joined, const std::vector<std::string>& conditions);

// For each binding, swaps the names of the variable's column (or the last
// column) and the binding's generated column.
void applyBindings(View& joined, const std::vector<BindingPair>& bindings);

}  // namespace relrule
