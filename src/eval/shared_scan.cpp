#include "eval/shared_scan.h"

#include <algorithm>
#include <utility>

#include "base/tuning.h"
#include "eval/rule_phase.h"
#include "exec/view.h"

namespace relrule {
namespace {

// The relation a fitting rule selects from.
const Table& sourceOf(const RulePlan& plan) {
  return *plan.atoms[plan.chain.front().index].source;
}

}  // namespace

bool SharedScan::fits(const RulePlan& plan, const Table& /*head*/) const {
  if (!plan.derives() || plan.chain.size() != 1 || plan.chain.front().kind != ItemKind::kAtom)
    return false;
  const Table* source = plan.atoms[plan.chain.front().index].source;
  // A smaller relation is read quickly enough by each rule on its own.
  return source != nullptr && source->rowCount() >= 2 * Workers::rowGrain();
}

bool SharedScan::admits(const RulePlan& plan, const Table& head) const {
  const Table& source = sourceOf(plan);
  if (&head == &source) return false;
  if (plans_.empty()) return true;
  return plans_.size() < kMaxSelections && &source == &sourceOf(plans_.front());
}

void SharedScan::add(const RulePlan& plan, Table& head) {
  plans_.push_back(plan);
  heads_.push_back(&head);
}

void SharedScan::run(const Appended& appended) {
  if (plans_.empty()) return;
  const Table& source = sourceOf(plans_.front());
  // Each rule selects as a lone chain entry does: its atom's pattern, then
  // its conditions, a missing cell ending a row's walk. A compiled pattern
  // refers into the pattern it was compiled from, so the conditions stay
  // here while they are used.
  std::vector<SelectionPattern> conditionTexts;
  for (const RulePlan& plan : plans_) conditionTexts.push_back(firstEntryConditions(plan));
  std::vector<CompiledPattern> patterns, conditions;
  patterns.reserve(plans_.size());
  conditions.reserve(plans_.size());
  std::vector<Selection> selections;
  std::vector<Table> derived;
  for (const RulePlan& plan : plans_) {
    patterns.emplace_back(plan.atoms[plan.chain.front().index].pattern);
    conditions.emplace_back(conditionTexts[patterns.size() - 1]);
    SelectOptions options;
    options.rowFilter = &conditions.back();
    selections.push_back(Selection{&patterns.back(), plan.chain.front().schema, options});
    derived.emplace_back(plan.head);
    derived.back().setSchema(plan.headSchema);
  }
  const std::size_t rows = source.rowCount();
  // Rows read per pass: the views of one slice stay small whatever the rules
  // keep, yet a rule that keeps one row in sixteen gets enough of them per
  // slice for its projection to be split over the workers. Workers that
  // split every loop read in small slices too, so that tests cross slice
  // ends on relations of a few hundred thousand rows.
  const std::size_t slice = workers_.splitsEverything()
                                ? std::min(Workers::rowGrain(), sizeOf(Size::kScanSliceRows))
                                : sizeOf(Size::kScanSliceRows);
  for (std::size_t first = 0; first < rows; first += slice) {
    const std::vector<View> views =
        selectViews(source, selections, first, std::min(rows, first + slice), workers_);
    for (std::size_t i = 0; i < plans_.size(); ++i)
      appendProjected(views[i], plans_[i].projection, derived[i], workers_);
  }
  for (std::size_t i = 0; i < plans_.size(); ++i)
    appended(appendDerived(*heads_[i], std::move(derived[i]), &indexes_));
  plans_.clear();
  heads_.clear();
}

}  // namespace relrule
