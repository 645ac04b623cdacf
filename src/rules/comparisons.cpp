/*
 * Sorts comparison items into conditions and constant bindings while a rule body is read, then
 * applies them to the joined columns. addComparisonItem depends on the variables bound so far, so
 * the order of the body's items decides what an item becomes. Conditions are matched to column
 * names by conditionPattern before applyBindings swaps those names.
 */
#include "rules/comparisons.h"

#include <unordered_map>

namespace relrule {

// Only the first quote and the last character go; quotes between them stay, so W='a'b' gives
// W=a'b.
std::string unquoteItem(std::string_view item) {
  std::size_t quote = item.find('\'');
  if (quote == std::string_view::npos) return std::string(item);
  std::string text(item.substr(0, quote));
  std::string_view behind = item.substr(quote + 1);
  // The closing quote is assumed to be the item's last character.
  if (!behind.empty()) behind.remove_suffix(1);
  text += behind;
  return text;
}

Condition parseCondition(std::string text) {
  // An "=" wins even behind another operator: A<B=C splits into left A<B, operator = and operand
  // C.
  std::size_t at = text.find('=');
  if (at == std::string::npos) at = text.find('<');
  if (at == std::string::npos) at = text.find('>');
  Condition c;
  if (at == std::string::npos) {
    c.left = text;
  } else {
    c.left = text.substr(0, at);
    c.op = text[at];
    c.operand = text.substr(at + 1);
  }
  c.text = std::move(text);
  return c;
}

void addComparisonItem(std::string_view item, RuleState& state) {
  std::string text = unquoteItem(item);
  std::size_t eq = item.find('=');
  if (eq == std::string_view::npos ||
      state.boundVariables.count(std::string(item.substr(0, eq))) != 0) {
    state.conditions.push_back(parseCondition(std::move(text)));
    return;
  }
  BindingPair binding;
  binding.variable = std::string(item.substr(0, eq));
  // The counter keeps the generated names of one rule's bindings apart, so each swap finds its own
  // column.
  binding.column = "ExtremalisClumnName" + std::to_string(state.bindingCounter++);
  // Unquoting can remove the only "=", as when X'= becomes X; the value then stays empty.
  std::size_t textEq = text.find('=');
  if (textEq != std::string::npos) binding.value = text.substr(textEq + 1);
  // Both positions are read before the push_backs, so they name the places the new elements take.
  // The item index 0 is a placeholder that addItem fills in.
  binding.entry = state.relations.size();
  state.relations.push_back(ChainEntry{ItemKind::kBinding, state.bindings.size(), 0,
                                       Schema{Column(binding.column, "S")}});
  state.bindings.push_back(std::move(binding));
}

SelectionPattern conditionPattern(const Schema& schema, const std::vector<Condition>& conditions,
                                  std::vector<int>* deciding) {
  // The first condition on each left side is the one that counts.
  std::unordered_map<std::string_view, int> first;
  // try_emplace keeps the earlier index: with N>30 and then N<50, column N is tested against 30
  // only. The keys are views into conditions, which must stay unchanged meanwhile.
  for (std::size_t i = 0; i < conditions.size(); ++i)
    first.try_emplace(conditions[i].left, static_cast<int>(i));
  SelectionPattern pattern;
  pattern.reserve(schema.size());
  if (deciding != nullptr) deciding->assign(schema.size(), -1);
  for (std::size_t k = 0; k < schema.size(); ++k) {
    auto it = first.find(schema[k].first);
    if (it == first.end()) {
      pattern.emplace_back("N", "");
      continue;
    }
    if (deciding != nullptr) (*deciding)[k] = it->second;
    const Condition& c = conditions[static_cast<std::size_t>(it->second)];
    if (c.op == '\0')
      pattern.emplace_back("N", "");
    else
      pattern.emplace_back(std::string_view(&c.op, 1), c.operand);
  }
  return pattern;
}

void applyConditions(View& joined, const SelectionPattern& conditionPattern) {
  filterView(joined, CompiledPattern(conditionPattern));
}

void applyBindings(Schema& joined, const std::vector<BindingPair>& bindings,
                   std::vector<BindingSwap>* swaps) {
  for (const BindingPair& b : bindings) {
    // Both positions are looked up before either name changes; after the first rename, two columns
    // could bear the generated name.
    int i = columnIndex(joined, b.variable);
    int j = columnIndex(joined, b.column);
    // Recorded before the skip below, so swaps keeps one element per binding.
    if (swaps != nullptr)
      swaps->push_back(BindingSwap{i, j, i >= 0 && joined[i].first == b.variable});
    if (i < 0 || j < 0) continue;
    // When both positions are the same column, the second write wins and the column ends with the
    // variable's name.
    joined[i].first = b.column;
    joined[j].first = b.variable;
  }
}

}  // namespace relrule
