/*
 * Writes a program explanation as one JSON document: the input's name, the loaded relations, then
 * each rule with its items, join chain, conditions, swaps, head columns and diagnostics. The
 * helpers pass one JsonWriter down from document to rule to item to atom, and its open containers
 * are the state they share, so each must close exactly what it opens. Some helpers add members to
 * an object their caller has opened. The effect sentences come from the plan_words functions,
 * while positions are turned from 0-based to 1-based here.
 */
#include <cstdint>

#include "explain/explanation.h"
#include "explain/json_writer.h"
#include "explain/plan_words.h"

namespace relrule {
namespace {

using Count = std::uint64_t;

void writeColumns(JsonWriter& json, const Schema& schema) {
  json.beginArray();
  for (const Column& c : schema) json.value(c.first);
  json.endArray();
}

// A position in a schema, 1-based, or null for none.
void writePosition(JsonWriter& json, int k) {
  // Position 0 is written as 1 and a negative one as null. The sign must be tested before the
  // cast, which would turn -1 into a huge number.
  if (k < 0)
    json.null();
  else
    json.value(static_cast<Count>(k) + 1);
}

// Adds two members to the object already open. The end is exclusive and both count bytes of the
// line: begin 4 and size 3 give column 5 and end_column 8.
void writeSpan(JsonWriter& json, Span span) {
  json.key("column").value(static_cast<Count>(span.begin + 1));
  json.key("end_column").value(static_cast<Count>(span.begin + span.size + 1));
}

const char* argumentKind(Argument::Kind kind) {
  // There is no default case, so a compiler can warn here when a new kind is added.
  switch (kind) {
    case Argument::Kind::kQuoted:
      return "quoted";
    case Argument::Kind::kDigits:
      return "digits";
    case Argument::Kind::kVariable:
      break;
  }
  return "variable";
}

// Fills in the object that writeItem opened. relation_columns are the names the relation itself
// has, an empty array when it does not exist, while columns, at the end, are the names in the
// atom's chain entry, where its arguments have had their effect.
void writeAtom(JsonWriter& json, const RulePlan& plan, const AtomPlan& atom) {
  json.key("relation").value(atom.relation);
  json.key("exists").value(atom.source != nullptr);
  json.key("relation_columns");
  writeColumns(json, atom.source ? atom.source->getSchema() : Schema());
  json.key("arguments").beginArray();
  for (std::size_t k = 0; k < atom.arguments.size(); ++k) {
    const Argument& a = atom.arguments[k];
    json.beginObject();
    json.key("text").value(textOf(plan, a.span));
    writeSpan(json, a.span);
    json.key("kind").value(argumentKind(a.kind));
    json.key("value").value(a.value);
    json.key("renames");
    writePosition(json, a.renamed);
    json.key("effect").value(argumentEffect(plan, atom, k));
    json.endObject();
  }
  json.endArray();
  json.key("columns");
  writeColumns(json, plan.chain[atom.entry].schema);
}

void writeItem(JsonWriter& json, const RulePlan& plan, const BodyItem& item) {
  json.beginObject();
  json.key("kind").value(itemKindName(item.kind));
  json.key("text").value(textOf(plan, item.span));
  writeSpan(json, item.span);
  // item.index counts within the vector for its kind, so it may only be used after the kind is
  // known: index 0 is the first atom in one case and the first condition in another.
  switch (item.kind) {
    case ItemKind::kAtom:
      writeAtom(json, plan, plan.atoms[item.index]);
      break;
    case ItemKind::kCondition: {
      const Condition& c = plan.conditions[item.index];
      json.key("left").value(c.left);
      json.key("operator");
      // A zero op stands for no operator and becomes null. The operator goes out as a
      // one-character view because a bare char would pick the int overload and be written as its
      // character code.
      if (c.op == '\0')
        json.null();
      else
        json.value(std::string_view(&c.op, 1));
      json.key("operand").value(c.operand);
      json.key("tests").beginArray();
      // columnCondition names, for each joined column, the condition that claims it. If it holds
      // 0, 1, 0, then condition 0 lists positions 1 and 3. A condition with no operator may claim
      // a column yet tests nothing, so its list stays empty.
      for (std::size_t k = 0; k < plan.columnCondition.size(); ++k)
        if (plan.columnCondition[k] == static_cast<int>(item.index) && c.op != '\0')
          json.value(static_cast<Count>(k + 1));
      json.endArray();
      json.key("effect").value(conditionEffect(plan, item.index));
      break;
    }
    case ItemKind::kBinding: {
      const BindingPair& b = plan.bindings[item.index];
      json.key("variable").value(b.variable);
      json.key("value").value(b.value);
      json.key("generated_column").value(b.column);
      break;
    }
    case ItemKind::kIgnored:
      json.key("reason").value(ignoredReason(plan, item));
      break;
  }
  json.endObject();
}

void writeRule(JsonWriter& json, const RuleExplanation& rule, const SourceInfo& source) {
  const RulePlan& plan = rule.plan;
  json.beginObject();
  json.key("number").value(static_cast<Count>(plan.number));
  json.key("line").value(static_cast<Count>(plan.number));
  json.key("text").value(plan.line);
  json.key("head").beginObject();
  json.key("name").value(plan.head);
  json.key("created").value(plan.headCreated);
  json.key("columns");
  writeColumns(json, plan.headSchema);
  json.endObject();
  json.key("items").beginArray();
  // Empty pieces of the body are left out, but other ignored items are written with their reason.
  for (const BodyItem& item : plan.items)
    if (!(item.kind == ItemKind::kIgnored && item.why == IgnoredWhy::kEmpty))
      writeItem(json, plan, item);
  json.endArray();
  json.key("derives").value(plan.derives());
  json.key("join_chain").beginArray();
  // A chain of n entries has n - 1 joins: entry 0 only starts it, and joins[k - 1] brings in entry
  // k. In a chain of three, entry 2 uses joins[1], and joinSchema(1) gives the columns after that
  // step.
  for (std::size_t k = 0; k < plan.chain.size(); ++k) {
    json.beginObject();
    json.key("item").value(entryText(plan, k));
    if (k == 0) {
      json.key("step").value("start");
      json.key("columns");
      writeColumns(json, plan.chain[0].schema);
    } else {
      const JoinColumns& step = plan.joins[k - 1];
      json.key("step").value("join");
      json.key("cross_product").value(step.crossProduct());
      json.key("keys").beginArray();
      // leftKeys and rightKeys run in parallel, one pair for each shared column. The name is
      // looked up through the right key, which is a position in entry k's own schema.
      for (std::size_t p = 0; p < step.rightKeys.size(); ++p) {
        json.beginObject();
        json.key("name").value(plan.chain[k].schema[step.rightKeys[p]].first);
        json.key("left_position").value(static_cast<Count>(step.leftKeys[p] + 1));
        json.key("right_position").value(static_cast<Count>(step.rightKeys[p] + 1));
        json.endObject();
      }
      json.endArray();
      json.key("columns");
      writeColumns(json, plan.joinSchema(k - 1));
    }
    json.endObject();
  }
  json.endArray();
  json.key("joined_columns");
  writeColumns(json, plan.joined);
  json.key("condition_pattern").beginArray();
  for (std::size_t k = 0; k < plan.conditionPattern.size(); ++k) {
    const Field& entry = plan.conditionPattern[k];
    // Entries of this type are skipped but still counted, so position remains the entry's place in
    // the whole pattern: if only the third is kept, its position is 3.
    if (entry.getType() == "N") continue;
    json.beginObject();
    json.key("position").value(static_cast<Count>(k + 1));
    json.key("operator").value(entry.getType());
    json.key("operand").value(entry.getValue());
    json.endObject();
  }
  json.endArray();
  json.key("binding_swaps").beginArray();
  // swaps runs parallel to bindings, so b must pick the same pair in both.
  for (std::size_t b = 0; b < plan.bindings.size(); ++b) {
    json.beginObject();
    json.key("variable").value(plan.bindings[b].variable);
    json.key("variable_position");
    writePosition(json, plan.swaps[b].variableColumn);
    json.key("binding_position");
    writePosition(json, plan.swaps[b].bindingColumn);
    json.key("variable_found").value(plan.swaps[b].variableFound);
    json.key("effect").value(swapEffect(plan, b));
    json.endObject();
  }
  json.endArray();
  json.key("renamed_columns");
  writeColumns(json, plan.renamed);
  json.key("head_columns").beginArray();
  // The projection is read only for a rule that derives something; otherwise head_columns is an
  // empty array, though the key is still there.
  if (plan.derives()) {
    for (std::size_t h = 0; h < plan.headSchema.size(); ++h) {
      json.beginObject();
      json.key("name").value(plan.headSchema[h].first);
      json.key("from_position");
      writePosition(json, plan.projection[h]);
      // The fallback flag tells a column found by name from one taken for want of a match, which
      // from_position alone cannot show.
      json.key("fallback").value(headFallsBack(plan, h));
      json.key("effect").value(headSourceEffect(plan, h));
      json.endObject();
    }
  }
  json.endArray();
  json.key("diagnostics").beginArray();
  // Diagnostics go through the same writer, so the commas between them are kept right by its
  // state.
  for (const Diagnostic& d : rule.diagnostics) writeDiagnosticJson(json, d, source);
  json.endArray();
  json.endObject();
}

}  // namespace

// Appends to out and keeps what it already holds. The rules appear in program order, and a newline
// ends the document.
void appendExplanationJson(std::string& out, const ProgramExplanation& program,
                           const SourceInfo& source) {
  JsonWriter json(out);
  json.beginObject();
  json.key("file").value(source.inputName);
  json.key("relations").beginArray();
  for (const std::string& name : program.loaded) json.value(name);
  json.endArray();
  json.key("rules").beginArray();
  for (const RuleExplanation& rule : program.rules) writeRule(json, rule, source);
  json.endArray();
  json.endObject();
  out += '\n';
}

}  // namespace relrule
