/*
 * Puts the parts of a finished RulePlan into short English phrases, reading the plan and changing
 * nothing. The phrases rest on decisions the plan already holds (which condition tests a column,
 * which columns a step joins on, where a head column comes from) and do not work them out again.
 * Phrases for conditions, swaps and head columns pass column names through shownName, so that a
 * binding's column appears as its constant. Positions count from 0 in the plan and from 1 in the
 * text. Indices of entries, arguments, conditions, joins, bindings and head columns must be in
 * range; only the column references accept any index.
 */
#include "explain/plan_words.h"

#include "explain/diagnostic.h"
#include "store/selection.h"

namespace relrule {

std::string columnList(const Schema& schema) {
  std::string out = "(";
  for (std::size_t k = 0; k < schema.size(); ++k) {
    if (k != 0) out += ',';
    out += schema[k].first;
  }
  return out + ")";
}

// A k outside the schema, negative included, gives "no column", so a "not found" index can be
// passed straight in. With columns (A,B), k = 1 gives "column 2 (B)".
std::string columnRef(const Schema& schema, int k) {
  if (k < 0 || static_cast<std::size_t>(k) >= schema.size()) return "no column";
  return "column " + std::to_string(k + 1) + " (" + schema[static_cast<std::size_t>(k)].first + ")";
}

namespace {

// Does a name of the writer's own equal name?
bool writerNames(const RulePlan& plan, std::string_view name) {
  // An atom without a source relation still counts through its variables.
  for (const AtomPlan& atom : plan.atoms) {
    for (const Argument& a : atom.arguments)
      if (a.kind == Argument::Kind::kVariable && a.value == name) return true;
    if (atom.source != nullptr)
      for (const Column& c : atom.source->getSchema())
        if (c.first == name) return true;
  }
  for (const Column& c : plan.headSchema)
    if (c.first == name) return true;
  return false;
}

}  // namespace

// The first binding with this column name decides. Its constant is shown only if the name occurs
// nowhere as a variable, source column or head column; otherwise the reader could not tell that
// the writer's own name was meant.
std::string shownName(const RulePlan& plan, std::string_view name) {
  for (const BindingPair& b : plan.bindings) {
    if (b.column != name) continue;
    if (writerNames(plan, name)) return std::string(name);
    return quoted(b.value);
  }
  return std::string(name);
}

std::string shownColumnList(const RulePlan& plan, const Schema& schema) {
  std::string out = "(";
  for (std::size_t k = 0; k < schema.size(); ++k) {
    if (k != 0) out += ',';
    // Without bindings shownName would return the name unchanged, so the lookup is skipped.
    out += plan.bindings.empty() ? schema[k].first : shownName(plan, schema[k].first);
  }
  return out + ")";
}

std::string shownColumnRef(const RulePlan& plan, const Schema& schema, int k) {
  if (k < 0 || static_cast<std::size_t>(k) >= schema.size()) return "no column";
  return "column " + std::to_string(k + 1) + " (" +
         shownName(plan, schema[static_cast<std::size_t>(k)].first) + ")";
}

// Here k counts chain entries, not body items; the entry's item index leads back to the text.
std::string_view entryText(const RulePlan& plan, std::size_t k) {
  return textOf(plan, plan.items[plan.chain[k].item].span);
}

const char* itemKindName(ItemKind kind) {
  switch (kind) {
    case ItemKind::kAtom:
      return "atom";
    case ItemKind::kCondition:
      return "condition";
    case ItemKind::kBinding:
      return "binding";
    case ItemKind::kIgnored:
      break;
  }
  return "ignored";
}

std::string ignoredReason(const RulePlan& plan, const BodyItem& item) {
  switch (item.why) {
    case IgnoredWhy::kEmpty:
      return "empty";
    case IgnoredWhy::kUnclosed:
      return "its '(' is never closed, so it and the rest of the body are dropped";
    case IgnoredWhy::kNotAnItem:
      break;
  }
  std::string_view t = textOf(plan, item.span);
  // Reads the first byte unchecked: an item ignored as kNotAnItem must have a span of at least one
  // byte.
  if (t[0] == ' ' || t[0] == '\t') return "it starts with a blank";
  return "it neither starts with A-Z (a comparison) nor holds '(' (an atom)";
}

std::string argumentEffect(const RulePlan& plan, const AtomPlan& atom, std::size_t k) {
  const Argument& a = atom.arguments[k];
  // Without a source relation this is empty, so every argument counts as beyond the columns.
  const Schema original = atom.source ? atom.source->getSchema() : Schema();
  const Schema& schema = plan.chain[atom.entry].schema;
  const std::string position = "column " + std::to_string(k + 1);
  if (a.kind != Argument::Kind::kVariable) {
    std::string test = "keeps only rows whose " + position + " is " + quoted(a.value);
    if (k >= original.size()) test += " (beyond the relation's columns: shorter rows pass)";
    return test;
  }
  if (a.renamed >= 0) return "names " + columnRef(original, a.renamed);
  if (k >= original.size()) return "names no column: the relation has no " + position;
  // The argument renamed nothing. Its name is looked up in the schema after renaming, to tell a
  // column that simply kept its own name from a clash. For columns (A,B) and arguments (B,Y), the
  // first has named = 1: column 2 already bore B, so column 1 stays A. As Y then renamed column 2,
  // B is gone, now stays -1 and the last clause is added.
  int now = -1;
  for (std::size_t j = 0; j < schema.size() && now < 0; ++j)
    if (schema[j].first == a.value) now = static_cast<int>(j);
  if (now == static_cast<int>(k)) return "names " + columnRef(schema, now) + ", its own name";
  std::string why = "renames nothing: column " + std::to_string(a.named + 1) +
                    " already bore the name, so " + position + " keeps its name " +
                    quoted(schema[k].first);
  if (now < 0) why += ", and a later argument renamed column " + std::to_string(a.named + 1);
  return why;
}

// A column belongs to the one condition that columnCondition gives for it, so a condition may name
// an existing column and still test nothing; borne keeps that case apart from a name no column
// has.
std::string conditionEffect(const RulePlan& plan, std::size_t c) {
  const Condition& cond = plan.conditions[c];
  std::string tested;
  bool borne = false;
  for (std::size_t k = 0; k < plan.joined.size(); ++k) {
    if (plan.joined[k].first == cond.left) borne = true;
    if (plan.columnCondition[k] != static_cast<int>(c)) continue;
    if (!tested.empty()) tested += ", ";
    tested += shownColumnRef(plan, plan.joined, static_cast<int>(k));
  }
  // Must come before the tested columns are reported: a condition without an operator can still
  // own columns, and so shut out later ones.
  if (cond.op == '\0') {
    if (tested.empty()) return "tests nothing: it has no operator and names no column";
    return "tests nothing: it has no operator; as the first condition on " + tested +
           " it keeps later ones from testing it";
  }
  if (!tested.empty()) {
    // Equality shows the operand as text, while the other operators show the number readNumber
    // makes of it, which may look different from what was written.
    std::string test = cond.op == '=' ? "is exactly " + quoted(cond.operand)
                                      : std::string(cond.op == '<' ? "< " : "> ") +
                                            std::to_string(readNumber(cond.operand));
    return "tests " + tested + ": " + test;
  }
  if (!plan.derives()) return "tests nothing: the rule derives nothing";
  if (!borne) return "tests nothing: no column is named " + quoted(cond.left);
  return "tests nothing: an earlier condition on " + quoted(cond.left) + " counts instead";
}

// Step k brings in chain entry k + 1, and rightKeys are positions in that entry's schema.
std::string joinEffect(const RulePlan& plan, std::size_t k) {
  const JoinColumns& step = plan.joins[k];
  if (step.crossProduct()) {
    return plan.chain[k + 1].kind == ItemKind::kBinding
               ? "as a cross product (a binding's one row joins every row)"
               : "as a cross product (no column name is shared)";
  }
  std::string on = "on ";
  for (std::size_t p = 0; p < step.rightKeys.size(); ++p) {
    // Keys A, B, C read "on A, B and C": only the last one gets " and ".
    if (p != 0) on += p + 1 == step.rightKeys.size() ? " and " : ", ";
    on += plan.chain[k + 1].schema[step.rightKeys[p]].first;
  }
  return on;
}

std::string swapEffect(const RulePlan& plan, std::size_t b) {
  const BindingPair& binding = plan.bindings[b];
  const BindingSwap& swap = plan.swaps[b];
  std::string column = "column " + std::to_string(swap.bindingColumn + 1);
  const std::string shown = shownName(plan, binding.column);
  // Both positions being equal means there is nothing to exchange, so this is told before
  // variableFound is looked at.
  if (swap.variableColumn == swap.bindingColumn)
    return column + " (" + shown + ") takes the name " + binding.variable;
  std::string other = "column " + std::to_string(swap.variableColumn + 1);
  if (swap.variableFound)
    return column + " (" + shown + ") and " + other + " (" + binding.variable +
           ") exchange names: the head's " + binding.variable + " takes the constant";
  return column + " (" + shown + ") takes the name " + binding.variable + ", and " + other +
         ", the last, takes the constant's place in exchange";
}

// Compares with the names after the bindings' swaps, the same schema that projection indexes.
bool headFallsBack(const RulePlan& plan, std::size_t h) {
  const std::string& name = plan.headSchema[h].first;
  for (const Column& c : plan.renamed)
    if (c.first == name) return false;
  return true;
}

// The projection index alone does not show whether the name matched or the last column stood in,
// so headFallsBack is asked first. With three columns and no match, p = 2 reads as column 3, "the
// last column"; a negative p means there was none to fall back on.
std::string headSourceEffect(const RulePlan& plan, std::size_t h) {
  const int p = plan.projection[h];
  if (!headFallsBack(plan, h)) return shownColumnRef(plan, plan.renamed, p);
  if (p < 0) return "nothing: the body has no columns, so the value is empty";
  return shownColumnRef(plan, plan.renamed, p) +
         ", the last column, since no column bears its name";
}

}  // namespace relrule
