// SharedScan: consecutive rules that each select from one and the same large
// relation, with nothing to join, read it together: each slice of its rows
// is tested against every rule's atom and conditions while it is at hand,
// and each rule's rows are projected as they come. They then go to their
// heads in rule order. A program of several filters over one big relation
// reads it once rather than once per rule. A rule joins only if its head is
// not that relation, so no rule of the group reads rows another appends, and
// every relation ends up the same, row for row, as when the rules run one
// after another.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "base/workers.h"
#include "eval/join_index_cache.h"
#include "eval/rule_group.h"
#include "rules/rule_plan.h"
#include "store/table.h"

namespace relrule {

class SharedScan final : public RuleGroup {
 public:
  SharedScan(Workers& workers, JoinIndexCache& indexes) : workers_(workers), indexes_(indexes) {}

  // Does the rule derive rows by selecting from one large relation alone?
  bool fits(const RulePlan& plan, const Table& head) const override;
  // May the rule, which fits, read together with the rules held now? Not if
  // its head is the relation read.
  bool admits(const RulePlan& plan, const Table& head) const override;
  bool empty() const override { return plans_.empty(); }
  // Holds a rule, with the head its rows go to.
  void add(const RulePlan& plan, Table& head) override;
  // Derives the rows of every rule held, then appends them to the heads in
  // rule order, calling appended with each rule's row count; the group is
  // empty afterwards.
  void run(const Appended& appended) override;

 private:
  Workers& workers_;
  JoinIndexCache& indexes_;
  std::vector<RulePlan> plans_;
  std::vector<Table*> heads_;
};

}  // namespace relrule
