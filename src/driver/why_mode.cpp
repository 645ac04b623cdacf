/*
 * Answers why a row is in the result, or why none matches, by running the whole program once with
 * its derivations recorded. whyMode parses the query, installs a hook that runs before each rule,
 * and lets recordRun load and evaluate. The record, the catalogue and the origins of loaded rows
 * then form the context from which the explanation is built as text or JSON.
 */
#include "driver/why_mode.h"

#include <string>
#include <unordered_map>

#include "driver/error_message.h"
#include "driver/loader.h"
#include "driver/program_input.h"
#include "eval/derivation_record.h"
#include "explain/checks.h"
#include "explain/derivation.h"
#include "explain/near_name.h"

namespace relrule {

bool parseQuery(std::string_view text, RowQuery& query) {
  const std::size_t open = text.find('(');
  if (open == std::string_view::npos || open == 0 || text.size() < open + 2 || text.back() != ')')
    return false;
  query.text = std::string(text);
  query.relation = std::string(text.substr(0, open));
  Table row{std::string()};
  // For r(a,b) open is 1 and the size 6, so three characters from position 2 are read: a,b.
  appendRow(row, text.substr(open + 1, text.size() - open - 2));
  query.cells.clear();
  for (const Field& cell : row.row(0)) {
    // Only an unquoted _ becomes an empty entry, the wildcard; a quoted '_' is compared as a
    // value.
    if (cell.typeCode() == kUnquoted && cell.getValue() == "_")
      query.cells.emplace_back();
    else
      query.cells.emplace_back(std::string(cell.getValue()));
  }
  return true;
}

LoadedOrigin RecordedRun::loadedOrigin(const Table& relation, std::size_t row) const {
  LoadedOrigin origin;
  auto it = originOf.find(&relation);
  if (it == originOf.end()) return origin;
  origin.file = it->second->file;
  // A row past the recorded lines keeps the file but gets no line.
  if (row < it->second->rowLines.size()) origin.line = it->second->rowLines[row];
  return origin;
}

void recordRun(const Options& options, const std::vector<std::string>& asked,
               const ProgramHooks& hooks, Workers& workers, RecordedRun& run) {
  loadProgramInput(options, run.catalogue, run.rules, workers, &run.loaded);
  std::size_t i = 0;
  // Pairs relations with origins by position, so it must come before evaluation can add or reorder
  // relations. The keys are table addresses and the values point into run.loaded, so neither may
  // move afterwards.
  for (const Table& t : run.catalogue)
    if (i < run.loaded.size()) run.originOf[&t] = &run.loaded[i++];
  const std::vector<std::string> kept =
      asked.empty() ? ruleHeads(run.rules) : reachedRelations(run.rules, asked);
  run.record = evaluateRecorded(run.catalogue, run.rules, kept, true, hooks, workers);
}

int whyMode(const Options& options, Console& console) {
  RowQuery query;
  if (!parseQuery(options.query, query)) {
    printError(console.err, "a query is a relation and a row, NAME(V1,...), not '", options.query,
               "'");
    console.err << kUsage << std::flush;
    return 2;
  }
  const bool whyNot = options.mode == Mode::kWhyNot;
  const std::string& input = options.paths[0];
  Workers workers(options.threads != 0 ? options.threads : Workers::available());
  RecordedRun run;
  const SourceInfo source{input, &run.rules};
  RuleWarnings ruleWarnings;
  ProgramHooks hooks;
  std::string warnings;
  NearNames nearNames;
  hooks.beforeRule = [&](const RulePlan& plan, const Catalogue& current) {
    if (options.warn) {
      warnings.clear();
      for (const Diagnostic& d : unknownRelations(plan, current, &nearNames))
        appendDiagnosticBrief(warnings, d, source);
      console.err << warnings << std::flush;
    }
    // Checked here because the rule must be judged against the catalogue as it stands just before
    // it runs; explainWhyNot takes the findings later.
    if (whyNot && plan.head == query.relation)
      ruleWarnings[plan.number] = checkRule(plan, current, &nearNames);
  };
  recordRun(options, {query.relation}, hooks, workers, run);

  // run.origins() captures a pointer to run, so run has to outlive the context.
  const DerivationContext context(run.record, run.catalogue, source, run.origins());
  const bool json = options.format == Format::kJson;
  std::string text;
  // Needed in both modes, since its rows decide whether anything matched.
  const WhyAnswer why = explainWhy(query, context, options.limit, options.depth);
  const bool matched = !why.rows.empty();
  if (!whyNot || matched) {
    // Left out of JSON, where a loose sentence would break the syntax.
    if (whyNot && !json) text += "a row matches, so here is why it is there\n";
    if (json)
      appendWhyJson(text, why, context);
    else
      appendWhyText(text, why, context);
  } else {
    const WhyNotAnswer answer = explainWhyNot(query, context, ruleWarnings);
    if (json)
      appendWhyNotJson(text, answer, context);
    else
      appendWhyNotText(text, answer, context);
  }
  console.out << text << std::flush;
  if (!console.out) {
    printError(console.err, "cannot write to standard output");
    return 1;
  }
  return matched != whyNot ? 0 : 1;
}

}  // namespace relrule
