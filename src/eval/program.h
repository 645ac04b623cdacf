// The rule scheduler: runs every rule of a program once, in order, from its
// plan. Small rules that read none of each other's heads are gathered into
// batches that derive side by side, and filters over one large relation into
// shared scans that read it once; either way the rows and their order are
// those of one rule after another. The scheduler reports to its caller only
// through the hooks it is given (warnings before a rule, progress).
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "base/workers.h"
#include "eval/rule_phase.h"
#include "rules/rule_plan.h"
#include "store/catalogue.h"

namespace relrule {

// What --profile records of a run: every rule's plan and counts, and the
// phases' times.
struct ProgramProfile {
  std::vector<RulePlan> plans;
  std::vector<RuleProfile> rules;
  double loadSeconds = 0;
  double rulesSeconds = 0;  // the whole rule phase, planning and warnings included
  double writeSeconds = 0;
  long peakKilobytes = 0;
};

// The calls the scheduler makes while it runs; any may be empty.
struct ProgramHooks {
  // Before a rule runs, with its plan and the catalogue as it sees it.
  std::function<void(const RulePlan&, const Catalogue&)> beforeRule;
  // Rows appended to heads since the last call.
  std::function<void(std::size_t)> rowsAppended;
  // When given, every rule runs on its own and is timed into it.
  ProgramProfile* profile = nullptr;
};

// Evaluates every rule in order. Large rules run in chunks on the workers;
// the result never depends on the number of threads.
void evaluateProgram(Catalogue& catalogue, const RuleList& rules, const ProgramHooks& hooks,
                     Workers& workers = Workers::serial());

}  // namespace relrule
