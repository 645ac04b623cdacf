// What each mode of the command line does once its options are read: a run
// (with or without a profile), --check (with --fix or --diff), --explain and
// --sql. Each throws IoError when the input cannot be read or the result
// cannot be written.
#pragma once

#include <cstddef>
#include <ostream>
#include <set>
#include <string_view>

#include "base/workers.h"
#include "driver/options.h"
#include "driver/progress.h"
#include "eval/program.h"
#include "explain/diagnostic.h"
#include "store/catalogue.h"

namespace relrule {

// What the rule checks of --check would say about a run's program: the
// warnings and the rule lines they are on.
struct CheckCount {
  std::size_t warnings = 0;
  std::set<std::size_t> rules;
  void add(std::size_t line);
};

// Where a rule phase reports: the warnings of a plain run, in the located
// form that names the input, and optionally a progress line and a profile.
struct RuleReporting {
  std::string_view inputName;
  std::ostream& warnings;
  Progress* progress = nullptr;
  ProgramProfile* profile = nullptr;
  bool warn = true;  // false: no unknown-relation warnings (--no-warn)
  // When given (and warn is true), counts what --check's rule checks say.
  CheckCount* checkCount = nullptr;
};

// Evaluates every rule in order, warning about each atom that names no
// relation before its rule runs. Large rules run in chunks on the workers.
void evaluateProgram(Catalogue& catalogue, const RuleList& rules, const RuleReporting& reporting,
                     Workers& workers = Workers::serial());

struct Console {
  std::ostream& out;
  std::ostream& err;
  bool errIsTerminal = false;  // stderr may carry a progress line
  // The process ends with the run: once everything is written, it may exit
  // at once rather than free the relations cell by cell.
  bool exitWhenDone = false;
};

// Loads, evaluates and writes the result, warning about unknown relations
// on err; with --profile, reports on err afterwards. Gives the exit status.
// Runs on options.threads threads, or on as many as there are processors
// this process may use when that is 0.
int runProgram(const Options& options, Console& console);

// Every diagnostic of --check about the input file, in line order:
// the rule section's, each rule's as a run would read it, and the relation
// section's (read by the loader, which also fills rules). Throws IoError
// when the file cannot be read.
std::vector<Diagnostic> checkInput(const std::string& input, RuleList& rules);
// The same with the data files of options.data, and for an input that
// holds text (in place of options.paths[0]).
std::vector<Diagnostic> checkInput(const Options& options, RuleList& rules);
std::vector<Diagnostic> checkText(const std::string& text, const Options& options, RuleList& rules);

// Reports every diagnostic on err; gives 1 when there was any, else 0.
// With --fix, first rewrites INPUT with every fix (replacing it whole, as
// the result file is) and lists each change; with --diff, prints the fixes
// as a unified diff on out instead and gives 1 when there was any.
int checkProgram(const Options& options, Console& console);

// Shows how every rule is read, on out. Gives 0.
int explainProgramMode(const Options& options, Console& console);

// Writes the program's SQL translation into the output directory. Gives 0,
// or 1 with a message on err when the dialect cannot hold the program.
int sqlProgramMode(const Options& options, Console& console);

}  // namespace relrule
