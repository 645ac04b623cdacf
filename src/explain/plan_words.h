// Plain words for the parts of a rule plan, shared by the text and JSON
// explanations and the profile, so that each part is described one way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "rules/rule_plan.h"

namespace relrule {

// "(X,Y)"
std::string columnList(const Schema& schema);
// "column 2 (N)" for position 1, "no column" for -1.
std::string columnRef(const Schema& schema, int k);

// How a column name of the rule's chain is shown to its writer: the column
// that a binding W='yes' brings, under the name relrule makes up for it, as
// the constant it holds ('yes'); any other name as it is. When a name of the
// writer's own (a column of a relation the rule reads, a variable, a head
// column) is the made-up one, every name is shown as it is, since the two
// must be told apart (--check names that clash).
std::string shownName(const RulePlan& plan, std::string_view name);
// columnList and columnRef with the names as shownName gives them.
std::string shownColumnList(const RulePlan& plan, const Schema& schema);
std::string shownColumnRef(const RulePlan& plan, const Schema& schema, int k);

// The text of a piece of the rule line.
inline std::string_view textOf(const RulePlan& plan, Span span) {
  return plan.line.substr(span.begin, span.size);
}
// The text of chain entry k's item: "age(X,N)", "W='yes'".
std::string_view entryText(const RulePlan& plan, std::size_t k);

const char* itemKindName(ItemKind kind);
// Why an ignored item takes no part.
std::string ignoredReason(const RulePlan& plan, const BodyItem& item);
// What one argument of an atom does: "names column 1 (P)", "keeps only rows
// whose column 1 is 'ann'", "names no column: ...".
std::string argumentEffect(const RulePlan& plan, const AtomPlan& atom, std::size_t k);
// What condition c does: "tests column 2 (N): > 30", or why it tests nothing.
std::string conditionEffect(const RulePlan& plan, std::size_t c);
// Join step k: "on Y", "on X and Y", or "as a cross product (...)".
std::string joinEffect(const RulePlan& plan, std::size_t k);
// What binding b's swap did.
std::string swapEffect(const RulePlan& plan, std::size_t b);
// Where head column h comes from: "column 1 (X)", or the last-column fallback.
std::string headSourceEffect(const RulePlan& plan, std::size_t h);
// Does head column h fall back to the last joined column?
bool headFallsBack(const RulePlan& plan, std::size_t h);

}  // namespace relrule
