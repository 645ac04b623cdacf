// What --explain shows: every rule's plan with its diagnostics, read against
// the catalogue as the rules change it, and the printers that render it as
// plain text, as one JSON document, or as a Graphviz picture of which
// relations feed which.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "explain/diagnostic.h"
#include "rules/rule_plan.h"
#include "store/catalogue.h"

namespace relrule {

struct RuleExplanation {
  RulePlan plan;
  std::vector<Diagnostic> diagnostics;
};

struct ProgramExplanation {
  std::vector<RuleExplanation> rules;
  std::vector<std::string> loaded;  // the input's relation names, in file order
};

// Walks the program as a run would, evaluating nothing: plans and checks
// every rule. The catalogue gains the heads the rules create and ends in the
// order a run would leave it; its rows stay as they are. The plans point
// into catalogue and rules, which must outlive the explanation.
ProgramExplanation explainProgram(Catalogue& catalogue, const RuleList& rules);

void appendExplanationText(std::string& out, const ProgramExplanation& program,
                           const SourceInfo& source);
void appendExplanationJson(std::string& out, const ProgramExplanation& program,
                           const SourceInfo& source);
void appendExplanationDot(std::string& out, const ProgramExplanation& program,
                          const SourceInfo& source);

}  // namespace relrule
