// The rule phase: evaluates every rule line once, in order, from its plan.
// For one rule it selects each atom's relation by the atom's constants under
// the atom's column names, joins the chain, applies the conditions and the
// binding swaps, projects onto the head relation's columns and appends the
// derived rows to it; the head then moves to the catalogue's end.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/workers.h"
#include "eval/join_index_cache.h"
#include "rules/rule_plan.h"
#include "store/catalogue.h"

namespace relrule {

// What one rule's evaluation did: row counts as the rule reads and its time.
struct RuleProfile {
  // Per chain entry: its rows after the atom's constants (a binding: 1).
  std::vector<std::size_t> entryRows;
  // The rule's conditions on the first entry's columns filter it while it is
  // selected, which removes nothing that the filter after the join would
  // keep; then firstEntryKept is its row count after them.
  bool conditionsFolded = false;
  std::size_t firstEntryKept = 0;
  std::vector<std::size_t> joinRows;  // after each join step
  std::size_t afterConditions = 0;    // rows left once the conditions applied
  std::size_t derived = 0;            // rows appended to the head relation
  double seconds = 0;
};

// Evaluates one planned rule on the catalogue it was planned against: appends
// the derived rows to the head relation and gives their number. Fills
// profile when given. Large rules run in chunks on the workers; the
// rows and their order are the same for every number of threads. With
// indexes, joins use and keep the indexes it holds, and the head's are
// forgotten before it grows; one cache serves the rules of one run.
std::size_t evaluatePlan(const RulePlan& plan, Catalogue& catalogue, RuleProfile* profile = nullptr,
                         Workers& workers = Workers::serial(), JoinIndexCache* indexes = nullptr);

// The rule's conditions on the columns of its first chain entry, which
// filter that entry as it is selected: a joined row passes the conditions
// only if the part it takes from the first entry does (a missing cell reading
// as empty there once joined), so filtering early removes nothing that the
// full filter would keep.
SelectionPattern firstEntryConditions(const RulePlan& plan);

// The two halves of evaluatePlan for a rule that derives rows and has its
// head: deriveRows reads the relations the plan points to and changes
// nothing, so rules that read none of each other's heads may derive side by
// side; appendDerived then appends the rows to the head, forgetting the
// head's kept indexes, and gives their number.
Table deriveRows(const RulePlan& plan, RuleProfile* profile, Workers& workers,
                 JoinIndexCache* indexes);
// The same rows appended to those into holds.
Table deriveRows(const RulePlan& plan, RuleProfile* profile, Workers& workers,
                 JoinIndexCache* indexes, Table into);
std::size_t appendDerived(Table& head, Table derived, JoinIndexCache* indexes);
// Both halves for one rule: when the rule does not read its head, its rows
// are derived straight onto the head's end, stored once rather than copied
// there. Rules that derive side by side may use it only for a head that no
// other of them reads or appends to.
std::size_t deriveInto(Table& head, const RulePlan& plan, RuleProfile* profile, Workers& workers,
                       JoinIndexCache* indexes);
// appendDerived for several rules at once, derived[i] going to *heads[i]:
// each head takes its rules' rows in rule order, and different heads take
// theirs side by side on the workers. Gives each rule's row count.
std::vector<std::size_t> appendAllDerived(const std::vector<Table*>& heads,
                                          std::vector<Table>& derived, JoinIndexCache* indexes,
                                          Workers& workers);

// Evaluates every rule, or one rule as the rule phase would, head step and
// move to the end included.
void evaluateRules(Catalogue& catalogue, const RuleList& rules);
void evaluateRule(Catalogue& catalogue, std::string_view rule);

}  // namespace relrule
