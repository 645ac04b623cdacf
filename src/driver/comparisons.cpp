/*
 * Sorts a rule body's comparison items into conditions and constant bindings, then applies both to
 * the joined view. addComparisonItem files each item in RuleState, where a binding also adds a
 * one-row relation to join. After the join, applyConditions filters by a per-column pattern built
 * from the condition texts, and applyBindings renames columns. Filtering must come first, since
 * conditions find their columns by name.
 */
#include "driver/comparisons.h"

#include <unordered_map>

namespace relrule {
namespace {

struct Condition {
  std::string_view left;
  char op = '\0';  // '=', '<', '>', or none: the whole text is the left side
  std::string_view operand;
};

// An "=" anywhere wins over "<" or ">": A=b<c splits into A and b<c. The parts are views into
// text, which must outlive them.
Condition parseCondition(std::string_view text) {
  std::size_t at = text.find('=');
  if (at == std::string_view::npos) at = text.find('<');
  if (at == std::string_view::npos) at = text.find('>');
  if (at == std::string_view::npos) return Condition{text, '\0', {}};
  return Condition{text.substr(0, at), text[at], text.substr(at + 1)};
}

}  // namespace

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

void addComparisonItem(std::string_view item, RuleState& state) {
  std::string text = unquoteItem(item);
  std::size_t eq = item.find('=');
  if (eq == std::string_view::npos) {
    state.conditions.push_back(std::move(text));
    return;
  }
  std::string_view variable = item.substr(0, eq);
  // Item order matters: the same W='yes' is a condition once W is in boundVariables and a binding
  // before that.
  if (state.boundVariables.count(std::string(variable)) != 0) {
    state.conditions.push_back(std::move(text));
    return;
  }
  std::string column = "ExtremalisClumnName" + std::to_string(state.bindingCounter++);
  // Searched anew, since unquoting can shift or remove the "=": W='yes' gives yes, while W'=
  // becomes W and gives an empty value.
  std::size_t textEq = text.find('=');
  std::string value = textEq == std::string::npos ? std::string() : text.substr(textEq + 1);
  Table& binding = state.bindingTables.emplace_back(std::string(variable));
  binding.addColumn(column, "S");
  binding.appendCell(Field(kQuoted, std::move(value)));
  binding.endRow();
  state.bindings.push_back(BindingPair{std::string(variable), std::move(column)});
  state.relations.push_back(viewOf(binding));
}

SelectionPattern conditionPattern(const Schema& schema,
                                  const std::vector<std::string>& conditions) {
  // The first condition on each left side is the one that counts.
  std::unordered_map<std::string_view, Condition> first;
  for (const std::string& c : conditions) {
    Condition parsed = parseCondition(c);
    first.try_emplace(parsed.left, parsed);
  }
  SelectionPattern pattern;
  pattern.reserve(schema.size());
  for (const Column& column : schema) {
    auto it = first.find(column.first);
    // A condition without an operator still occupies its left side: N followed by N>30 leaves
    // column N untested.
    if (it == first.end() || it->second.op == '\0')
      pattern.emplace_back("N", "");
    else
      pattern.emplace_back(std::string_view(&it->second.op, 1), it->second.operand);
  }
  return pattern;
}

void applyConditions(View& joined, const std::vector<std::string>& conditions) {
  if (conditions.empty()) return;
  SelectionPattern pattern = conditionPattern(joined.schema, conditions);
  filterView(joined, CompiledPattern(pattern));
}

void applyBindings(View& joined, const std::vector<BindingPair>& bindings) {
  for (const BindingPair& b : bindings) {
    // Both positions are looked up before either name changes. Only names trade places, the cells
    // stay put, so W then heads the constant's column.
    int i = columnIndex(joined.schema, b.variable);
    int j = columnIndex(joined.schema, b.column);
    if (i < 0 || j < 0) continue;
    joined.schema[i].first = b.column;
    joined.schema[j].first = b.variable;
  }
}

}  // namespace relrule
