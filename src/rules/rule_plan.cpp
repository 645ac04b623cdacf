/*
 * Turns one rule line into a plan, taking column names from the catalogue and reading no rows.
 * Body items are handled strictly in body order, since the variables bound so far decide how a
 * later comparison is read. A working state gathers chain entries, conditions and bindings, which
 * planRule then moves into the plan. From the chain it derives joins, condition pattern, swaps and
 * projection, each step using the schema the previous ones left. The head step comes first, so
 * that a new head's columns are there to project onto.
 */
#include "rules/rule_plan.h"

#include <unordered_map>

#include "exec/view.h"
#include "rules/comparisons.h"

namespace relrule {
namespace {

// A body atom: each constant filters the column at its position; each
// variable names that column, unless some column already bears its name.
void addAtom(const Catalogue& catalogue, std::string_view item, std::size_t itemOffset,
             RulePlan& plan, RuleState& state) {
  AtomText text = splitAtom(item);
  AtomPlan atom;
  atom.relation = std::string(text.relation);
  atom.source = catalogue.find(text.relation);
  // A copy, so renames stay within this atom. An unknown relation gives no columns, yet its
  // variables still become bound.
  Schema schema = atom.source ? atom.source->getSchema() : Schema();
  // How many columns bear each name right now, so that a variable needs no
  // scan of the columns (relations may have thousands).
  std::unordered_map<std::string, int> named;
  for (const Column& c : schema) ++named[c.first];
  std::size_t k = 0;
  forEachArgument(text.arguments, [&](std::string_view arg, std::size_t offset) {
    Argument a;
    a.span = Span{itemOffset + text.argumentsOffset + offset, arg.size()};
    if (!arg.empty() && arg[0] == '\'') {
      a.kind = Argument::Kind::kQuoted;
      a.value = arg.size() >= 2 ? arg.substr(1, arg.size() - 2) : "";
      atom.pattern.emplace_back("V", a.value);
    } else if (isDigitInitial(arg)) {
      a.kind = Argument::Kind::kDigits;
      a.value = std::string(arg);
      atom.pattern.emplace_back("V", arg);
    } else {
      a.kind = Argument::Kind::kVariable;
      a.value = std::string(arg);
      auto it = named.find(a.value);
      // With columns (A,B), the arguments (B,X) go like this: B is already borne by column 1, so
      // it renames nothing; X then renames column 1, and the count of B drops to 0.
      if (it != named.end() && it->second > 0) {
        a.named = columnIndex(schema, a.value);
      } else if (k < schema.size()) {
        --named[schema[k].first];
        ++named[a.value];
        schema[k].first = a.value;
        a.renamed = static_cast<int>(k);
      }
      state.boundVariables.insert(a.value);
      atom.pattern.emplace_back("N", arg);
    }
    atom.arguments.push_back(std::move(a));
    ++k;
  });
  // These indexes are sizes read before the matching push, so the atom itself must be appended
  // last.
  atom.entry = state.relations.size();
  state.relations.push_back(
      ChainEntry{ItemKind::kAtom, plan.atoms.size(), plan.items.size(), std::move(schema)});
  plan.items.push_back(BodyItem{ItemKind::kAtom, Span{itemOffset, item.size()}, plan.atoms.size()});
  plan.atoms.push_back(std::move(atom));
}

void addItem(const Catalogue& catalogue, const BodyPiece& piece, RulePlan& plan, RuleState& state) {
  const Span span{plan.text.bodyOffset + piece.offset, piece.text.size()};
  if (piece.unclosed) {
    plan.items.push_back(BodyItem{ItemKind::kIgnored, span, 0, IgnoredWhy::kUnclosed});
  } else if (piece.text.empty()) {
    plan.items.push_back(BodyItem{ItemKind::kIgnored, span, 0, IgnoredWhy::kEmpty});
  } else if (isUpperInitial(piece.text)) {
    // Growth of the condition list tells which kind the item became; otherwise a binding and its
    // chain entry were just appended.
    std::size_t conditions = state.conditions.size();
    addComparisonItem(piece.text, state);
    if (state.conditions.size() != conditions) {
      plan.items.push_back(BodyItem{ItemKind::kCondition, span, conditions});
    } else {
      state.relations.back().item = plan.items.size();
      plan.items.push_back(BodyItem{ItemKind::kBinding, span, state.bindings.size() - 1});
    }
  } else if (piece.text.find('(') != std::string_view::npos) {
    addAtom(catalogue, piece.text, span.begin, plan, state);
  } else {
    plan.items.push_back(BodyItem{ItemKind::kIgnored, span, 0, IgnoredWhy::kNotAnItem});
  }
}

}  // namespace

bool ensureHead(Catalogue& catalogue, std::string_view line) {
  std::string_view head = splitRule(line).head;
  std::string_view name = headName(head);
  // An existing relation keeps its own columns, whatever the head names.
  if (catalogue.find(name)) return false;
  Table table{std::string(name)};
  for (std::string& column : headColumns(head)) table.addColumn(std::move(column), "S");
  catalogue.append(std::move(table));
  return true;
}

// The plan keeps a view of the line, so the caller's text must outlive it.
RulePlan planRule(const Catalogue& catalogue, std::string_view line, std::size_t number) {
  RulePlan plan;
  plan.number = number;
  plan.line = line;
  plan.text = splitRule(line);
  plan.head = std::string(headName(plan.text.head));
  if (const Table* head = catalogue.find(plan.head)) plan.headSchema = head->getSchema();

  RuleState state;
  if (plan.text.hasBody) {
    forEachBodyItem(plan.text.body,
                    [&](const BodyPiece& piece) { addItem(catalogue, piece, plan, state); });
  }
  plan.chain = std::move(state.relations);
  plan.conditions = std::move(state.conditions);
  plan.bindings = std::move(state.bindings);
  // Without atoms or bindings there is nothing to join, and derives() is false.
  if (plan.chain.empty()) return plan;

  // The chain starts with the first entry and joins each later one once.
  plan.joined = plan.chain.front().schema;
  for (std::size_t k = 1; k < plan.chain.size(); ++k) {
    // Widens the joined schema in place, so the width is read afterwards.
    plan.joins.push_back(pairColumnsOnto(plan.joined, plan.chain[k].schema));
    plan.joinWidths.push_back(plan.joined.size());
  }
  // Conditions are matched before the swaps, while a binding's column still bears its generated
  // name.
  plan.conditionPattern = conditionPattern(plan.joined, plan.conditions, &plan.columnCondition);
  plan.renamed = plan.joined;
  applyBindings(plan.renamed, plan.bindings, &plan.swaps);
  plan.projection = projectionColumns(plan.renamed, plan.headSchema);
  return plan;
}

// Goes by name and runs after the visit, because it changes which of several same-named relations
// a later lookup finds first.
void moveHeadToEnd(Catalogue& catalogue, const RulePlan& plan) {
  catalogue.moveToEnd(plan.head);
}

}  // namespace relrule
