#include "driver/rule_phase.h"

#include <unordered_map>

#include "driver/comparisons.h"
#include "driver/rule_syntax.h"

namespace relrule {
namespace {

bool isUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Creates the head relation from the rule head when no relation bears its name.
void ensureHead(Catalogue& catalogue, std::string_view head, std::string_view name) {
  if (catalogue.find(name)) return;
  Table table{std::string(name)};
  forEachHeadColumn(head,
                    [&](std::string_view column) { table.addColumn(std::string(column), "S"); });
  catalogue.append(std::move(table));
}

// A body atom becomes the rows of its relation that match its constants, with
// each variable naming the column at its position unless some column already
// bears that name.
void addAtom(const Catalogue& catalogue, std::string_view item, std::string_view rule,
             RuleState& state, std::ostream& warnings) {
  AtomText atom = splitAtom(item);
  static const Table kNoRelation{std::string()};
  const Table* source = catalogue.find(atom.relation);
  if (source == nullptr) {
    warnings << "relrule: warning: rule '" << rule << "': unknown relation '" << atom.relation
             << "' matches no rows\n";
    source = &kNoRelation;
  }
  Schema schema = source->getSchema();
  // How many columns bear each name right now, so that a variable needs no
  // scan of the columns (relations may have thousands).
  std::unordered_map<std::string, int> named;
  for (const Column& c : schema) ++named[c.first];
  SelectionPattern pattern;
  std::size_t k = 0;
  cutAtCommas(atom.arguments, [&](std::string_view arg) {
    if (!arg.empty() && arg[0] == '\'') {
      pattern.emplace_back("V", arg.size() >= 2 ? arg.substr(1, arg.size() - 2) : "");
    } else if (!arg.empty() && isDigit(arg[0])) {
      pattern.emplace_back("V", arg);
    } else {
      std::string name(arg);
      auto it = named.find(name);
      if ((it == named.end() || it->second == 0) && k < schema.size()) {
        --named[schema[k].first];
        ++named[name];
        schema[k].first = name;
      }
      state.boundVariables.insert(name);
      pattern.emplace_back("N", arg);
    }
    ++k;
  });
  if (state.relations.empty()) {
    state.firstAtom = RuleState::PendingAtom{source, std::move(pattern)};
    state.relations.push_back(View{std::move(schema), 0, {}});
    return;
  }
  state.relations.push_back(selectView(*source, CompiledPattern(pattern), std::move(schema)));
}

// Selects the first entry of the join chain, filtered by the rule's
// conditions on its columns. A joined row passes the conditions only if the
// part it takes from the first entry does (a missing cell reading as empty
// there), so filtering early removes nothing the full filter would keep.
void selectFirstEntry(RuleState& state) {
  View& first = state.relations.front();
  const bool joins = state.relations.size() > 1;
  SelectionPattern conditions;
  if (!state.conditions.empty()) conditions = conditionPattern(first.schema, state.conditions);
  CompiledPattern compiled(conditions);
  if (state.firstAtom) {
    const RuleState::PendingAtom& atom = *state.firstAtom;
    first = selectView(*atom.source, CompiledPattern(atom.pattern), std::move(first.schema),
                       &compiled, joins);
  } else {
    filterView(first, compiled, joins);
  }
}

}  // namespace

void evaluateRule(Catalogue& catalogue, std::string_view rule, std::ostream& warnings) {
  RuleText text = splitRule(rule);
  std::string_view name = headName(text.head);
  ensureHead(catalogue, text.head, name);

  // Nothing changes the catalogue until the merge, so the body reads it
  // directly: it sees the head relation without this rule's rows.
  RuleState state;
  if (text.hasBody) {
    forEachBodyItem(text.body, [&](std::string_view item) {
      if (item.empty()) return;
      if (isUpper(item[0])) {
        addComparisonItem(item, state);
      } else if (item.find('(') != std::string_view::npos) {
        addAtom(catalogue, item, rule, state, warnings);
      }
    });
  }

  Table* head = catalogue.find(name);
  if (!state.relations.empty()) {
    selectFirstEntry(state);
    View joined = std::move(state.relations.front());
    for (std::size_t i = 1; i < state.relations.size(); ++i)
      joined = join(joined, state.relations[i]);
    // A lone entry has been filtered by all conditions already.
    if (state.relations.size() > 1) applyConditions(joined, state.conditions);
    applyBindings(joined, state.bindings);
    Table derived = projectView(joined, head->getSchema(), head->getName());
    // The views may point into the head relation; drop them before it grows.
    joined = View();
    state.relations.clear();
    head->mergeTable(std::move(derived));
  }
  catalogue.moveToEnd(name);
}

void evaluateRules(Catalogue& catalogue, const RuleList& rules, std::ostream& warnings) {
  for (const std::string& rule : rules) evaluateRule(catalogue, rule, warnings);
}

}  // namespace relrule
