/*
 * Takes each mode from options already read to an exit status: the input is loaded into a
 * catalogue and a rule list, then the rules are evaluated, checked, explained or translated. A run
 * goes through evaluateProgram, which holds suitable rules back in a shared scan or a batch and
 * evaluates the rest at once. At most one of the two has rules waiting, since each is run before
 * the other is given a rule. Apart from a dialect's refusal, exceptions pass through to the
 * caller.
 */
#include "driver/modes.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/loader.h"
#include "driver/result_writer.h"
#include "eval/progress.h"
#include "eval/rule_batch.h"
#include "eval/rule_phase.h"
#include "eval/shared_scan.h"
#include "explain/checks.h"
#include "explain/explanation.h"
#include "explain/profile_report.h"
#include "sql/sql_program.h"
#include "sql/sql_refusal.h"

namespace relrule {
namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Is path the file that descriptor fd writes to? A result written to the
// terminal that shows the progress line would be interleaved with it.
bool writesTo(const std::string& path, int fd) {
  struct stat named {};
  struct stat written {};
  // stat follows symbolic links, so device and inode match however the path is spelled, through
  // /dev/stderr or a link. A result that does not exist yet fails stat and counts as a different
  // file.
  return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &written) == 0 &&
         named.st_dev == written.st_dev && named.st_ino == written.st_ino;
}

// Linux gives ru_maxrss in kilobytes already; a failed call reports 0.
long peakKilobytes() {
  struct rusage usage {};
  return ::getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
}

