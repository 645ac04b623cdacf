// --why-not: for each rule that writes the wanted relation, why it derived no
// matching row. The chain is walked again over the rows each entry's
// relation held when the rule ran, with the wanted values pinned on the
// joined columns that the head takes them from, through the same joins and
// condition filter as the rule's own run.
#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <set>

#include "exec/join.h"
#include "exec/view.h"
#include "explain/derivation.h"

namespace relrule {
namespace {

// Pairs of rows looked at, at most, for the rows that came closest.
constexpr std::size_t kClosestBudget = std::size_t{1} << 22;
constexpr std::size_t kClosestShown = 3;
constexpr std::size_t kSeenShown = 5;

// The rows of chain entry k when the rule ran that pass the atom's
// constants, as a view, and the row number of each.
struct EntryRows {
  View view;
  std::vector<std::size_t> rows;
  std::unique_ptr<Field> binding;  // a binding's one cell
};

EntryRows entryRows(const RuleRun& run, std::size_t k) {
  const RulePlan& plan = run.plan;
  const ChainEntry& entry = plan.chain[k];
  EntryRows e;
  e.view.schema = entry.schema;
  if (entry.kind == ItemKind::kBinding) {
    e.binding = std::make_unique<Field>(kQuoted, plan.bindings[entry.index].value);
    e.view.cells.push_back(e.binding.get());
    e.view.rows = 1;
    e.rows.push_back(0);
    return e;
  }
  const AtomPlan& atom = plan.atoms[entry.index];
  if (atom.source == nullptr) return e;
  const CompiledPattern pattern(atom.pattern);
  const std::size_t width = entry.schema.size();
  for (std::size_t r = 0; r < run.entryRows[k]; ++r) {
    const RowView row = atom.source->row(r);
    if (!pattern.rowPasses(row)) continue;
    for (std::size_t c = 0; c < width; ++c)
      e.view.cells.push_back(c < row.size() ? &row[c] : nullptr);
    e.rows.push_back(r);
    ++e.view.rows;
  }
  return e;
}

using Pin = WhyNotRule::Pin;

bool pinsPass(const View& view, std::size_t r, const std::vector<Pin>& pins) {
  for (const Pin& p : pins)
    if (slotValue(view.slot(r, p.column)) != p.value) return false;
  return true;
}

View pinned(const EntryRows& e, const std::vector<Pin>& pins, std::vector<std::size_t>* rows) {
  View out;
  out.schema = e.view.schema;
  for (std::size_t r = 0; r < e.view.rows; ++r) {
    if (!pinsPass(e.view, r, pins)) continue;
    for (std::size_t c = 0; c < out.width(); ++c) out.cells.push_back(e.view.slot(r, c));
    if (rows) rows->push_back(e.rows[r]);
    ++out.rows;
  }
  return out;
}

// Rows of entry e that, with some row of left, miss exactly one of the
// join's key equalities and the pins.
std::vector<WhyNotRule::Closest> closestRows(const View& left, const EntryRows& e,
                                             const JoinColumns* columns,
                                             const std::vector<Pin>& pins) {
  std::vector<WhyNotRule::Closest> closest;
  std::set<std::size_t> shown;
  std::size_t looked = 0;
  const std::size_t leftRows = columns ? left.rows : 1;
  for (std::size_t b = 0; b < e.view.rows && closest.size() < kClosestShown; ++b) {
    for (std::size_t a = 0; a < leftRows && looked < kClosestBudget; ++a, ++looked) {
      std::optional<WhyNotRule::Closest> miss;
      int misses = 0;
      auto test = [&](std::size_t column, std::string_view wanted) {
        const std::string_view seen = slotValue(e.view.slot(b, column));
        if (seen == wanted) return;
        if (++misses == 1)
          miss = WhyNotRule::Closest{e.rows[b], column, std::string(wanted), std::string(seen)};
      };
      if (columns)
        for (std::size_t i = 0; i < columns->rightKeys.size() && misses < 2; ++i)
          test(columns->rightKeys[i], slotValue(left.slot(a, columns->leftKeys[i])));
      for (const Pin& p : pins)
        if (misses < 2) test(p.column, p.value);
      if (misses == 1 && shown.insert(b).second) {
        closest.push_back(*miss);
        break;
      }
    }
  }
  return closest;
}

// Which head column can never hold the wanted value, if any.
bool headColumnFails(const RulePlan& plan, const RowQuery& query,
                     const std::vector<JoinedColumn>& from, WhyNotRule& why) {
  std::vector<std::optional<std::size_t>> wantedBy(plan.joined.size());
  for (std::size_t c = 0; c < plan.projection.size(); ++c) {
    if (!query.cells[c]) continue;
    const std::string& wanted = *query.cells[c];
    const int p = plan.projection[c];
    why.column = c;
    if (p < 0) {
      why.from = WhyNotRule::From::kNoColumns;
      why.always.clear();
      if (!wanted.empty()) return true;
      continue;
    }
    const JoinedColumn source = from[static_cast<std::size_t>(p)];
    const ChainEntry& entry = plan.chain[source.entry];
    if (entry.kind == ItemKind::kBinding && plan.bindings[entry.index].value != wanted) {
      why.from = WhyNotRule::From::kBinding;
      why.always = plan.bindings[entry.index].value;
      return true;
    }
    std::optional<std::size_t>& other = wantedBy[static_cast<std::size_t>(p)];
    if (other && *query.cells[*other] != wanted) {
      const bool fallback =
          plan.renamed[static_cast<std::size_t>(p)].first != plan.headSchema[c].first;
      why.from = fallback ? WhyNotRule::From::kFallback : WhyNotRule::From::kShared;
      why.otherColumn = *other;
      why.always = *query.cells[*other];
      return true;
    }
    if (!other) other = c;
  }
  return false;
}

// The walk with the wanted values pinned.
void walk(const RuleRun& run, const RowQuery& query, const std::vector<JoinedColumn>& from,
          WhyNotRule& why) {
  const RulePlan& plan = run.plan;
  std::vector<std::vector<Pin>>& pins = why.pins;
  pins.assign(plan.chain.size(), {});
  std::vector<bool> pinnedColumn(plan.joined.size(), false);
  for (std::size_t c = 0; c < plan.projection.size(); ++c) {
    const int p = plan.projection[c];
    if (!query.cells[c] || p < 0 || pinnedColumn[static_cast<std::size_t>(p)]) continue;
    pinnedColumn[static_cast<std::size_t>(p)] = true;
    const JoinedColumn source = from[static_cast<std::size_t>(p)];
    pins[source.entry].push_back(Pin{source.column, c, *query.cells[c]});
  }

  // The entries live to the end: a binding's joined slots point at its cell.
  std::deque<EntryRows> entries;
  const EntryRows& first = entries.emplace_back(entryRows(run, 0));
  View joined = pinned(first, pins[0], nullptr);
  why.counts.push_back(joined.rows);
  if (joined.rows == 0) {
    why.reason = WhyNotRule::Reason::kNoRow;
    why.entry = 0;
    why.closest = closestRows(joined, first, nullptr, pins[0]);
    return;
  }
  Schema schema = plan.chain[0].schema;
  for (std::size_t k = 1; k < plan.chain.size(); ++k) {
    const EntryRows& e = entries.emplace_back(entryRows(run, k));
    JoinColumns columns = pairColumnsOnto(schema, e.view.schema);
    columns.schema = schema;
    View next = join(joined, pinned(e, pins[k], nullptr), columns);
    why.counts.push_back(next.rows);
    if (next.rows == 0) {
      why.reason = WhyNotRule::Reason::kNoRow;
      why.entry = k;
      if (columns.rightKeys.size() == 1 && pins[k].empty()) {
        why.byKey = true;
        why.keyColumn = columns.rightKeys[0];
        std::set<std::string_view> wanted;
        for (std::size_t r = 0; r < joined.rows; ++r)
          wanted.insert(slotValue(joined.slot(r, columns.leftKeys[0])));
        for (std::string_view v : wanted) {
          if (why.keyValues.size() < kSeenShown)
            why.keyValues.emplace_back(v);
          else
            ++why.keyMore;
        }
      } else {
        why.closest = closestRows(joined, e, &columns, pins[k]);
      }
      return;
    }
    joined = std::move(next);
  }

  // The conditions one column at a time, in column order: a row passes the
  // whole pattern exactly when it passes each column's entry.
  const bool padded = plan.chain.size() > 1;
  for (std::size_t c = 0; c < plan.conditionPattern.size(); ++c) {
    if (plan.columnCondition[c] < 0) continue;
    SelectionPattern one(plan.conditionPattern.size(), Field("N", ""));
    one[c] = plan.conditionPattern[c];
    const CompiledPattern compiled(one);
    if (compiled.passesEveryRow()) continue;
    View kept = joined;
    filterView(kept, compiled, padded);
    if (kept.rows != 0) {
      joined = std::move(kept);
      continue;
    }
    why.reason = WhyNotRule::Reason::kCondition;
    why.condition = static_cast<std::size_t>(plan.columnCondition[c]);
    why.joinedColumn = c;
    std::set<std::string_view> values;
    for (std::size_t r = 0; r < joined.rows; ++r) values.insert(slotValue(joined.slot(r, c)));
    for (std::string_view v : values) {
      if (why.seen.size() < kSeenShown)
        why.seen.emplace_back(v);
      else
        ++why.seenMore;
    }
    return;
  }
  why.reason = WhyNotRule::Reason::kMatches;
}

// The chain entry or condition a warning's item belongs to, or -1.
long stepOf(const RulePlan& plan, const Diagnostic& d) {
  auto inside = [&](Span item) {
    return d.span.begin >= item.begin &&
           d.span.begin < item.begin + std::max<std::size_t>(item.size, 1);
  };
  for (std::size_t k = 0; k < plan.chain.size(); ++k)
    if (inside(plan.items[plan.chain[k].item].span)) return static_cast<long>(k);
  for (const BodyItem& item : plan.items)
    if (item.kind == ItemKind::kCondition && inside(item.span))
      return static_cast<long>(plan.chain.size() + item.index);
  return -1;
}

}  // namespace

WhyNotAnswer explainWhyNot(const RowQuery& query, const DerivationContext& context,
                           const RuleWarnings& warnings) {
  WhyNotAnswer answer;
  answer.query = query.text;
  answer.cells = query.cells.size();
  for (const RuleRun& run : context.record.runs) {
    if (run.plan.head != query.relation) continue;
    WhyNotRule& why = answer.rules.emplace_back();
    why.run = &run;
    if (auto it = warnings.find(run.plan.number); it != warnings.end())
      for (const Diagnostic& d : it->second) why.warnings.emplace_back(d, stepOf(run.plan, d));
    if (!run.plan.derives()) {
      why.reason = WhyNotRule::Reason::kNoChain;
      continue;
    }
    if (run.plan.headSchema.size() != query.cells.size()) {
      why.reason = WhyNotRule::Reason::kWidth;
      continue;
    }
    const std::vector<JoinedColumn> from = joinedColumns(run.plan);
    if (headColumnFails(run.plan, query, from, why)) {
      why.reason = WhyNotRule::Reason::kHeadColumn;
      continue;
    }
    walk(run, query, from, why);
  }
  if (answer.rules.empty())
    for (const Table& t : context.catalogue)
      if (t.getName() == query.relation) answer.relations.push_back(&t);
  return answer;
}

}  // namespace relrule
