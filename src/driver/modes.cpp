#include "driver/modes.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/io_error.h"
#include "base/output_buffer.h"
#include "base/tuning.h"
#include "driver/output_files.h"
#include "driver/program_input.h"
#include "driver/progress.h"
#include "driver/result_writer.h"
#include "eval/program.h"
#include "explain/checks.h"
#include "explain/explanation.h"
#include "explain/near_name.h"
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
  return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &written) == 0 &&
         named.st_dev == written.st_dev && named.st_ino == written.st_ino;
}

long peakKilobytes() {
  struct rusage usage {};
  return ::getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
}

// Ends the process with status 0 once the result and every report are out.
// Freeing the relations would walk every stored cell once more, a few
// percent of a run that does little but load and write, and the kernel takes
// the memory back whole anyway.
[[noreturn]] void exitNow() {
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

void evaluateProgram(Catalogue& catalogue, const RuleList& rules, const RuleReporting& reporting,
                     Workers& workers) {
  const SourceInfo source{reporting.inputName, &rules};
  std::string warnings;
  ProgramHooks hooks;
  hooks.profile = reporting.profile;
  NearNames nearNames;
  hooks.beforeRule = [&](const RulePlan& plan, const Catalogue& current) {
    if (reporting.progress) reporting.progress->rule(plan.number, rules.size());
    if (!reporting.warn) return;
    warnings.clear();
    for (const Diagnostic& d : unknownRelations(plan, current, &nearNames))
      appendDiagnosticBrief(warnings, d, source);
    if (warnings.empty()) return;
    auto write = [&] { reporting.warnings << warnings << std::flush; };
    if (reporting.progress)
      reporting.progress->around(write);
    else
      write();
  };
  if (reporting.progress)
    hooks.rowsAppended = [&](std::size_t rows) { reporting.progress->addRows(rows); };
  evaluateProgram(catalogue, rules, hooks, workers);
}

int runProgram(const Options& options, Console& console) {
  const bool profiling = options.mode == Mode::kProfile;
  const std::string& input = options.paths[0];
  // With --out-dir the result file may be left out; "-" is standard output.
  const bool resultFile = options.paths.size() > 1;
  const bool resultToStdout = resultFile && options.paths[1] == "-";
  const std::string resultPath = !resultFile      ? std::string()
                                 : resultToStdout ? "/dev/stdout"
                                                  : options.paths[1];
  Progress progress(options.progress && console.errIsTerminal &&
                        (!resultFile || !writesTo(resultPath, STDERR_FILENO)),
                    STDERR_FILENO);
  Workers workers(options.threads != 0 ? options.threads : Workers::available());
  ProgramProfile profile;
  Catalogue catalogue;
  RuleList rules;

  auto start = std::chrono::steady_clock::now();
  progress.loading();
  loadProgramInput(options, catalogue, rules, workers);
  profile.loadSeconds = secondsSince(start);

  start = std::chrono::steady_clock::now();
  evaluateProgram(
      catalogue, rules,
      RuleReporting{input, console.err, &progress, profiling ? &profile : nullptr, options.warn},
      workers);
  profile.rulesSeconds = secondsSince(start);

  start = std::chrono::steady_clock::now();
  progress.writing();
  // The output files are chosen and their directory made before anything is
  // written, so that a wrong --relations name leaves every file as it was.
  std::optional<OutputFiles> outputFiles;
  if (!options.outDir.empty()) outputFiles.emplace(options, rules, catalogue);
  if (resultToStdout) {
    console.out << std::flush;
    OutputBuffer out(STDOUT_FILENO);
    writeResult(out, rules, catalogue, workers);
    if (!out.flush()) throw ioError("cannot write result file", "-", out.error());
  } else if (resultFile) {
    writeResultFile(resultPath, rules, catalogue, workers);
  }
  if (outputFiles) outputFiles->write();
  profile.writeSeconds = secondsSince(start);
  progress.stop();

  // A result on standard output is followed by nothing.
  if (!resultToStdout) console.out << '\n' << std::flush;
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
  if (console.exitWhenDone && trickOn(Trick::kExitWithoutFreeing)) exitNow();
  return 0;
}

int checkProgram(const Options& options, Console& console) {
  const std::string& input = options.paths[0];
  Catalogue catalogue;
  RuleList rules;
  loadProgramInput(options, catalogue, rules);
  const SourceInfo source{input, &rules};
  std::size_t count = 0;
  std::string text;
  NearNames nearNames;
  forEachRule(catalogue, rules, [&](const RulePlan& plan, Catalogue& current) {
    for (const Diagnostic& d : checkRule(plan, current, &nearNames)) {
      if (options.format == Format::kJson)
        appendDiagnosticJson(text, d, source);
      else
        appendDiagnosticText(text, d, source);
      ++count;
    }
    if (text.size() > (1 << 16)) {
      console.err << text;
      text.clear();
    }
  });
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
  loadProgramInput(options, catalogue, rules);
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

int sqlProgramMode(const Options& options, Console& console) {
  std::unique_ptr<Dialect> dialect = makeDialect(options.dialect);
  Catalogue catalogue;
  RuleList rules;
  loadProgramInput(options, catalogue, rules);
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
