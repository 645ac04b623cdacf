// RuleGroup: consecutive rules that the scheduler derives together rather
// than one after another, with the same rows in the same order as one after
// another would give. A rule batch (small rules side by side on the workers)
// and a shared scan (filters over one large relation reading it once) are
// the two kinds; the scheduler asks each group whether a rule is of its kind,
// and holds or runs the group accordingly.
#pragma once

#include <cstddef>
#include <functional>

#include "rules/rule_plan.h"
#include "store/table.h"

namespace relrule {

class RuleGroup {
 public:
  // Called with each rule's row count, in rule order, as a group runs.
  using Appended = std::function<void(std::size_t)>;

  RuleGroup() = default;
  RuleGroup(const RuleGroup&) = delete;
  RuleGroup& operator=(const RuleGroup&) = delete;
  virtual ~RuleGroup() = default;

  // Is the rule, whose head is head, of the kind this group derives? The
  // kinds of the groups of a program do not overlap.
  virtual bool fits(const RulePlan& plan, const Table& head) const = 0;
  // May the rule, which fits, derive together with the rules held now?
  virtual bool admits(const RulePlan& plan, const Table& head) const = 0;
  // Is the rule, which fits, worth starting an empty group with?
  virtual bool starts(const RulePlan& /*plan*/) const { return true; }
  virtual bool empty() const = 0;
  // Holds a rule that fits and is admitted, with the head its rows go to.
  virtual void add(const RulePlan& plan, Table& head) = 0;
  // Derives every rule held and appends its rows to its head, in rule
  // order, calling appended with each rule's row count; the group is empty
  // afterwards. Does nothing when it holds no rule.
  virtual void run(const Appended& appended) = 0;
};

}  // namespace relrule
