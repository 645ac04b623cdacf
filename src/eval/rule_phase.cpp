#include "eval/rule_phase.h"

#include <chrono>
#include <deque>
#include <memory>
#include <span>
#include <unordered_map>

#include "exec/join.h"
#include "exec/view.h"

namespace relrule {
namespace {

// Per cell of source's rows, the numbers (see NumberColumn) of the column
// that indexes keeps, or now builds, for a selection by pattern and rowFilter
// of width columns that compares it, where those comparisons are all the
// selection tests (see numberTests); none at all where a compared column has
// none. held keeps the columns alive while the selection reads them.
std::vector<std::span<const std::int32_t>> numberColumnsFor(
    const Table& source, const CompiledPattern& pattern, const CompiledPattern* rowFilter,
    std::size_t width, JoinIndexCache& indexes, Workers& workers,
    std::vector<std::shared_ptr<const NumberColumn>>& held) {
  const std::vector<NumberTest> tests = numberTests(source, pattern, rowFilter, width);
  if (tests.empty()) return {};
  std::vector<std::span<const std::int32_t>> numbers(source.uniformWidth());
  for (const NumberTest& t : tests) {
    if (!numbers[t.column].empty()) continue;
    // Every column is asked for, so that each request counts.
    if (auto column = indexes.numberColumn(source, t.column, workers)) {
      numbers[t.column] = *column;
      held.push_back(std::move(column));
    }
  }
  for (const NumberTest& t : tests)
    if (numbers[t.column].size() != source.rowCount()) return {};
  return numbers;
}

// The view of one chain entry; the first is filtered by the rule's
// conditions on its columns as it is selected (see firstEntryConditions).
// The selection reads the column numbers that indexes keeps, when given.
View entryView(const RulePlan& plan, std::size_t k, std::deque<Table>& bindingTables,
               RuleProfile* profile, Workers& workers, JoinIndexCache* indexes) {
  const ChainEntry& entry = plan.chain[k];
  const bool first = k == 0;
  const bool joins = plan.chain.size() > 1;
  const SelectionPattern firstConditions = first ? firstEntryConditions(plan) : SelectionPattern();
  const CompiledPattern conditions(firstConditions);

  View view;
  std::size_t matches = 0;
  if (entry.kind == ItemKind::kAtom) {
    static const Table kNoRelation{std::string()};
    const AtomPlan& atom = plan.atoms[entry.index];
    const CompiledPattern pattern(atom.pattern);
    SelectOptions options;
    options.rowFilter = first ? &conditions : nullptr;
    std::vector<std::shared_ptr<const NumberColumn>> held;
    std::vector<std::span<const std::int32_t>> numbers;
    if (indexes != nullptr && atom.source != nullptr)
      numbers = numberColumnsFor(*atom.source, pattern, options.rowFilter, entry.schema.size(),
                                 *indexes, workers, held);
    options.padded = joins;
    options.rowsPassing = &matches;
    options.numberColumns = numbers.empty() ? nullptr : &numbers;
    view = selectView(atom.source ? *atom.source : kNoRelation, pattern, entry.schema, options,
                      workers);
  } else {
    const BindingPair& binding = plan.bindings[entry.index];
    Table& table = bindingTables.emplace_back(binding.variable);
    table.setSchema(entry.schema);
    table.appendCell(Field(kQuoted, binding.value));
    table.endRow();
    view = viewOf(table);
    matches = view.rows;
    if (first) filterView(view, conditions, joins);
  }
  if (profile != nullptr) {
    profile->entryRows.push_back(matches);
    if (first && !conditions.passesEveryRow()) {
      profile->conditionsFolded = true;
      profile->firstEntryKept = view.rows;
    }
  }
  return view;
}

// A kept index that can stand for chain entry k, or null: the entry must be
// an atom that keeps every row of its relation, joined on some column, with
// no right row tested beyond its key.
std::shared_ptr<const JoinIndex> keptIndex(const RulePlan& plan, std::size_t k,
                                           JoinIndexCache& indexes, Workers& workers) {
  const ChainEntry& entry = plan.chain[k];
  if (entry.kind != ItemKind::kAtom) return nullptr;
  const AtomPlan& atom = plan.atoms[entry.index];
  const JoinColumns& columns = plan.joins[k - 1];
  if (atom.source == nullptr || columns.crossProduct() ||
      entry.schema.size() != atom.source->getSchema().size() ||
      !CompiledPattern(atom.pattern).passesEveryRow() || testsRightRows(entry.schema, columns))
    return nullptr;
  return indexes.find(*atom.source, columns.rightKeys, workers);
}

// Does the last entry of a two-entry chain select just what the first one
// did: the same whole relation, every row, with nothing to test (as in the
// self-join r(X,Y),r(Y,Z))? Then its rows are the first entry's, and the
// join reads that one view on both sides instead of selecting it again.
// Only the names of the two entries' columns differ, and the join reads a
// right view's names only to test its rows (see testsRightRows).
bool selectsAsFirst(const RulePlan& plan) {
  if (plan.chain.size() != 2) return false;
  const ChainEntry& first = plan.chain[0];
  const ChainEntry& last = plan.chain[1];
  if (first.kind != ItemKind::kAtom || last.kind != ItemKind::kAtom) return false;
  const AtomPlan& a = plan.atoms[first.index];
  const AtomPlan& b = plan.atoms[last.index];
  if (a.source == nullptr || a.source != b.source) return false;
  return CompiledPattern(a.pattern).passesEveryRow() &&
         CompiledPattern(b.pattern).passesEveryRow() &&
         CompiledPattern(firstEntryConditions(plan)).passesEveryRow() &&
         !testsRightRows(last.schema, plan.joins[0]);
}

// A kept whole view of the relation that the first entry of a join chain
// reads, or null: the entry must be an atom that keeps every row of its
// relation. An entry with conditions on its columns is left to select its
// rows, as fewer rows then go into the join. The join reads nothing of its
// left view but its slots, so the kept view's column names do not matter.
std::shared_ptr<const View> keptFirstView(const RulePlan& plan, JoinIndexCache& indexes) {
  const ChainEntry& entry = plan.chain.front();
  if (plan.chain.size() < 2 || entry.kind != ItemKind::kAtom) return nullptr;
  const AtomPlan& atom = plan.atoms[entry.index];
  if (atom.source == nullptr || entry.schema.size() != atom.source->getSchema().size() ||
      !CompiledPattern(atom.pattern).passesEveryRow() ||
      !CompiledPattern(firstEntryConditions(plan)).passesEveryRow())
    return nullptr;
  return indexes.wholeView(*atom.source);
}

}  // namespace

SelectionPattern firstEntryConditions(const RulePlan& plan) {
  const std::size_t width = plan.chain.front().schema.size();
  return SelectionPattern(plan.conditionPattern.begin(),
                          plan.conditionPattern.begin() + static_cast<std::ptrdiff_t>(width));
}

Table deriveRows(const RulePlan& plan, RuleProfile* profile, Workers& workers,
                 JoinIndexCache* indexes) {
  Table derived(plan.head);
  derived.setSchema(plan.headSchema);
  return deriveRows(plan, profile, workers, indexes, std::move(derived));
}

Table deriveRows(const RulePlan& plan, RuleProfile* profile, Workers& workers,
                 JoinIndexCache* indexes, Table into) {
  const std::size_t before = into.rowCount();
  std::deque<Table> bindingTables;  // own the cells of the binding views
  // The rows joined so far: a kept view of the first entry's relation, or
  // the view selected for it, then each join's result.
  std::shared_ptr<const View> keptFirst = indexes ? keptFirstView(plan, *indexes) : nullptr;
  View joined;
  if (keptFirst) {
    if (profile != nullptr) profile->entryRows.push_back(keptFirst->rows);
  } else {
    joined = entryView(plan, 0, bindingTables, profile, workers, indexes);
  }
  const View* left = keptFirst ? keptFirst.get() : &joined;
  if (plan.chain.size() == 1) {
    // A lone entry has been filtered by all conditions already.
    if (profile != nullptr) profile->afterConditions = joined.rows;
    appendProjected(joined, plan.projection, into, workers);
    return into;
  }
  Table derived = std::move(into);
  // The last join applies the conditions to the rows it forms, so rows that
  // fail them are never stored, and projects its rows straight into the
  // derived relation.
  const CompiledPattern conditions(plan.conditionPattern);
  for (std::size_t k = 1; k < plan.chain.size(); ++k) {
    const bool last = k + 1 == plan.chain.size();
    std::size_t formed = 0;
    JoinOptions options;
    options.rowFilter = last ? &conditions : nullptr;
    options.formedRows = &formed;
    JoinColumns columns = plan.joins[k - 1];
    columns.schema = plan.joinSchema(k - 1);
    auto kept = indexes ? keptIndex(plan, k, *indexes, workers) : nullptr;
    if (kept && profile != nullptr) profile->entryRows.push_back(kept->view().rows);
    if (last && kept) {
      derived = joinProjected(*left, *kept, columns, plan.projection, std::move(derived), options,
                              workers);
    } else if (last && selectsAsFirst(plan)) {
      if (profile != nullptr) profile->entryRows.push_back(left->rows);
      derived = joinProjected(*left, *left, columns, plan.projection, std::move(derived), options,
                              workers);
    } else if (last) {
      derived = joinProjected(*left, entryView(plan, k, bindingTables, profile, workers, indexes),
                              columns, plan.projection, std::move(derived), options, workers);
    } else {
      joined = kept ? hashJoin(*left, *kept, columns, options, workers)
                    : join(*left, entryView(plan, k, bindingTables, profile, workers, indexes),
                           columns, options, workers);
      left = &joined;
    }
    if (profile != nullptr) profile->joinRows.push_back(formed);
  }
  if (profile != nullptr) profile->afterConditions = derived.rowCount() - before;
  return derived;
}

std::size_t deriveInto(Table& head, const RulePlan& plan, RuleProfile* profile, Workers& workers,
                       JoinIndexCache* indexes) {
  for (const AtomPlan& atom : plan.atoms)
    if (atom.source == &head)
      return appendDerived(head, deriveRows(plan, profile, workers, indexes), indexes);
  // The head's cells may move as it grows: indexes over it are stale.
  if (indexes != nullptr) indexes->forget(head);
  const std::size_t before = head.rowCount();
  head = deriveRows(plan, profile, workers, indexes, std::move(head));
  return head.rowCount() - before;
}

std::size_t appendDerived(Table& head, Table derived, JoinIndexCache* indexes) {
  const std::size_t rows = derived.rowCount();
  // The head's cells may move as it grows: indexes over it are stale.
  if (indexes != nullptr) indexes->forget(head);
  head.mergeTable(std::move(derived));
  return rows;
}

std::vector<std::size_t> appendAllDerived(const std::vector<Table*>& heads,
                                          std::vector<Table>& derived, JoinIndexCache* indexes,
                                          Workers& workers) {
  std::vector<std::size_t> rows(heads.size());
  std::vector<std::vector<std::size_t>> rulesOf;  // per head, its rules in order
  std::unordered_map<const Table*, std::size_t> headAt;
  for (std::size_t i = 0; i < heads.size(); ++i) {
    rows[i] = derived[i].rowCount();
    if (indexes != nullptr) indexes->forget(*heads[i]);
    const auto [at, fresh] = headAt.try_emplace(heads[i], rulesOf.size());
    if (fresh) rulesOf.emplace_back();
    rulesOf[at->second].push_back(i);
  }
  workers.forEach(rulesOf.size(), [&](std::size_t h) {
    for (std::size_t i : rulesOf[h]) heads[i]->mergeTable(std::move(derived[i]));
  });
  return rows;
}

std::size_t evaluatePlan(const RulePlan& plan, Catalogue& catalogue, RuleProfile* profile,
                         Workers& workers, JoinIndexCache* indexes) {
  const auto start = std::chrono::steady_clock::now();
  Table* head = catalogue.find(plan.head);
  std::size_t derivedRows = 0;
  if (plan.derives() && head != nullptr)
    derivedRows = deriveInto(*head, plan, profile, workers, indexes);
  if (profile != nullptr) {
    profile->derived = derivedRows;
    profile->seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return derivedRows;
}

void evaluateRules(Catalogue& catalogue, const RuleList& rules) {
  JoinIndexCache indexes(JoinIndexCache::budgetFor(catalogue));
  forEachRule(catalogue, rules, [&](const RulePlan& plan, Catalogue& c) {
    evaluatePlan(plan, c, nullptr, Workers::serial(), &indexes);
  });
}

void evaluateRule(Catalogue& catalogue, std::string_view rule) {
  bool created = ensureHead(catalogue, rule);
  RulePlan plan = planRule(catalogue, rule, 1);
  plan.headCreated = created;
  evaluatePlan(plan, catalogue);
  moveHeadToEnd(catalogue, plan);
}

}  // namespace relrule
