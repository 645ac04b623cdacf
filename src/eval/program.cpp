#include "eval/program.h"

#include "eval/rule_batch.h"
#include "eval/shared_scan.h"

namespace relrule {

void evaluateProgram(Catalogue& catalogue, const RuleList& rules, const ProgramHooks& hooks,
                     Workers& workers) {
  JoinIndexCache indexes(JoinIndexCache::budgetFor(catalogue));
  // Small rules derive side by side on several threads; a profile times
  // each rule on its own.
  const bool batching = workers.threads() > 1 && hooks.profile == nullptr;
  RuleBatch batch(workers, indexes);
  // Filters over one large relation read it together, on any number of
  // threads.
  const bool sharing = hooks.profile == nullptr;
  SharedScan scan(workers, indexes);
  auto appended = [&](std::size_t rows) {
    if (hooks.rowsAppended) hooks.rowsAppended(rows);
  };
  forEachRule(catalogue, rules, [&](const RulePlan& plan, Catalogue& current) {
    if (hooks.beforeRule) hooks.beforeRule(plan, current);
    Table* head = current.find(plan.head);
    if (sharing && head != nullptr && SharedScan::fits(plan)) {
      batch.run(appended);
      if (!scan.admits(plan, *head)) scan.run(appended);
      if (scan.admits(plan, *head)) {
        scan.add(plan, *head);
        return;
      }
    }
    scan.run(appended);
    if (batching && head != nullptr && plan.derives()) {
      // Once admitted, the rule reads no pending rows: its relations' sizes
      // are final.
      if (!batch.admits(plan)) batch.run(appended);
      if (RuleBatch::small(plan) && (!batch.empty() || batch.starts(plan))) {
        batch.add(plan, *head);
        return;
      }
    }
    batch.run(appended);
    RuleProfile* ruleProfile = nullptr;
    if (hooks.profile) {
      hooks.profile->plans.push_back(plan);
      ruleProfile = &hooks.profile->rules.emplace_back();
    }
    appended(evaluatePlan(plan, current, ruleProfile, workers, &indexes));
  });
  batch.run(appended);
  scan.run(appended);
}

}  // namespace relrule
