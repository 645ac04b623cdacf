#include "eval/program.h"

#include <vector>

#include "base/tuning.h"
#include "eval/rule_batch.h"
#include "eval/rule_group.h"
#include "eval/shared_scan.h"

namespace relrule {

void evaluateProgram(Catalogue& catalogue, const RuleList& rules, const ProgramHooks& hooks,
                     Workers& workers) {
  JoinIndexCache indexes(JoinIndexCache::budgetFor(catalogue));
  // Filters over one large relation read it together, on any number of
  // threads; small rules derive side by side on several threads. A profile
  // times each rule on its own, so it groups none.
  SharedScan scan(workers, indexes);
  RuleBatch batch(workers, indexes);
  std::vector<RuleGroup*> groups;
  if (hooks.profile == nullptr) {
    if (trickOn(Trick::kSharedScans)) groups.push_back(&scan);
    if (workers.threads() > 1 && trickOn(Trick::kRuleBatches)) groups.push_back(&batch);
  }
  const RuleGroup::Appended appended = [&](std::size_t rows) {
    if (hooks.rowsAppended) hooks.rowsAppended(rows);
  };
  forEachRule(catalogue, rules, [&](const RulePlan& plan, Catalogue& current) {
    if (hooks.beforeRule) hooks.beforeRule(plan, current);
    Table* head = current.find(plan.head);
    RuleGroup* taker = nullptr;
    if (head != nullptr)
      for (RuleGroup* group : groups)
        if (group->fits(plan, *head)) {
          taker = group;
          break;
        }
    // The rules another group holds come before this one.
    for (RuleGroup* group : groups)
      if (group != taker) group->run(appended);
    if (taker != nullptr) {
      // Once admitted, the rule reads no pending rows: its relations' sizes
      // are final.
      if (!taker->admits(plan, *head)) taker->run(appended);
      if (taker->admits(plan, *head) && (!taker->empty() || taker->starts(plan))) {
        taker->add(plan, *head);
        return;
      }
      taker->run(appended);
    }
    RuleProfile* ruleProfile = nullptr;
    if (hooks.profile) {
      hooks.profile->plans.push_back(plan);
      ruleProfile = &hooks.profile->rules.emplace_back();
    }
    appended(evaluatePlan(plan, current, ruleProfile, workers, &indexes));
  });
  for (RuleGroup* group : groups) group->run(appended);
}

}  // namespace relrule
