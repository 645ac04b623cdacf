// The rule phase: evaluates every rule line once, in order. For one rule it
// makes the head relation when it is missing, turns body atoms into selected
// views of their relations with columns named after the atom's variables,
// joins them, applies the comparisons, projects onto the head relation's
// columns and appends the derived rows to it, moving it to the catalogue's end.
#pragma once

#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "driver/catalogue.h"
#include "driver/loader.h"
#include "store/view.h"

namespace relrule {

struct BindingPair {
  std::string variable;
  std::string column;  // the generated column name
};

// The working state of one rule, discarded when the rule ends.
struct RuleState {
  std::vector<View> relations;                     // join chain entries, in body order
  std::unordered_set<std::string> boundVariables;  // variable arguments of atoms so far
  std::vector<std::string> conditions;             // unquoted comparison texts
  std::vector<BindingPair> bindings;
  int bindingCounter = 0;
  // The first entry, when it is an atom, is selected only once the whole body
  // is known, so that the rule's conditions can filter it in the same pass;
  // until then relations[0] holds just its columns.
  struct PendingAtom {
    const Table* source;
    SelectionPattern pattern;
  };
  std::optional<PendingAtom> firstAtom;
  std::deque<Table> bindingTables;  // own the cells of the binding views
};

// Evaluates every rule. A body atom naming no relation matches no rows and is
// reported once per atom as a warning on warnings.
void evaluateRules(Catalogue& catalogue, const RuleList& rules, std::ostream& warnings);
void evaluateRule(Catalogue& catalogue, std::string_view rule, std::ostream& warnings);

}  // namespace relrule
