/*
 * Turns a finished program profile into an aligned text table or a JSON object. Both renderers
 * walk profile.rules and read profile.plans at the same index, so the two vectors must run
 * parallel, one plan per rule. Each renderer asks slowestRules for its marks and sums the rule
 * times itself; what the rule phase took beyond that sum is reported as planning. The text is
 * built in a local string and passed through printable once at the end, while the JSON goes to the
 * output through a JsonWriter.
 */
#include "explain/profile_report.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <numeric>

#include "explain/json_writer.h"
#include "explain/plan_words.h"

namespace relrule {
namespace {

// The rules whose times are the largest: up to three, and only when there
// are more rules than that, so a mark says something.
std::vector<bool> slowestRules(const ProgramProfile& profile) {
  const std::size_t n = profile.rules.size();
  std::vector<bool> marked(n, false);
  // The result holds one entry per rule even when nothing is marked, so callers can index it
  // without a check.
  if (n < 2) return marked;
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Two or three rules get one mark and four or more get three, so at least one rule stays
  // unmarked. This also keeps top within n for the sort below.
  const std::size_t top = n > 3 ? 3 : 1;
  // Sorts indices, not rules, since the marks must go back to the rules' own positions. Only the
  // first top places come out ordered.
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(top), order.end(),
                    [&](std::size_t a, std::size_t b) {
                      return profile.rules[a].seconds > profile.rules[b].seconds;
                    });
  for (std::size_t i = 0; i < top; ++i) marked[order[i]] = true;
  return marked;
}

// One line of a rule's table: what, and its row count.
struct Step {
  std::string what;
  std::size_t rows;
  // Printed in parentheses behind the row count; empty when there is nothing to add.
  std::string remark;
};

// Lists the steps as a rule narrows its rows: chain entries, joins, conditions, derived rows. A
// plan with an empty chain gives a single line, and none of the rule's counters are read.
std::vector<Step> stepsOf(const RulePlan& plan, const RuleProfile& rule) {
  std::vector<Step> steps;
  if (!plan.derives()) {
    steps.push_back({"derives nothing (no atom, no binding)", 0, ""});
    return steps;
  }
  for (std::size_t k = 0; k < plan.chain.size(); ++k) {
    std::string remark;
    // Only the first entry can carry this remark: its row count is taken before the folded
    // conditions, and firstEntryKept tells how many of those rows remain.
    if (k == 0 && rule.conditionsFolded)
      remark = std::to_string(rule.firstEntryKept) +
               " pass the rule's conditions on its columns, applied while selecting";
    // An entry without a recorded count is left out instead of being shown with zero rows.
    if (k < rule.entryRows.size())
      steps.push_back({std::string(entryText(plan, k)), rule.entryRows[k], remark});
  }
  // Join k brings in chain entry k + 1, hence the shifted index. The loop follows the recorded
  // counts, so there must be no more of them than plan.joins has elements.
  for (std::size_t k = 0; k < rule.joinRows.size(); ++k)
    steps.push_back(
        {"join " + std::string(entryText(plan, k + 1)) + " " +
             (plan.joins[k].crossProduct() ? "as a cross product" : joinEffect(plan, k)),
         rule.joinRows[k], ""});
  steps.push_back({"after the conditions", rule.afterConditions, ""});
  steps.push_back({"derived", rule.derived, ""});
  return steps;
}

// Width counts bytes. Text that is already wide enough comes back whole, never cut.
std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string rightAligned(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// A total of zero or less gives an empty cell, which avoids the division. Otherwise 0.5 of 2 gives
// " 25.0%", with the number padded to five characters so that the points line up.
std::string share(double part, double total) {
  if (total <= 0) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%5.1f%%", 100.0 * part / total);
  return buf;
}

}  // namespace

// The unit is chosen on the unrounded value: 0.0025 gives "2.50 ms", and 0.999999 is still below
// one second, so it prints as "1000.00 ms". Zero and negative values end in the last branch.
std::string formatDuration(double seconds) {
  char buf[32];
  if (seconds >= 1)
    std::snprintf(buf, sizeof buf, "%.2f s", seconds);
  else if (seconds >= 1e-3)
    std::snprintf(buf, sizeof buf, "%.2f ms", seconds * 1e3);
  else if (seconds >= 1e-6)
    std::snprintf(buf, sizeof buf, "%.0f µs", seconds * 1e6);
  else
    return "<1 µs";
  return buf;
}

void appendProfileText(std::string& out, const ProgramProfile& profile, const SourceInfo& source) {
  std::string text = "relrule profile of " + std::string(source.inputName) + "\n";
  const std::vector<bool> slowest = slowestRules(profile);
  double evaluation = 0;
  for (std::size_t i = 0; i < profile.rules.size(); ++i) {
    const RulePlan& plan = profile.plans[i];
    const RuleProfile& rule = profile.rules[i];
    evaluation += rule.seconds;
    text += "\nrule " + std::to_string(plan.number) + " (line " + std::to_string(plan.number) +
            "), " + formatDuration(rule.seconds) + (slowest[i] ? "  <- among the slowest" : "") +
            ": " + std::string(plan.line) + "\n";
    std::vector<Step> steps = stepsOf(plan, rule);
    std::size_t width = 0;
    // The column is as wide as the longest step, but at most 48 bytes. A longer step pushes out
    // its own line only, not the whole table.
    for (const Step& s : steps) width = std::max(width, std::min<std::size_t>(s.what.size(), 48));
    for (const Step& s : steps) {
      text += "  " + padded(s.what, width) + "  " + rightAligned(std::to_string(s.rows), 12) +
              (s.rows == 1 ? " row" : " rows");
      if (!s.remark.empty()) text += " (" + s.remark + ")";
      text += "\n";
    }
  }
  // Evaluation and planning are parts of the rules time, so adding them here would count them
  // twice.
  const double total = profile.loadSeconds + profile.rulesSeconds + profile.writeSeconds;
  // Planning is a remainder, not a measurement: 0.5 s of rules with 0.4 s of evaluation leaves 0.1
  // s. The clamp keeps it from going negative when the summed rule times exceed the phase's time.
  const double planning = std::max(0.0, profile.rulesSeconds - evaluation);
  text += "\nphase                    time      share\n";
  // Every share is taken of the whole total, so load, rules and write make up 100% between them,
  // and the two indented rows divide the rules share again.
  auto phase = [&](const char* name, double seconds) {
    text += padded(name, 18) + rightAligned(formatDuration(seconds), 12) + "  " +
            share(seconds, total) + "\n";
  };
  phase("load", profile.loadSeconds);
  phase("rules", profile.rulesSeconds);
  phase("  evaluation", evaluation);
  phase("  planning", planning);
  phase("write", profile.writeSeconds);
  text += padded("total", 18) + rightAligned(formatDuration(total), 12) + "\n";
  char memory[64];
  // Dividing by 1024 turns kilobytes into MiB: 2560 prints as "2.5 MiB".
  std::snprintf(memory, sizeof memory, "%.1f MiB",
                static_cast<double>(profile.peakKilobytes) / 1024);
  text += padded("peak memory", 18) + rightAligned(memory, 12) + "\n";
  // The numbers are listed in rule order, not by time.
  std::string marks;
  for (std::size_t i = 0; i < slowest.size(); ++i)
    if (slowest[i]) marks += (marks.empty() ? "" : ", ") + std::to_string(profile.plans[i].number);
  if (!marks.empty()) text += "slowest rules: " + marks + "\n";
  // Input name and rule lines are program text, so the report passes through printable as a whole.
  // What out already held is not touched.
  out += printable(text, true);
}

void appendProfileJson(std::string& out, const ProgramProfile& profile, const SourceInfo& source) {
  using Count = std::uint64_t;
  const std::vector<bool> slowest = slowestRules(profile);
  JsonWriter json(out);
  json.beginObject();
  json.key("file").value(source.inputName);
  json.key("rules").beginArray();
  double evaluation = 0;
  for (std::size_t i = 0; i < profile.rules.size(); ++i) {
    const RulePlan& plan = profile.plans[i];
    const RuleProfile& rule = profile.rules[i];
    evaluation += rule.seconds;
    json.beginObject();
    json.key("number").value(static_cast<Count>(plan.number));
    // A rule's place in the list is also its line, so both keys carry the same number.
    json.key("line").value(static_cast<Count>(plan.number));
    json.key("text").value(plan.line);
    json.key("milliseconds").value(rule.seconds * 1e3);
    // Indexing a vector<bool> gives a proxy object; the cast makes it a real bool for value().
    json.key("slowest").value(static_cast<bool>(slowest[i]));
    json.key("entries").beginArray();
    for (std::size_t k = 0; k < rule.entryRows.size(); ++k) {
      json.beginObject();
      json.key("item").value(entryText(plan, k));
      json.key("rows").value(static_cast<Count>(rule.entryRows[k]));
      // This key is present only on a first entry whose conditions were folded, so readers must
      // treat it as optional.
      if (k == 0 && rule.conditionsFolded)
        json.key("rows_after_folded_conditions").value(static_cast<Count>(rule.firstEntryKept));
      json.endObject();
    }
    json.endArray();
    json.key("joins").beginArray();
    for (std::size_t k = 0; k < rule.joinRows.size(); ++k) {
      json.beginObject();
      json.key("item").value(entryText(plan, k + 1));
      json.key("how").value(joinEffect(plan, k));
      json.key("rows").value(static_cast<Count>(rule.joinRows[k]));
      json.endObject();
    }
    json.endArray();
    json.key("rows_after_conditions").value(static_cast<Count>(rule.afterConditions));
    json.key("rows_derived").value(static_cast<Count>(rule.derived));
    json.endObject();
  }
  json.endArray();
  const double total = profile.loadSeconds + profile.rulesSeconds + profile.writeSeconds;
  json.key("load_milliseconds").value(profile.loadSeconds * 1e3);
  json.key("rules_milliseconds").value(profile.rulesSeconds * 1e3);
  json.key("evaluation_milliseconds").value(evaluation * 1e3);
  json.key("planning_milliseconds").value(std::max(0.0, profile.rulesSeconds - evaluation) * 1e3);
  json.key("write_milliseconds").value(profile.writeSeconds * 1e3);
  json.key("total_milliseconds").value(total * 1e3);
  // The cast comes before the multiplication, so the product is formed in 64 bits even where long
  // has 32.
  json.key("peak_memory_bytes").value(static_cast<Count>(profile.peakKilobytes) * 1024);
  json.endObject();
  out += '\n';
}

}  // namespace relrule
