// RuleBatch: consecutive small rules that derive their rows side by side, one
// rule per task on the workers, and then append them to their heads in rule
// order. A program of many small rules keeps every thread busy this way,
// where each rule alone is too small to split. A rule joins the batch only if
// it reads no head that an earlier rule of the batch appends to: each rule
// then derives from the relations as they stand when the rules run one after
// another, and every relation ends up the same, row for row. Rules that read
// too few rows in all to be worth a thread derive one after another instead.
#pragma once

#include <cstddef>
#include <functional>
#include <unordered_set>
#include <vector>

#include "base/workers.h"
#include "eval/join_index_cache.h"
#include "eval/rule_group.h"
#include "rules/rule_plan.h"
#include "store/table.h"

namespace relrule {

class RuleBatch final : public RuleGroup {
 public:
  RuleBatch(Workers& workers, JoinIndexCache& indexes) : workers_(workers), indexes_(indexes) {}

  // Is the rule small enough to derive in a batch: does it derive rows, and
  // does every relation it reads hold too few rows for its loops to be split
  // on the workers?
  bool fits(const RulePlan& plan, const Table& head) const override;
  // Does the rule read enough rows to start a batch? One that reads only a
  // few hundred in all costs less to derive at once than to hold, and a
  // batch of such rules seldom reads enough rows to leave the caller's
  // thread. It still joins a batch begun before it, which keeps the rules
  // behind it together.
  bool starts(const RulePlan& plan) const override;
  bool empty() const override { return plans_.empty(); }
  // May the rule derive side by side with the rules held now?
  bool admits(const RulePlan& plan, const Table& head) const override;
  // Holds a rule that derives rows, with the head they go to.
  void add(const RulePlan& plan, Table& head) override;
  // Derives the rows of every rule held, side by side, then appends them to
  // the heads in rule order; or, when they read too few rows in all, derives
  // each rule onto its head in turn. Calls appended with each rule's row
  // count, in rule order; the batch is empty afterwards.
  void run(const Appended& appended) override;

 private:
  void clear();

  Workers& workers_;
  JoinIndexCache& indexes_;
  std::vector<RulePlan> plans_;
  std::vector<Table*> heads_;
  std::unordered_set<const Table*> written_;  // the heads of the rules held
  std::unordered_set<const Table*> read_;     // the relations they read
  std::size_t rowsRead_ = 0;                  // the rows their atoms read, in all
};

}  // namespace relrule
