#include "eval/rule_batch.h"

#include <unordered_map>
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
    if (atom.source != nullptr) {
      rowsRead_ += atom.source->rowCount();
      read_.insert(atom.source);
    }
}

void RuleBatch::run(const std::function<void(std::size_t)>& appended) {
  if (plans_.empty()) return;
  // A head that one rule of the batch appends to and none reads takes that
  // rule's rows as they are derived, rather than through a copy.
  std::unordered_map<const Table*, std::size_t> writers;
  for (Table* head : heads_) ++writers[head];
  std::vector<bool> inPlace(plans_.size());
  for (std::size_t i = 0; i < plans_.size(); ++i)
    inPlace[i] = writers[heads_[i]] == 1 && read_.count(heads_[i]) == 0;
  std::vector<Table> derived;
  derived.reserve(plans_.size());
  for (const RulePlan& plan : plans_) derived.emplace_back(plan.head);
  std::vector<std::size_t> rows(plans_.size(), 0);
  // Rules that read few rows in all stay on the caller's thread, and start
  // no thread; otherwise each task's own loops run on its thread alone.
  Workers& workers =
      workers_.chunks(rowsRead_, Workers::kRowGrain) > 1 ? workers_ : Workers::serial();
  workers.forEach(plans_.size(), [&](std::size_t i) {
    if (inPlace[i])
      rows[i] = deriveInto(*heads_[i], plans_[i], nullptr, workers, &indexes_);
    else
      derived[i] = deriveRows(plans_[i], nullptr, workers, &indexes_);
  });
  const std::vector<std::size_t> merged = appendAllDerived(heads_, derived, &indexes_, workers);
  for (std::size_t i = 0; i < plans_.size(); ++i) appended(rows[i] + merged[i]);
  plans_.clear();
  heads_.clear();
  written_.clear();
  read_.clear();
  rowsRead_ = 0;
}

}  // namespace relrule