// Ends the process with status 0 once the result and every report are out.
// Freeing the relations would walk every stored cell once more, a few
// percent of a run that does little but load and write, and the kernel takes
// the memory back whole anyway.
[[noreturn]] void exitNow() {
  // _Exit runs no destructors and flushes no stdio buffers, hence this flush. The caller has to
  // flush the console streams itself.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

void evaluateProgram(Catalogue& catalogue, const RuleList& rules, const RuleReporting& reporting,
                     Workers& workers) {
  const SourceInfo source{reporting.inputName, &rules};
  std::string warnings;
  // Declared before the batch and the scan that are given it, so it is destroyed after them.
  JoinIndexCache indexes(JoinIndexCache::budgetFor(catalogue));
  // Small rules derive side by side on several threads; a profile times
  // each rule on its own.
  const bool batching = workers.threads() > 1 && reporting.profile == nullptr;
  RuleBatch batch(workers, indexes);
  // Filters over one large relation read it together, on any number of
  // threads.
  const bool sharing = reporting.profile == nullptr;
  SharedScan scan(workers, indexes);
  // The batch and the scan get this callback too, so rows of held-back rules are counted once
  // those rules run.
  auto appended = [&](std::size_t rows) {
    if (reporting.progress) reporting.progress->addRows(rows);
  };
  forEachRule(catalogue, rules, [&](const RulePlan& plan, Catalogue& current) {
    if (reporting.progress) reporting.progress->rule(plan.number, rules.size());
    warnings.clear();
    for (const Diagnostic& d : unknownRelations(plan, current))
      appendDiagnosticBrief(warnings, d, source);
    if (!warnings.empty()) {
      auto write = [&] { reporting.warnings << warnings << std::flush; };
      if (reporting.progress)
        reporting.progress->around(write);
      else
        write();
    }
    Table* head = current.find(plan.head);
    // Batched rules come earlier in the program, so they run before this one may join the scan. A
    // scan that refuses the plan is run and asked again; a plan refused even then goes on to the
    // paths below.
    if (sharing && head != nullptr && SharedScan::fits(plan)) {
      batch.run(appended);
      if (!scan.admits(plan, *head)) scan.run(appended);
      if (scan.admits(plan, *head)) {
        scan.add(plan, *head);
        return;
      }
    }
    scan.run(appended);
    if (batching && head != nullptr && plan.derives()) {
      // Once admitted, the rule reads no pending rows: its relations' sizes
      // are final.
      if (!batch.admits(plan)) batch.run(appended);
      // A small plan joins a batch that already has rules; an empty batch takes it only if starts
      // agrees.
      if (RuleBatch::small(plan) && (!batch.empty() || batch.starts(plan))) {
        batch.add(plan, *head);
        return;
      }
    }
    // This rule is evaluated at once, so everything waiting has to finish first; the scan was run
    // above.
    batch.run(appended);
    RuleProfile* ruleProfile = nullptr;
    if (reporting.profile) {
      // A profile turns off both scan and batch, so every rule gets here and the two lists grow in
      // step, one entry each per rule. The pointer serves only the call below, before another
      // entry is added.
      reporting.profile->plans.push_back(plan);
      ruleProfile = &reporting.profile->rules.emplace_back();
    }
    appended(evaluatePlan(plan, current, ruleProfile, workers, &indexes));
  });
  // Runs the rules held back last. Either order of the two calls will do, as at most one has rules
  // waiting.
  batch.run(appended);
  scan.run(appended);
}

int runProgram(const Options& options, Console& console) {
  const bool profiling = options.mode == Mode::kProfile;
  const std::string& input = options.paths[0];
  Progress progress(
      options.progress && console.errIsTerminal && !writesTo(options.paths[1], STDERR_FILENO),
      STDERR_FILENO);
  Workers workers(options.threads != 0 ? options.threads : Workers::available());
  ProgramProfile profile;
  Catalogue catalogue;
  RuleList rules;

  auto start = std::chrono::steady_clock::now();
  progress.loading();
  feltoltes(catalogue, rules, input.c_str(), workers);
  profile.loadSeconds = secondsSince(start);

  start = std::chrono::steady_clock::now();
  evaluateProgram(catalogue, rules,
                  RuleReporting{input, console.err, &progress, profiling ? &profile : nullptr},
                  workers);
  profile.rulesSeconds = secondsSince(start);

  start = std::chrono::steady_clock::now();
  progress.writing();
  writeResultFile(options.paths[1], rules, catalogue, workers);
  profile.writeSeconds = secondsSince(start);
  progress.stop();

  // The flush forces the write, so the stream state tested next covers this newline.
  console.out << '\n' << std::flush;
  if (!console.out) {
    console.err << "relrule: error: cannot write to standard output\n" << std::flush;
    return 1;
  }
  if (profiling) {
    profile.peakKilobytes = peakKilobytes();
    const SourceInfo source{input, &rules};
    std::string report;
    if (options.format == Format::kJson)
      appendProfileJson(report, profile, source);
    else
      appendProfileText(report, profile, source);
    console.err << report << std::flush;
  }
  // Has to come last: the result is written and both streams are flushed by now, and nothing
  // behind this call runs.
  if (console.exitWhenDone) exitNow();
  return 0;
}

int checkProgram(const Options& options, Console& console) {
  const std::string& input = options.paths[0];
  Catalogue catalogue;
  RuleList rules;
  feltoltes(catalogue, rules, input.c_str());
  const SourceInfo source{input, &rules};
  std::size_t count = 0;
  std::string text;
  forEachRule(catalogue, rules, [&](const RulePlan& plan, Catalogue& current) {
    for (const Diagnostic& d : checkRule(plan, current)) {
      if (options.format == Format::kJson)
        appendDiagnosticJson(text, d, source);
      else
        appendDiagnosticText(text, d, source);
      ++count;
    }
    // Passes the text on once it exceeds 65536 bytes, so a long report does not pile up in memory;
    // the rest goes out after the loop.
    if (text.size() > (1 << 16)) {
      console.err << text;
      text.clear();
    }
  });
  // Three diagnostics from a single rule end in "3 warnings in 1 rule". JSON output gets no such
  // line.
  if (count != 0 && options.format == Format::kText) {
    text += std::to_string(count) + (count == 1 ? " warning in " : " warnings in ") +
            std::to_string(rules.size()) + (rules.size() == 1 ? " rule\n" : " rules\n");
  }
  console.err << text << std::flush;
  return count == 0 ? 0 : 1;
}

int explainProgramMode(const Options& options, Console& console) {
  const std::string& input = options.paths[0];
  Catalogue catalogue;
  RuleList rules;
  feltoltes(catalogue, rules, input.c_str());
  ProgramExplanation program = explainProgram(catalogue, rules);
  const SourceInfo source{input, &rules};
  std::string text;
  switch (options.format) {
    case Format::kJson:
      appendExplanationJson(text, program, source);
      break;
    case Format::kDot:
      appendExplanationDot(text, program, source);
      break;
    default:
      appendExplanationText(text, program, source);
      break;
  }
  console.out << text << std::flush;
  if (!console.out) {
    console.err << "relrule: error: cannot write to standard output\n" << std::flush;
    return 1;
  }
  return 0;
}

}  // namespace relrule

namespace relrule {

int sqlProgramMode(const Options& options, Console& console) {
  std::unique_ptr<Dialect> dialect = makeDialect(options.dialect);
  Catalogue catalogue;
  RuleList rules;
  feltoltes(catalogue, rules, options.paths[0].c_str());
  try {
    writeSqlProgram(catalogue, rules, *dialect, options.paths[1]);
  } catch (const SqlRefusal& e) {
    console.err << "relrule: error: cannot translate for " << options.dialect << ": " << e.what()
                << '\n'
                << std::flush;
    return 1;
  }
  return 0;
}

}  // namespace relrule
