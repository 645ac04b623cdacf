// Where rows come from: the program evaluated once, rule after rule in order,
// from the same plans and with the same views and joins as a plain run, while
// the rules that a question about some relations may reach are kept with
// their plans and the sizes of the relations they read. On request those
// rules also record, for every row they derive, the row of each chain entry
// that made it. Recording rules join whole views that carry each entry's row
// number in a column of their own, so the plain path stays as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/workers.h"
#include "eval/program.h"
#include "rules/rule_plan.h"
#include "store/catalogue.h"

namespace relrule {

// One run of a kept rule.
struct RuleRun {
  RulePlan plan;                // the rule as it ran; its sources point into the catalogue
  const Table* head = nullptr;  // the relation it appended to; null when it had none
  std::size_t firstRow = 0;     // the first row it appended, as a place in head
  std::size_t rows = 0;         // how many it appended
  // Per chain entry: how many rows its relation held when the rule ran (a
  // binding: 1, an atom that names no relation: 0).
  std::vector<std::size_t> entryRows;
  // With sources recorded: for derived row i (head row firstRow + i), the
  // row of chain entry k that made it is sources[i * chain size + k].
  std::vector<std::uint32_t> sources;
};

struct ProgramRecord {
  std::vector<RuleRun> runs;  // the kept rules, in the order they ran
  // The rows each relation held before any rule ran; a relation that a rule
  // created holds none.
  std::unordered_map<const Table*, std::size_t> loadedRows;
  bool hasSources = false;

  // The kept run that appended row `row` of relation, or null when no kept
  // rule did (the row was loaded, or the rule was not kept).
  const RuleRun* derivedBy(const Table* relation, std::size_t row) const;
  // The row of chain entry k that made derived row i of run.
  static std::size_t sourceRow(const RuleRun& run, std::size_t i, std::size_t k) {
    return run.sources[i * run.plan.chain.size() + k];
  }

  // The runs of each relation, by first row (built by evaluateRecorded).
  std::unordered_map<const Table*, std::vector<std::size_t>> runsOf;
};

// The names of the relations whose rows rows of `names` may come from: the
// names themselves and, for every rule that writes one of them, the
// relations its atoms name, and so on. A rule reads only what earlier rules
// wrote, so one walk from the last rule to the first finds them all.
std::vector<std::string> reachedRelations(const RuleList& rules,
                                          const std::vector<std::string>& names);

// The head names of every rule, in rule order.
std::vector<std::string> ruleHeads(const RuleList& rules);

// Evaluates every rule in order, as evaluateProgram does (hooks.beforeRule
// and hooks.rowsAppended are called; the profile is not filled), and keeps
// every rule that writes a relation of `kept`, with its sources when
// withSources. The catalogue ends as a plain run leaves it.
ProgramRecord evaluateRecorded(Catalogue& catalogue, const RuleList& rules,
                               const std::vector<std::string>& kept, bool withSources,
                               const ProgramHooks& hooks, Workers& workers = Workers::serial());

}  // namespace relrule
