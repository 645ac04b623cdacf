/*
 * Turns the record of a run into derivation trees and holds helpers that the text and JSON
 * printers share. explainWhy scans the catalogue for tables of the queried name, tests their rows
 * with rowMatches and hands the matches within the limit to one TreeBuilder. The builder follows a
 * row to the run that derived it and on to one source row per atom, until it meets a row without a
 * run, a row already shown or the depth limit. Its set of shown rows starts afresh for each tree,
 * while its heights serve the whole query. Nodes point into the catalogue and the record, which
 * must outlive the answer.
 */
#include "explain/derivation.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "rules/rule_syntax.h"

namespace relrule {

bool rowMatches(const RowQuery& query, RowView row) {
  // A row of another width never matches, and the test also lets the loop index both sides by k.
  if (row.size() != query.cells.size()) return false;
  for (std::size_t k = 0; k < row.size(); ++k)
    if (query.cells[k] && row[k].getValue() != *query.cells[k]) return false;
  return true;
}

DerivationContext::DerivationContext(const ProgramRecord& r, const Catalogue& c, SourceInfo s,
                                     LoadedOrigins o)
    : record(r), catalogue(c), source(s), origins(std::move(o)) {
  std::unordered_map<std::string_view, std::size_t> seen;
  // Numbers start at 1 per name: tables edge, path, edge get 1, 1, 2. The keys are addresses, so
  // the tables must stay where they are while the context is in use.
  for (const Table& t : catalogue) instances[&t] = ++seen[t.getName()];
}

RowRef DerivationContext::refOf(const Table* relation, std::size_t row) const {
  // A table that is not in the catalogue counts as the first of its name.
  auto it = instances.find(relation);
  return RowRef{relation, it == instances.end() ? 1 : it->second, row};
}

// The first entry gives all its columns, a later one just those its join carries. With two columns
// in entry 0 and carried {1} for entry 1, the result is (0,0), (0,1), (1,1).
std::vector<JoinedColumn> joinedColumns(const RulePlan& plan) {
  std::vector<JoinedColumn> from;
  if (plan.chain.empty()) return from;
  for (std::size_t c = 0; c < plan.chain[0].schema.size(); ++c) from.push_back({0, c});
  for (std::size_t k = 1; k < plan.chain.size(); ++k)
    for (std::size_t c : plan.joins[k - 1].carried) from.push_back({k, c});
  return from;
}

std::string_view itemText(const RulePlan& plan, std::size_t item) {
  // The result is a view, so the rule's text must outlive it.
  const Span span = plan.items[item].span;
  return plan.line.substr(span.begin, span.size);
}

std::string rowText(RowView row) {
  std::string text;
  for (std::size_t k = 0; k < row.size(); ++k) {
    if (k != 0) text += ',';
    const std::string_view v = row[k].getValue();
    if (isDigitInitial(v)) {
      text += printable(v);
    } else {
      text += '\'';
      text += printable(v);
      text += '\'';
    }
  }
  return text;
}

namespace {

using RowKey = std::pair<const Table*, std::size_t>;

// Builds the trees of one query's rows.
class TreeBuilder {
 public:
  TreeBuilder(const DerivationContext& context, std::size_t depth)
      : context_(context), record_(context.record), depth_(depth) {}

  WhyNode tree(const Table* relation, std::size_t row) {
    // Without this, a row shown in one tree would be cut to "seen" in the next.
    seen_.clear();
    return node(relation, row, 0);
  }

 private:
  WhyNode node(const Table* relation, std::size_t row, std::size_t level) {
    WhyNode n;
    n.row = context_.refOf(relation, row);
    // Rows are marked before their sources are visited, so a shared source is expanded once per
    // tree.
    if (!seen_.insert(RowKey{relation, row}).second) {
      n.kind = WhyNode::Kind::kSeen;
      return n;
    }
    const RuleRun* run = record_.derivedBy(relation, row);
    if (run == nullptr) {
      auto loaded = record_.loadedRows.find(relation);
      // With 3 loaded rows, rows 0 to 2 are loaded and row 3 is unknown; a relation with no entry
      // counts as loaded throughout.
      const bool wasLoaded = loaded == record_.loadedRows.end() || row < loaded->second;
      n.kind = wasLoaded ? WhyNode::Kind::kLoaded : WhyNode::Kind::kUnknown;
      if (wasLoaded && context_.origins) n.origin = context_.origins(*relation, row);
      return n;
    }
    // Set before the tests below, because the printers read the run of a hidden node too.
    n.run = run;
    n.index = row - run->firstRow;
    if (!record_.hasSources) {
      n.kind = WhyNode::Kind::kUnknown;
      return n;
    }
    // With depth 2, levels 0 and 1 are expanded and a derived row at level 2 is hidden. Loaded
    // rows have returned by now, so they show at any level.
    if (depth_ != 0 && level >= depth_) {
      n.kind = WhyNode::Kind::kHidden;
      n.hiddenLevels = height(relation, row);
      seen_.erase(RowKey{relation, row});  // not shown yet
      return n;
    }
    n.kind = WhyNode::Kind::kDerived;
    for (std::size_t k = 0; k < run->plan.chain.size(); ++k) {
      const ChainEntry& entry = run->plan.chain[k];
      if (entry.kind != ItemKind::kAtom) {
        // The empty slot keeps sources parallel to the chain.
        n.sources.emplace_back();
        continue;
      }
      const Table* source = run->plan.atoms[entry.index].source;
      n.sources.emplace_back(node(source, ProgramRecord::sourceRow(*run, n.index, k), level + 1));
    }
    return n;
  }

  // The levels of derivation below a row: 0 for a loaded one.
  std::size_t height(const Table* relation, std::size_t row) {
    // The cache spares walking a shared source again for each path that leads to it.
    auto it = heights_.find(RowKey{relation, row});
    if (it != heights_.end()) return it->second;
    std::size_t h = 0;
    if (const RuleRun* run = record_.derivedBy(relation, row)) {
      const std::size_t i = row - run->firstRow;
      for (std::size_t k = 0; k < run->plan.chain.size(); ++k) {
        const ChainEntry& entry = run->plan.chain[k];
        if (entry.kind != ItemKind::kAtom) continue;
        const Table* source = run->plan.atoms[entry.index].source;
        h = std::max(h, height(source, ProgramRecord::sourceRow(*run, i, k)));
      }
      // A rule over loaded rows or bindings alone has height 1.
      ++h;
    }
    heights_[RowKey{relation, row}] = h;
    return h;
  }

  const DerivationContext& context_;
  const ProgramRecord& record_;
  const std::size_t depth_;
  std::set<RowKey> seen_;
  std::map<RowKey, std::size_t> heights_;
};

}  // namespace

WhyAnswer explainWhy(const RowQuery& query, const DerivationContext& context, std::size_t limit,
                     std::size_t depth) {
  WhyAnswer answer;
  answer.query = query.text;
  TreeBuilder builder(context, depth);
  for (const Table& t : context.catalogue) {
    if (t.getName() != query.relation) continue;
    // Set even if no row matches, so that the printer can tell a missing relation from a missing
    // row.
    answer.relationExists = true;
    for (std::size_t r = 0; r < t.rowCount(); ++r) {
      if (!rowMatches(query, t.row(r))) continue;
      // Past the limit matches are counted but no tree is built for them.
      if (answer.rows.size() < limit)
        answer.rows.push_back(builder.tree(&t, r));
      else
        ++answer.more;
    }
  }
  return answer;
}

}  // namespace relrule
