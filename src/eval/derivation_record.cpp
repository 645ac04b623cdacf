#include "eval/derivation_record.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <memory>
#include <stdexcept>
#include <unordered_set>

#include "base/tuning.h"
#include "eval/join_index_cache.h"
#include "eval/rule_phase.h"
#include "exec/join.h"
#include "exec/view.h"

namespace relrule {
namespace {

// The name of the column that carries chain entry k's row numbers. A rule
// line never holds a line feed, so no column of a rule can bear it.
std::string markerName(std::size_t k) {
  return '\n' + std::to_string(k);
}

// The rows of a rule's chain entries as views with one column more, the
// entry's row number: a slot pointing at marks[r] stands for row r, so the
// joins carry the numbers without a look at them.
class Marked {
 public:
  explicit Marked(std::size_t rows) : marks_(std::max<std::size_t>(rows, 1), missingCell()) {}

  // Chain entry k of plan: the rows that pass the atom's constants (tested
  // over their whole length, as a selection does), or the binding's one row.
  View entry(const RulePlan& plan, std::size_t k) {
    const ChainEntry& entry = plan.chain[k];
    View view;
    view.schema = entry.schema;
    view.schema.emplace_back(markerName(k), "S");
    const std::size_t width = entry.schema.size();
    if (entry.kind == ItemKind::kBinding) {
      const Field& value = values_.emplace_back(kQuoted, plan.bindings[entry.index].value);
      view.cells.push_back(&value);
      view.cells.push_back(&marks_[0]);
      view.rows = 1;
      return view;
    }
    const AtomPlan& atom = plan.atoms[entry.index];
    if (atom.source == nullptr) return view;
    const CompiledPattern pattern(atom.pattern);
    for (std::size_t r = 0; r < atom.source->rowCount(); ++r) {
      const RowView row = atom.source->row(r);
      if (!pattern.rowPasses(row)) continue;
      for (std::size_t c = 0; c < width; ++c)
        view.cells.push_back(c < row.size() ? &row[c] : nullptr);
      view.cells.push_back(&marks_[r]);
      ++view.rows;
    }
    return view;
  }
  std::size_t rowOf(const Field* slot) const {
    return static_cast<std::size_t>(slot - marks_.data());
  }

