// The JSON form of --why and --why-not: one document each.
#include <string>

#include "explain/derivation.h"
#include "explain/json_writer.h"

namespace relrule {
namespace {

// Gives the writer one fixed integer type, whatever size_t is on the platform.
std::uint64_t count(std::size_t n) {
  return static_cast<std::uint64_t>(n);
}

// Writes into an object that the caller has opened and will close. The position is 1-based, so row
// 0 is written as 1, and the row must exist because its cells are read here.
void writeRowFields(JsonWriter& json, const RowRef& ref) {
  json.key("relation").value(ref.relation->getName());
  json.key("instance").value(count(ref.instance));
  json.key("position").value(count(ref.row + 1));
  json.key("cells").beginArray();
  for (const Field& cell : ref.relation->row(ref.row)) json.value(cell.getValue());
  json.endArray();
}

// Declared ahead because writeNode and writeDerived call each other, one round for each level of
// the tree.
void writeNode(JsonWriter& json, const WhyNode& node, const DerivationContext& context);

// Fills the origin object that writeNode has opened. It needs a node of kind kDerived, whose run
// is set and whose sources run parallel to the chain.
void writeDerived(JsonWriter& json, const WhyNode& node, const DerivationContext& context) {
  const RuleRun& run = *node.run;
  const RulePlan& plan = run.plan;
  json.key("kind").value("derived");
  // The rule's number is also written as its line.
  json.key("rule").value(count(plan.number));
  json.key("line").value(count(plan.number));
  json.key("sources").beginArray();
  for (std::size_t k = 0; k < plan.chain.size(); ++k) {
    const ChainEntry& entry = plan.chain[k];
    json.beginObject();
    json.key("entry").value(count(k + 1));
    json.key("item").value(itemText(plan, entry.item));
    if (entry.kind == ItemKind::kBinding) {
      json.key("kind").value("binding");
      json.key("value").value(plan.bindings[entry.index].value);
    } else {
      json.key("kind").value("atom");
      json.key("row");
      // The dereference relies on TreeBuilder, which leaves a slot empty only for an entry that is
      // not an atom.
      writeNode(json, *node.sources[k], context);
    }
    json.endObject();
  }
  json.endArray();
  // Both from and columnCondition are indexed by joined column, so from[c] tells which entry
  // supplied the value that condition c tested.
  const std::vector<JoinedColumn> from = joinedColumns(plan);
  json.key("conditions").beginArray();
  for (std::size_t c = 0; c < plan.columnCondition.size(); ++c) {
    const int i = plan.columnCondition[c];
    // A negative index marks a joined column without a condition; a condition whose op is '\0' is
    // passed over as well.
    if (i < 0 || plan.conditions[static_cast<std::size_t>(i)].op == '\0') continue;
    const ChainEntry& entry = plan.chain[from[c].entry];
    std::string cell;
    if (entry.kind == ItemKind::kBinding) {
      cell = plan.bindings[entry.index].value;
    } else {
      // The cell is read again from the source table through the recorded row, so the tables must
      // still hold the rows the run saw. A column beyond the row's width gives an empty value.
      const RowView row = plan.atoms[entry.index].source->row(
          ProgramRecord::sourceRow(run, node.index, from[c].entry));
      if (from[c].column < row.size()) cell = row[from[c].column].getValue();
    }
    json.beginObject();
    json.key("item").value(plan.conditions[static_cast<std::size_t>(i)].text);
    json.key("column").value(count(c + 1));
    json.key("value").value(cell);
    json.endObject();
  }
  json.endArray();
  json.key("head").beginArray();
  for (std::size_t c = 0; c < plan.projection.size(); ++c) {
    // The projection gives for each head column the joined column it takes, or a negative number
    // if there is none; then "from" is null and "fallback" is true.
    const int p = plan.projection[c];
    json.beginObject();
    json.key("column").value(plan.headSchema[c].first);
    if (p < 0) {
      json.key("from").null();
      json.key("fallback").value(true);
    } else {
      // A difference in names shows that the column was not found by name. If head column y has
      // projection 2 and renamed[2] is z, this writes from 3 and fallback true; if renamed[2] is
      // y, fallback is false.
      json.key("from").value(count(static_cast<std::size_t>(p) + 1));
      json.key("fallback")
          .value(plan.renamed[static_cast<std::size_t>(p)].first != plan.headSchema[c].first);
    }
    json.endObject();
  }
  json.endArray();
}

// Writes the row's own fields, then a nested origin object whose "kind" tells which other keys
// follow. The two endObject calls at the end close the origin and then the node.
void writeNode(JsonWriter& json, const WhyNode& node, const DerivationContext& context) {
  json.beginObject();
  writeRowFields(json, node.row);
  json.key("origin").beginObject();
  switch (node.kind) {
    case WhyNode::Kind::kLoaded:
      json.key("kind").value("loaded");
      json.key("file").value(node.origin.file.empty() ? context.source.inputName
                                                      : std::string_view(node.origin.file));
      if (node.origin.line != 0)
        json.key("line").value(count(node.origin.line));
      else
        json.key("line").null();
      break;
    case WhyNode::Kind::kSeen:
      json.key("kind").value("seen");
      json.key("relation").value(node.row.relation->getName());
      json.key("position").value(count(node.row.row + 1));
      break;
    case WhyNode::Kind::kHidden:
      json.key("kind").value("hidden");
      // The run may be read here because TreeBuilder sets it before it applies the depth limit.
      json.key("rule").value(count(node.run->plan.number));
      json.key("levels").value(count(node.hiddenLevels));
      break;
    // This kind covers rows with no recorded run as well as runs without sources. The run can
    // therefore be null, and no rule is written.
    case WhyNode::Kind::kUnknown:
      json.key("kind").value("unrecorded");
      break;
    case WhyNode::Kind::kDerived:
      writeDerived(json, node, context);
      break;
  }
  json.endObject();
  json.endObject();
}

// With no default case, a compiler can warn about an enumerator that has no name here. These
// strings are part of the JSON that readers see.
const char* reasonName(WhyNotRule::Reason reason) {
  switch (reason) {
    case WhyNotRule::Reason::kNoChain:
      return "derives-nothing";
    case WhyNotRule::Reason::kWidth:
      return "width";
    case WhyNotRule::Reason::kHeadColumn:
      return "head-column";
    case WhyNotRule::Reason::kNoRow:
      return "no-row";
    case WhyNotRule::Reason::kCondition:
      return "condition";
    case WhyNotRule::Reason::kMatches:
      return "matches";
  }
  return "";
}

const char* fromName(WhyNotRule::From from) {
  switch (from) {
    case WhyNotRule::From::kBinding:
      return "binding";
    case WhyNotRule::From::kFallback:
      return "fallback";
    case WhyNotRule::From::kNoColumns:
      return "no-columns";
    case WhyNotRule::From::kShared:
      return "shared";
  }
  return "";
}

// Each rule gets its number, text, reason and warnings; the groups of keys between them depend on
// the reason and on which fields are filled.
void writeWhyNotRule(JsonWriter& json, const WhyNotRule& why, const DerivationContext& context) {
  const RulePlan& plan = why.run->plan;
  json.beginObject();
  json.key("rule").value(count(plan.number));
  json.key("line").value(count(plan.number));
  json.key("text").value(plan.line);
  json.key("reason").value(reasonName(why.reason));
  if (why.reason == WhyNotRule::Reason::kHeadColumn) {
    json.key("column").value(plan.headSchema[why.column].first);
    json.key("position").value(count(why.column + 1));
    json.key("from").value(fromName(why.from));
    json.key("value").value(why.always);
    // The other head column has a meaning for these two cases alone, so the key is left out for
    // the rest.
    if (why.from == WhyNotRule::From::kFallback || why.from == WhyNotRule::From::kShared)
      json.key("shared_with").value(plan.headSchema[why.otherColumn].first);
  }
  // Depends on the counts and not on the reason, so the steps appear whenever the chain was
  // walked. Counts {5, 0} give entry 1 with 5 rows and entry 2 with 0; pins must have a list for
  // each counted entry.
  if (!why.counts.empty()) {
    json.key("steps").beginArray();
    for (std::size_t k = 0; k < why.counts.size(); ++k) {
      json.beginObject();
      json.key("entry").value(count(k + 1));
      json.key("item").value(itemText(plan, plan.chain[k].item));
      json.key("pinned").beginArray();
      for (const WhyNotRule::Pin& pin : why.pins[k]) {
        json.beginObject();
        json.key("column").value(plan.headSchema[pin.headColumn].first);
        json.key("value").value(pin.value);
        json.endObject();
      }
      json.endArray();
      json.key("rows").value(count(why.counts[k]));
      json.endObject();
    }
    json.endArray();
  }
  if (why.reason == WhyNotRule::Reason::kNoRow) {
    const ChainEntry& entry = plan.chain[why.entry];
    json.key("entry").value(count(why.entry + 1));
    // When the join tests a single key, the values wanted for it say more than a near miss would.
    // "more" counts the values left out of the list.
    if (why.byKey) {
      json.key("wanted").beginObject();
      json.key("column").value(entry.schema[why.keyColumn].first);
      json.key("values").beginArray();
      for (const std::string& v : why.keyValues) json.value(v);
      json.endArray();
      json.key("more").value(count(why.keyMore));
      json.endObject();
    }
    json.key("closest").beginArray();
    for (const WhyNotRule::Closest& c : why.closest) {
      json.beginObject();
      // A binding has no table and so no row to show; just the column and the two values are
      // written for it.
      if (entry.kind == ItemKind::kAtom) {
        json.key("row").beginObject();
        writeRowFields(json, context.refOf(plan.atoms[entry.index].source, c.row));
        json.endObject();
      }
      json.key("column").value(entry.schema[c.column].first);
      json.key("wanted").value(c.wanted);
      json.key("seen").value(c.seen);
      json.endObject();
    }
    json.endArray();
  }
  if (why.reason == WhyNotRule::Reason::kCondition) {
    const Condition& condition = plan.conditions[why.condition];
    json.key("condition").value(condition.text);
    // The operator is a single char; as a string it is written as text and not as a number.
    json.key("operator").value(std::string(1, condition.op));
    json.key("operand").value(condition.operand);
    json.key("column").value(count(why.joinedColumn + 1));
    json.key("seen").beginArray();
    for (const std::string& v : why.seen) json.value(v);
    json.endArray();
    json.key("more").value(count(why.seenMore));
  }
  json.key("warnings").beginArray();
  for (const auto& [d, at] : why.warnings) {
    json.beginObject();
    json.key("step");
    // The sign is tested before the cast, since -1 as a size_t would be huge and pass for a
    // condition. With a chain of 3, at 2 is written as step 3 and at 4 as "condition".
    if (at < 0)
      json.null();
    else if (static_cast<std::size_t>(at) < plan.chain.size())
      json.value(at + 1);
    else
      json.value("condition");
    json.key("diagnostic");
    writeDiagnosticJson(json, d, context.source);
    json.endObject();
  }
  json.endArray();
  json.endObject();
}

}  // namespace

void appendWhyJson(std::string& out, const WhyAnswer& answer, const DerivationContext& context) {
  JsonWriter json(out);
  json.beginObject();
  json.key("query").value(answer.query);
  json.key("rows").beginArray();
  for (const WhyNode& node : answer.rows) writeNode(json, node, context);
  json.endArray();
  // Written even when it is 0, so readers can rely on the key.
  json.key("more").value(count(answer.more));
  json.endObject();
  out += '\n';
}

void appendWhyNotJson(std::string& out, const WhyNotAnswer& answer,
                      const DerivationContext& context) {
  JsonWriter json(out);
  json.beginObject();
  json.key("query").value(answer.query);
  json.key("rules").beginArray();
  for (const WhyNotRule& why : answer.rules) writeWhyNotRule(json, why, context);
  json.endArray();
  // The relations explain the answer just when no rule writes the name; otherwise the rules do.
  if (answer.rules.empty()) {
    json.key("relations").beginArray();
    for (const Table* t : answer.relations) {
      json.beginObject();
      json.key("relation").value(t->getName());
      // Only the instance is used from this reference, so an empty table, which has no row 0, does
      // no harm.
      json.key("instance").value(count(context.refOf(t, 0).instance));
      json.key("rows").value(count(t->rowCount()));
      // Calling an empty std::function throws, and an empty table has no first row to ask about.
      // Either case leaves the file name empty, and the input's name is written instead.
      const LoadedOrigin first =
          context.origins && t->rowCount() != 0 ? context.origins(*t, 0) : LoadedOrigin{};
      json.key("file").value(first.file.empty() ? context.source.inputName
                                                : std::string_view(first.file));
      json.endObject();
    }
    json.endArray();
  }
  json.endObject();
  out += '\n';
}

}  // namespace relrule
