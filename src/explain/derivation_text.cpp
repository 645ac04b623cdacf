// The text form of --why and --why-not: a tree indented by two blanks a level.
#include <string>

#include "explain/derivation.h"

namespace relrule {
namespace {

// Quotes a single value by the same rule as rowText, so that values in messages look like the
// cells in row lines: 12 stays bare, ab becomes 'ab'.
std::string value(std::string_view v) {
  if (isDigitInitial(v)) return printable(v);
  std::string quoted(1, '\'');
  quoted += printable(v);
  quoted += '\'';
  return quoted;
}

// Zero takes the plural form, as in "0 rows".
std::string plural(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string relationName(const RowRef& ref) {
  std::string name = printable(ref.relation->getName());
  // The first relation of a name stays unmarked; the second reads as edge#2.
  if (ref.instance > 1) name += '#' + std::to_string(ref.instance);
  return name;
}

// Ends without a newline because callers go on with the same line, for example with " (shown
// above)". The row must exist, as its cells are read.
std::string rowLine(const RowRef& ref) {
  return relationName(ref) + " row " + std::to_string(ref.row + 1) + ": " +
         rowText(ref.relation->row(ref.row));
}

// Gives "file:12", or the bare file name when the line is 0. An origin without a file falls back
// to the run's input.
std::string where(const DerivationContext& context, const LoadedOrigin& origin) {
  std::string file = origin.file.empty() ? std::string(context.source.inputName) : origin.file;
  std::string text = printable(file);
  if (origin.line != 0) text += ':' + std::to_string(origin.line);
  return text;
}

// The rule's number doubles as its line in the input, so rule 7 reads "rule 7 (input:7): " and
// then its text.
std::string ruleLine(const DerivationContext& context, const RulePlan& plan) {
  return "rule " + std::to_string(plan.number) + " (" + printable(context.source.inputName) + ":" +
         std::to_string(plan.number) + "): " + printable(plan.line);
}

// The cell of joined column c of derived row i of a run.
std::string joinedCell(const RuleRun& run, std::size_t i, const JoinedColumn& from) {
  // A binding's value is in the plan itself, while an atom's cell is looked up in its table
  // through the row recorded for this derivation. A column beyond that row's width reads as empty.
  const RulePlan& plan = run.plan;
  const ChainEntry& entry = plan.chain[from.entry];
  if (entry.kind == ItemKind::kBinding) return plan.bindings[entry.index].value;
  const RowView row =
      plan.atoms[entry.index].source->row(ProgramRecord::sourceRow(run, i, from.entry));
  return from.column < row.size() ? std::string(row[from.column].getValue()) : std::string();
}

// Declared ahead because appendDerived and appendNode call each other down the tree.
void appendNode(std::string& out, const WhyNode& node, const DerivationContext& context,
                const std::string& indent);

// What a derived row came from, each line behind indent.
void appendDerived(std::string& out, const WhyNode& node, const DerivationContext& context,
                   const std::string& indent) {
  const RuleRun& run = *node.run;
  const RulePlan& plan = run.plan;
  out += indent + "derived by " + ruleLine(context, plan) + "\n";
  for (std::size_t k = 0; k < plan.chain.size(); ++k) {
    const ChainEntry& entry = plan.chain[k];
    const std::string item = printable(itemText(plan, entry.item));
    // The line is left open: either the binding's value or the row line from appendNode completes
    // it.
    out += indent + "entry " + std::to_string(k + 1) + " " + item + ": ";
    if (entry.kind == ItemKind::kBinding) {
      out += "the value " + value(plan.bindings[entry.index].value) + "\n";
      continue;
    }
    // The deeper indent is for the lines that follow the source's row line, which set out where
    // that source came from in turn.
    appendNode(out, *node.sources[k], context, indent + "  ");
  }
  const std::vector<JoinedColumn> from = joinedColumns(plan);
  for (std::size_t c = 0; c < plan.columnCondition.size(); ++c) {
    const int i = plan.columnCondition[c];
    // Joined columns without a condition have a negative index; a condition whose op is '\0' is
    // not reported either.
    if (i < 0 || plan.conditions[static_cast<std::size_t>(i)].op == '\0') continue;
    out += indent + "passed " + printable(plan.conditions[static_cast<std::size_t>(i)].text) +
           ": column " + std::to_string(c + 1) + " " + printable(plan.joined[c].first) + " holds " +
           value(joinedCell(run, node.index, from[c])) + "\n";
  }
  out += indent + "head:";
  for (std::size_t c = 0; c < plan.projection.size(); ++c) {
    // Each head column names the joined column it takes, 1-based. A head of x and y might read "x
    // from column 1 (x); y from column 3 (z), the last, by the fallback": the differing name shows
    // that y was not found by name.
    const int p = plan.projection[c];
    out += c == 0 ? " " : "; ";
    out += printable(plan.headSchema[c].first);
    if (p < 0) {
      out += " empty (no joined column)";
      continue;
    }
    const std::string& name = plan.renamed[static_cast<std::size_t>(p)].first;
    out += " from column " + std::to_string(p + 1) + " (" + printable(name) + ")";
    if (name != plan.headSchema[c].first) out += ", the last, by the fallback";
  }
  out += "\n";
}

// A row line, then its origin indented below it.
void appendNode(std::string& out, const WhyNode& node, const DerivationContext& context,
                const std::string& indent) {
  // The caller has already begun this line, so indent applies just to the lines after it. Each
  // branch must end its text with a newline, since the next entry starts right behind it.
  out += rowLine(node.row);
  switch (node.kind) {
    case WhyNode::Kind::kSeen:
      out += " (shown above)\n";
      return;
    case WhyNode::Kind::kLoaded:
      out += "\n" + indent + "loaded from " + where(context, node.origin) + "\n";
      return;
    case WhyNode::Kind::kHidden:
      // The run is set for hidden nodes too, as TreeBuilder stores it before it tests the depth.
      out += "\n" + indent + "derived by rule " + std::to_string(node.run->plan.number) + "; " +
             plural(node.hiddenLevels, "level", "levels") + " below not shown (--depth)\n";
      return;
    case WhyNode::Kind::kUnknown:
      out += "\n" + indent + "appended by a rule whose sources were not recorded\n";
      return;
    case WhyNode::Kind::kDerived:
      out += "\n";
      appendDerived(out, node, context, indent);
      return;
  }
}

// Prints the warnings filed under one step: a chain entry's index, chain size plus a condition's
// index, or -1 for the rule as a whole.
void appendWarnings(std::string& out, const WhyNotRule& why, long step,
                    const DerivationContext& context, const std::string& indent) {
  for (const auto& [d, at] : why.warnings) {
    if (at != step) continue;
    std::string brief;
    appendDiagnosticBrief(brief, d, context.source);
    std::size_t begin = 0;
    // Splits the brief into lines so that each gets the indent. A newline at its very end adds no
    // blank line, because begin then equals the size; without a newline, substr stops at the end
    // by itself.
    while (begin < brief.size()) {
      const std::size_t end = brief.find('\n', begin);
      out += indent + brief.substr(begin, end - begin) + "\n";
      if (end == std::string::npos) break;
      begin = end + 1;
    }
  }
}

// Gives the wanted values pinned on entry k, as in " with a = 1 and b = 'x'", or nothing when
// there are none. The leading blank lets the caller append it straight to the item.
std::string pinText(const RulePlan& plan, const WhyNotRule& why, std::size_t k) {
  std::string text;
  for (const WhyNotRule::Pin& pin : why.pins[k]) {
    text += text.empty() ? " with " : " and ";
    const std::string& head = plan.headSchema[pin.headColumn].first;
    const ChainEntry& entry = plan.chain[k];
    // For a binding the head column's own name is used, so the plain "(for ...)" note below does
    // not arise for it.
    const std::string& name =
        entry.kind == ItemKind::kBinding ? head : entry.schema[pin.column].first;
    text += printable(name) + " = " + value(pin.value);
    // Used as an index without a test, so a pinned head column must be one that takes a joined
    // column.
    const int p = plan.projection[pin.headColumn];
    if (plan.renamed[static_cast<std::size_t>(p)].first != head)
      text += " (for " + printable(head) + ", by the fallback to the last column)";
    else if (name != head)
      text += " (for " + printable(head) + ")";
  }
  return text;
}

void appendWhyNotRule(std::string& out, const WhyNotAnswer& answer, const WhyNotRule& why,
                      const DerivationContext& context) {
  const RulePlan& plan = why.run->plan;
  out += ruleLine(context, plan) + "\n";
  // One slot per chain entry, then one per condition, the same numbering as the warnings use. With
  // 3 entries, condition 1 has slot 4.
  std::vector<bool> shown(plan.chain.size() + plan.conditions.size(), false);
  bool headShown = false;  // the warnings on the head, shown beside a step that a fallback pins
  // Prints one step with its warnings right below and marks it, so that the closing list leaves
  // them out. The first step that mentions the fallback also brings the warnings filed under -1,
  // once per rule. k must not be negative, as it indexes shown.
  auto step = [&](long k, const std::string& text) {
    out += "  " + text + "\n";
    appendWarnings(out, why, k, context, "    ");
    shown[static_cast<std::size_t>(k)] = true;
    if (!headShown && text.find("by the fallback") != std::string::npos) {
      appendWarnings(out, why, -1, context, "    ");
      headShown = true;
    }
  };
  switch (why.reason) {
    case WhyNotRule::Reason::kNoChain:
      out += "  no atom and no binding: the rule derives no rows\n";
      break;
    case WhyNotRule::Reason::kWidth:
      out += "  its rows have " + plural(plan.headSchema.size(), "cell", "cells") + ", the query " +
             std::to_string(answer.cells) + "\n";
      break;
    case WhyNotRule::Reason::kHeadColumn: {
      const std::string column = printable(plan.headSchema[why.column].first);
      switch (why.from) {
        case WhyNotRule::From::kBinding: {
          // The value comes from a binding, so the head column has a joined column. Tracing that
          // back to its chain entry puts the warnings on the binding below this line.
          const int p = plan.projection[why.column];
          const std::size_t entry = joinedColumns(plan)[static_cast<std::size_t>(p)].entry;
          step(static_cast<long>(entry), "head column " + column + " always holds " +
                                             value(why.always) + ", the value of " +
                                             printable(itemText(plan, plan.chain[entry].item)));
          break;
        }
        case WhyNotRule::From::kNoColumns:
          out += "  head column " + column + " is always empty: the joined rows have no columns\n";
          break;
        case WhyNotRule::From::kFallback:
        case WhyNotRule::From::kShared:
          // Goes straight to out because the clash lies between two head columns and not in one
          // chain entry. Warnings on the head then come in the closing list.
          out += "  head column " + column + " takes the same joined column as head column " +
                 printable(plan.headSchema[why.otherColumn].first) +
                 (why.from == WhyNotRule::From::kFallback ? " (by the fallback to the last column)"
                                                          : "") +
                 ", which is wanted as " + value(why.always) + "\n";
          break;
      }
      break;
    }
    case WhyNotRule::Reason::kNoRow:
    case WhyNotRule::Reason::kCondition:
    case WhyNotRule::Reason::kMatches:
      // These three reasons share the walk. Counts {4, 0} print "4 rows" for entry 1 and "no row
      // joins" for entry 2; the wording differs for the first entry since nothing comes before it
      // to join with.
      for (std::size_t k = 0; k < why.counts.size(); ++k) {
        std::string text = "entry " + std::to_string(k + 1) + " " +
                           printable(itemText(plan, plan.chain[k].item)) + pinText(plan, why, k) +
                           ": ";
        if (why.counts[k] != 0)
          text += plural(why.counts[k], "row", "rows") + (k == 0 ? "" : " joined");
        else
          text += k == 0 ? "no row" : "no row joins";
        step(static_cast<long>(k), text);
      }
      if (why.reason == WhyNotRule::Reason::kNoRow) {
        const ChainEntry& entry = plan.chain[why.entry];
        if (why.byKey) {
          std::string values;
          for (std::size_t i = 0; i < why.keyValues.size(); ++i) {
            // The last value is set off by "or" unless a remainder follows: 1, 2 and 3 read "1, 2
            // or 3", and with two left out "1, 2, 3 or 2 more".
            if (i != 0) values += i + 1 == why.keyValues.size() && why.keyMore == 0 ? " or " : ", ";
            values += value(why.keyValues[i]);
          }
          if (why.keyMore != 0) values += " or " + std::to_string(why.keyMore) + " more";
          out += "    no row of it has " + printable(entry.schema[why.keyColumn].first) + " = " +
                 values + "\n";
        }
        for (const WhyNotRule::Closest& c : why.closest) {
          // A binding has no table, so the null source selects the words "the binding" in place of
          // a row line.
          const Table* source =
              entry.kind == ItemKind::kAtom ? plan.atoms[entry.index].source : nullptr;
          const std::string row = source ? rowLine(context.refOf(source, c.row)) : "the binding";
          out += "    closest: " + row + " has " + printable(entry.schema[c.column].first) + " = " +
                 value(c.seen) + " where " + value(c.wanted) + " was wanted\n";
        }
      } else if (why.reason == WhyNotRule::Reason::kCondition) {
        const Condition& cond = plan.conditions[why.condition];
        std::string seen;
        for (const std::string& v : why.seen) seen += (seen.empty() ? "" : ", ") + value(v);
        if (why.seenMore != 0) seen += " and " + std::to_string(why.seenMore) + " more";
        // Conditions are numbered after the chain entries, which gives this step its own slot and
        // its own warnings.
        step(static_cast<long>(plan.chain.size() + why.condition),
             "condition " + printable(cond.text) + " rejects every row left: column " +
                 std::to_string(why.joinedColumn + 1) + " " +
                 printable(plan.joined[why.joinedColumn].first) + " holds " + seen);
      } else {
        out += "  rows pass every step\n";
      }
      break;
  }
  bool rest = false;
  for (const auto& [d, at] : why.warnings) {
    // A warning is left out here if its step was printed above; one on the rule itself has no slot
    // and depends on headShown. The heading is printed with the first warning that remains.
    if (at >= 0 ? shown[static_cast<std::size_t>(at)] : headShown) continue;
    if (!rest) out += "  warnings on this rule:\n";
    rest = true;
    // A holder with just this warning is needed because appendWarnings prints everything filed
    // under a step. Given the whole rule, two warnings on the same step would each come out twice.
    WhyNotRule only;
    only.warnings.emplace_back(d, at);
    appendWarnings(out, only, at, context, "    ");
  }
}

}  // namespace

void appendWhyText(std::string& out, const WhyAnswer& answer, const DerivationContext& context) {
  if (answer.rows.empty()) {
    out += printable(answer.query) + ": ";
    out += answer.relationExists ? "no row matches; --why-not tells why\n"
                                 : "no relation of that name\n";
    return;
  }
  // The total includes the rows left out: 10 trees and 3 more read "13 rows match".
  out += printable(answer.query) + ": " +
         plural(answer.rows.size() + answer.more, "row matches", "rows match") + "\n";
  for (const WhyNode& node : answer.rows) {
    out += "\n";
    appendNode(out, node, context, "  ");
  }
  if (answer.more != 0)
    out += '\n' + plural(answer.more, "more row", "more rows") + " not shown (--limit)\n";
}

void appendWhyNotText(std::string& out, const WhyNotAnswer& answer,
                      const DerivationContext& context) {
  out += printable(answer.query) + ": no row matches\n";
  if (answer.rules.empty()) {
    if (answer.relations.empty()) {
      out += "no relation of that name, and no rule writes one\n";
      return;
    }
    for (const Table* t : answer.relations) {
      // Needed for the name and instance alone, so it is fine that an empty table has no row 0.
      const RowRef ref = context.refOf(t, 0);
      out += "no rule writes " + relationName(ref) + "; ";
      // Must come before the origins are asked for: an empty table has no first row, and
      // rowCount() - 1 would wrap around.
      if (t->rowCount() == 0) {
        out += "it was loaded with no rows\n";
        continue;
      }
      const LoadedOrigin first = context.origins ? context.origins(*t, 0) : LoadedOrigin{};
      const LoadedOrigin last =
          context.origins ? context.origins(*t, t->rowCount() - 1) : LoadedOrigin{};
      out += "its " + plural(t->rowCount(), "row was", "rows were") + " loaded from " +
             where(context, first);
      if (last.line != first.line) out += " to line " + std::to_string(last.line);
      out += "\n";
    }
    return;
  }
  for (const WhyNotRule& why : answer.rules) {
    out += "\n";
    appendWhyNotRule(out, answer, why, context);
  }
}

}  // namespace relrule