 private:
  std::vector<Field> marks_;
  std::deque<Field> values_;  // the binding rows' cells
};

// Rows [first, last) of a view, as a view of their own.
View rowsOf(const View& view, std::size_t first, std::size_t last) {
  View part;
  part.schema = view.schema;
  part.rows = last - first;
  part.cells.reserve(part.rows * view.width());
  for (std::size_t r = first; r < last; ++r)
    for (std::size_t k = 0; k < view.width(); ++k) part.cells.push_back(view.slot(r, k));
  return part;
}

// Evaluates a rule that derives rows, recording each derived row's sources.
// The joins are those of the plain path over views with a marker column
// behind each entry's own columns; the conditions and the projection read
// the other columns at the places they hold here. The last join runs a
// round of left rows at a time against one index of its right rows, each
// round's rows projected before the next is formed, so that the joined rows
// are never all held at once.
void deriveRecorded(const RulePlan& plan, Table& head, RuleRun& run, Workers& workers) {
  std::size_t largest = 1;
  for (std::size_t rows : run.entryRows) largest = std::max(largest, rows);
  if (largest > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("a relation too large to record row sources for");
  Marked marked(largest);

  // place[c]: where joined column c of the plan lies among the marked
  // columns; markers[k]: where entry k's row numbers lie.
  std::vector<int> place;
  std::vector<std::size_t> markers;
  Schema schema = plan.chain[0].schema;
  for (std::size_t c = 0; c < schema.size(); ++c) place.push_back(static_cast<int>(c));
  markers.push_back(schema.size());
  schema.emplace_back(markerName(0), "S");
  View joined = marked.entry(plan, 0);
  View last;  // the last entry's rows, once the chain is longer than one
  JoinColumns lastColumns;
  for (std::size_t k = 1; k < plan.chain.size(); ++k) {
    View right = marked.entry(plan, k);
    const std::size_t before = schema.size();
    JoinColumns columns = pairColumnsOnto(schema, right.schema);
    columns.schema = schema;
    for (std::size_t c = before; c + 1 < schema.size(); ++c) place.push_back(static_cast<int>(c));
    markers.push_back(schema.size() - 1);
    if (k + 1 == plan.chain.size()) {
      last = std::move(right);
      lastColumns = std::move(columns);
    } else {
      joined = join(joined, right, columns, JoinOptions{}, workers);
    }
  }

  SelectionPattern conditionEntries(schema.size(), Field("N", ""));
  for (std::size_t c = 0; c < place.size(); ++c)
    conditionEntries[place[c]] = plan.conditionPattern[c];
  const CompiledPattern conditions(conditionEntries);
  std::vector<int> projection = plan.projection;
  for (int& c : projection)
    if (c >= 0) c = place[static_cast<std::size_t>(c)];
  Table derived(plan.head);
  derived.setSchema(plan.headSchema);
  auto take = [&](const View& rows) {
    const std::size_t at = run.sources.size();
    run.sources.resize(at + rows.rows * markers.size());
    for (std::size_t i = 0; i < rows.rows; ++i)
      for (std::size_t k = 0; k < markers.size(); ++k)
        run.sources[at + i * markers.size() + k] =
            static_cast<std::uint32_t>(marked.rowOf(rows.slot(i, markers[k])));
    appendProjected(rows, projection, derived, workers);
  };

  if (plan.chain.size() == 1) {
    filterView(joined, conditions, false, workers);
    take(joined);
  } else {
    JoinOptions options;
    options.rowFilter = &conditions;
    // One index serves every round; a cross product, or a join that tests
    // its right rows, joins the view itself.
    std::unique_ptr<JoinIndex> index;
    View right;
    if (!lastColumns.crossProduct() && !testsRightRows(last.schema, lastColumns))
      index = std::make_unique<JoinIndex>(std::move(last), lastColumns.rightKeys, workers);
    else
      right = std::move(last);
    const std::size_t round = std::max<std::size_t>(sizeOf(Size::kRecordedJoinRows), 1);
    for (std::size_t first = 0; first < joined.rows; first += round) {
      const View left = rowsOf(joined, first, std::min(joined.rows, first + round));
      take(index ? hashJoin(left, *index, lastColumns, options, workers)
                 : join(left, right, lastColumns, options, workers));
    }
  }
  head.mergeTable(std::move(derived));
}

}  // namespace

const RuleRun* ProgramRecord::derivedBy(const Table* relation, std::size_t row) const {
  auto it = runsOf.find(relation);
  if (it == runsOf.end()) return nullptr;
  const std::vector<std::size_t>& order = it->second;
  // The last run that started at or before the row.
  auto at = std::upper_bound(order.begin(), order.end(), row,
                             [&](std::size_t r, std::size_t i) { return r < runs[i].firstRow; });
  if (at == order.begin()) return nullptr;
  const RuleRun& run = runs[*(at - 1)];
  return row < run.firstRow + run.rows ? &run : nullptr;
}

std::vector<std::string> reachedRelations(const RuleList& rules,
                                          const std::vector<std::string>& names) {
  std::unordered_set<std::string> reached(names.begin(), names.end());
  const Catalogue none;
  for (std::size_t i = rules.size(); i-- > 0;) {
    const RulePlan plan = planRule(none, rules[i], i + 1);
    if (reached.count(plan.head) == 0) continue;
    for (const AtomPlan& atom : plan.atoms) reached.insert(atom.relation);
  }
  return std::vector<std::string>(reached.begin(), reached.end());
}

std::vector<std::string> ruleHeads(const RuleList& rules) {
  std::vector<std::string> heads;
  for (const std::string& line : rules) heads.emplace_back(headName(splitRule(line).head));
  return heads;
}

ProgramRecord evaluateRecorded(Catalogue& catalogue, const RuleList& rules,
                               const std::vector<std::string>& kept, bool withSources,
                               const ProgramHooks& hooks, Workers& workers) {
  ProgramRecord record;
  record.hasSources = withSources;
  for (const Table& t : catalogue) record.loadedRows[&t] = t.rowCount();
  const std::unordered_set<std::string> keep(kept.begin(), kept.end());
  JoinIndexCache indexes(JoinIndexCache::budgetFor(catalogue));
  forEachRule(catalogue, rules, [&](const RulePlan& plan, Catalogue& current) {
    if (hooks.beforeRule) hooks.beforeRule(plan, current);
    Table* head = current.find(plan.head);
    if (keep.count(plan.head) == 0 || head == nullptr) {
      const std::size_t rows = evaluatePlan(plan, current, nullptr, workers, &indexes);
      if (hooks.rowsAppended) hooks.rowsAppended(rows);
      return;
    }
    record.loadedRows.try_emplace(head, 0);
    RuleRun run;
    run.plan = plan;
    run.head = head;
    run.firstRow = head->rowCount();
    for (const ChainEntry& entry : plan.chain) {
      const Table* source =
          entry.kind == ItemKind::kAtom ? plan.atoms[entry.index].source : nullptr;
      run.entryRows.push_back(entry.kind == ItemKind::kBinding ? 1
                              : source != nullptr              ? source->rowCount()
                                                               : 0);
    }
    if (withSources && plan.derives()) {
      indexes.forget(*head);
      deriveRecorded(plan, *head, run, workers);
      run.rows = head->rowCount() - run.firstRow;
    } else {
      run.rows = evaluatePlan(plan, current, nullptr, workers, &indexes);
    }
    if (hooks.rowsAppended) hooks.rowsAppended(run.rows);
    record.runsOf[head].push_back(record.runs.size());
    record.runs.push_back(std::move(run));
  });
  return record;
}

}  // namespace relrule
