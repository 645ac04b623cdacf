#include "eval/rule_batch.h"

#include <utility>

#include "eval/rule_phase.h"

namespace relrule {

bool RuleBatch::small(const RulePlan& plan) {
  for (const AtomPlan& atom : plan.atoms)
    if (atom.source != nullptr && atom.source->rowCount() >= 2 * Workers::kRowGrain) return false;
  return true;
}

bool RuleBatch::admits(const RulePlan& plan) const {
  // Many rules per thread: a thread that drew quick rules takes more, and
  // the batch waits for its slowest rule less often.
  if (plans_.size() >= std::size_t{16} * workers_.threads()) return false;
  for (const AtomPlan& atom : plan.atoms)
    if (atom.source != nullptr && written_.count(atom.source) != 0) return false;
  return true;
}

void RuleBatch::add(const RulePlan& plan, Table& head) {
  plans_.push_back(plan);
  heads_.push_back(&head);
  written_.insert(&head);
  for (const AtomPlan& atom : plan.atoms)
    if (atom.source != nullptr) rowsRead_ += atom.source->rowCount();
}

void RuleBatch::run(const std::function<void(std::size_t)>& appended) {
  if (plans_.empty()) return;
  std::vector<Table> derived;
  derived.reserve(plans_.size());
  for (const RulePlan& plan : plans_) derived.emplace_back(plan.head);
  // Rules that read few rows in all stay on the caller's thread, and start
  // no thread; otherwise each task's own loops run on its thread alone.
  Workers& workers =
      workers_.chunks(rowsRead_, Workers::kRowGrain) > 1 ? workers_ : Workers::serial();
  workers.forEach(plans_.size(), [&](std::size_t i) {
    derived[i] = deriveRows(plans_[i], nullptr, workers, &indexes_);
  });
  for (std::size_t rows : appendAllDerived(heads_, derived, &indexes_, workers)) appended(rows);
  plans_.clear();
  heads_.clear();
  written_.clear();
  rowsRead_ = 0;
}

}  // namespace relrule
