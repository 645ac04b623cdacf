#include "eval/rule_batch.h"

#include <unordered_map>
#include <utility>

#include "base/tuning.h"
#include "eval/rule_phase.h"

namespace relrule {

namespace {

// The rows the rule's atoms read, in all.
std::size_t rowsRead(const RulePlan& plan) {
  std::size_t rows = 0;
  for (const AtomPlan& atom : plan.atoms)
    if (atom.source != nullptr) rows += atom.source->rowCount();
  return rows;
}

}  // namespace

bool RuleBatch::fits(const RulePlan& plan, const Table& /*head*/) const {
  if (!plan.derives()) return false;
  for (const AtomPlan& atom : plan.atoms)
    if (atom.source != nullptr && atom.source->rowCount() >= 2 * Workers::rowGrain()) return false;
  return true;
}

bool RuleBatch::starts(const RulePlan& plan) const {
  return workers_.chunks(rowsRead(plan), Workers::rowGrain() / 64) > 1;
}

bool RuleBatch::admits(const RulePlan& plan, const Table& /*head*/) const {
  // Many rules per thread: a thread that drew quick rules takes more, and
  // the batch waits for its slowest rule less often.
  if (plans_.size() >= sizeOf(Size::kBatchRulesPerThread) * workers_.threads()) return false;
  for (const AtomPlan& atom : plan.atoms)
    if (atom.source != nullptr && written_.count(atom.source) != 0) return false;
  return true;
}

void RuleBatch::add(const RulePlan& plan, Table& head) {
  plans_.push_back(plan);
  heads_.push_back(&head);
  written_.insert(&head);
  rowsRead_ += rowsRead(plan);
  for (const AtomPlan& atom : plan.atoms)
    if (atom.source != nullptr) read_.insert(atom.source);
}

void RuleBatch::run(const Appended& appended) {
  if (plans_.empty()) return;
  // The rules stay on the caller's thread, and start no thread, while they
  // read fewer than rowGrain() rows in all: half what one loop needs before
  // it splits, as a join may derive many rows from each row it reads. There
  // they derive one after another, each onto its head: no rule reads a head
  // that one before it appends to, so each reads what it would have read
  // side by side.
  if (workers_.chunks(rowsRead_, Workers::rowGrain() / 2) <= 1) {
    for (std::size_t i = 0; i < plans_.size(); ++i)
      appended(deriveInto(*heads_[i], plans_[i], nullptr, Workers::serial(), &indexes_));
    clear();
    return;
  }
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
  // Each task's own loops run on its thread alone.
  workers_.forEach(plans_.size(), [&](std::size_t i) {
    if (inPlace[i])
      rows[i] = deriveInto(*heads_[i], plans_[i], nullptr, workers_, &indexes_);
    else
      derived[i] = deriveRows(plans_[i], nullptr, workers_, &indexes_);
  });
  const std::vector<std::size_t> merged = appendAllDerived(heads_, derived, &indexes_, workers_);
  for (std::size_t i = 0; i < plans_.size(); ++i) appended(rows[i] + merged[i]);
  clear();
}

void RuleBatch::clear() {
  plans_.clear();
  heads_.clear();
  written_.clear();
  read_.clear();
  rowsRead_ = 0;
}

}  // namespace relrule
