/*
 * Builds the explanation of a whole rule program and prints it as text. explainProgram walks the
 * rules in order and keeps a copy of each plan beside the diagnostics found for it, checked
 * against the catalogue as it stands at that rule. The text printer then takes each rule through
 * its head, its body items, its join chain and its warnings.
 */
#include "explain/explanation.h"

#include "explain/checks.h"
#include "explain/plan_words.h"

namespace relrule {

ProgramExplanation explainProgram(Catalogue& catalogue, const RuleList& rules) {
  ProgramExplanation program;
  // Read before the walk, which adds the heads that rules create: loaded must name the input's
  // relations alone.
  for (const Table& table : catalogue) program.loaded.push_back(table.getName());
  // Lives outside the callback, so that the checks of all rules are given the same object.
  NearNames nearNames;
  forEachRule(catalogue, rules, [&](const RulePlan& plan, Catalogue& current) {
    program.rules.push_back(RuleExplanation{plan, checkRule(plan, current, &nearNames)});
  });
  return program;
}

namespace {

void appendHead(std::string& out, const RulePlan& plan) {
  out += "  head " + plan.head + ": ";
  if (plan.headCreated)
    out += "created with the columns " + columnList(plan.headSchema) + "\n";
  else
    out += "exists with the columns " + columnList(plan.headSchema) + "\n";
}

void appendItems(std::string& out, const RulePlan& plan) {
  out += "  body items:\n";
  for (const BodyItem& item : plan.items) {
    // Empty items get no line at all; the other ignored items are printed with their reason.
    if (item.kind == ItemKind::kIgnored && item.why == IgnoredWhy::kEmpty) continue;
    out += "    col " + std::to_string(item.span.begin + 1) + "  " + itemKindName(item.kind) + " " +
           std::string(textOf(plan, item.span)) + "\n";
    // index counts within the list that belongs to the item's kind (atoms, conditions or
    // bindings), so it means nothing until the kind is known.
    switch (item.kind) {
      case ItemKind::kAtom: {
        const AtomPlan& atom = plan.atoms[item.index];
        if (atom.source == nullptr) {
          out += "      reads " + atom.relation + ", which does not exist: no columns, no rows\n";
        } else {
          out += "      reads " + atom.relation + columnList(atom.source->getSchema()) + "\n";
        }
        for (std::size_t k = 0; k < atom.arguments.size(); ++k)
          out += "      " + std::string(textOf(plan, atom.arguments[k].span)) + " " +
                 argumentEffect(plan, atom, k) + "\n";
        // The chain is indexed by atom.entry; item.index is a place in plan.atoms and would not do
        // here.
        out += "      gives " + shownColumnList(plan, plan.chain[atom.entry].schema) + "\n";
        break;
      }
      case ItemKind::kCondition:
        out += "      " + conditionEffect(plan, item.index) + "\n";
        break;
      case ItemKind::kBinding: {
        const BindingPair& b = plan.bindings[item.index];
        out += "      " + b.variable + " takes the constant " + quoted(b.value) + " in every row";
        // The made-up column name only where a name of the writer's own is it.
        if (shownName(plan, b.column) == b.column)
          out += " (a one-row relation with the column " + b.column + ")";
        out += "\n";
        break;
      }
      case ItemKind::kIgnored:
        out += "      ignored: " + ignoredReason(plan, item) + "\n";
        break;
    }
  }
}

void appendChain(std::string& out, const RulePlan& plan) {
  // Has to come first, since without an atom or a binding there is no chain[0] to print.
  if (!plan.derives()) {
    out += "  derives no rows: no atom and no binding to start the join chain\n";
    return;
  }
  out += "  join chain:\n";
  out += "    start with " + std::string(entryText(plan, 0)) + ": " +
         shownColumnList(plan, plan.chain[0].schema) + "\n";
  // joins[k] brings in chain entry k + 1: with three entries, join 0 adds entry 1 to the start and
  // join 1 adds entry 2.
  for (std::size_t k = 0; k < plan.joins.size(); ++k)
    out += "    join " + std::string(entryText(plan, k + 1)) + " " + joinEffect(plan, k) + ": " +
           shownColumnList(plan, plan.joinSchema(k)) + "\n";
  std::string tests;
  // conditionPattern runs parallel to the joined columns; an entry of type "N" tests nothing and
  // is left out.
  for (std::size_t k = 0; k < plan.joined.size(); ++k) {
    const Field& entry = plan.conditionPattern[k];
    if (entry.getType() == "N") continue;
    if (!tests.empty()) tests += ", ";
    tests += shownColumnRef(plan, plan.joined, static_cast<int>(k)) + " " + entry.getType() + " " +
             std::string(entry.getValue());
  }
  out += "  conditions: " + (tests.empty() ? std::string("none test a column") : tests) + "\n";
  for (std::size_t b = 0; b < plan.bindings.size(); ++b)
    out += "  binding " + plan.bindings[b].variable + ": " + swapEffect(plan, b) + "\n";
  out += "  head columns:\n";
  for (std::size_t h = 0; h < plan.headSchema.size(); ++h)
    out += "    " + plan.headSchema[h].first + " <- " + headSourceEffect(plan, h) + "\n";
}

}  // namespace

void appendExplanationText(std::string& out, const ProgramExplanation& program,
                           const SourceInfo& source) {
  std::string text;
  for (const RuleExplanation& rule : program.rules) {
    const RulePlan& plan = rule.plan;
    text += "rule " + std::to_string(plan.number) + " (line " + std::to_string(plan.number) +
            "): " + std::string(plan.line) + "\n";
    appendHead(text, plan);
    appendItems(text, plan);
    appendChain(text, plan);
    if (rule.diagnostics.empty()) {
      text += "  warnings: none\n";
    } else {
      text += "  warnings:\n";
      for (const Diagnostic& d : rule.diagnostics) appendDiagnosticText(text, d, source);
    }
    text += "\n";
  }
  if (program.rules.empty()) text += "no rules\n";
  // Line feeds are kept because the text goes through whole, with its own line ends. The
  // diagnostics in it have been through printable before, and a second pass leaves them alone: a
  // control byte written as \x01 is plain characters by then.
  out += printable(text, true);
}

}  // namespace relrule
