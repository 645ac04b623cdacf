/*
 * Carries out the ways the tool can run on one input: evaluating the rules and writing results,
 * checking and fixing the input, explaining the program, and translating it to SQL. Each starts by
 * loading the input into a Catalogue and a RuleList, then hands both to the evaluator, the checks,
 * the explainer or the SQL writer. The checking functions funnel into checkLoaded, which merges
 * diagnostics about rules and data into one ordered list. The functions that take a Console return
 * the exit status, 0 or 1, and let exceptions they do not handle pass to their caller.
 */
#include "driver/modes.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "base/atomic_file.h"
#include "base/io_error.h"
#include "base/output_buffer.h"
#include "base/tuning.h"
#include "driver/error_message.h"
#include "driver/input_fixes.h"
#include "driver/output_files.h"
#include "driver/program_input.h"
#include "driver/progress.h"
#include "driver/result_writer.h"
#include "eval/program.h"
#include "explain/checks.h"
#include "explain/data_checks.h"
#include "explain/explanation.h"
#include "explain/habit_checks.h"
#include "explain/near_name.h"
#include "explain/profile_report.h"
#include "sql/sql_program.h"
#include "sql/sql_refusal.h"

namespace relrule {
namespace {

// Uses the steady clock, so that a change of the system time during a run cannot distort a phase's
// length.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Is path the file that descriptor fd writes to? A result written to the
// terminal that shows the progress line would be interleaved with it.
bool writesTo(const std::string& path, int fd) {
  struct stat named {};
  struct stat written {};
  // Device and inode together identify a file, and stat follows links, so a path such as
  // /dev/stdout compares as the file behind it. A path that does not exist yet gives false.
  return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &written) == 0 &&
         named.st_dev == written.st_dev && named.st_ino == written.st_ino;
}

// Linux gives ru_maxrss in kilobytes, as the highest value over the whole life of the process. A
// failed call gives 0 rather than an error.
long peakKilobytes() {
  struct rusage usage {};
  return ::getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
}

// Ends the process with status 0 once the result and every report are out.
// Freeing the relations would walk every stored cell once more, a few
// percent of a run that does little but load and write, and the kernel takes
// the memory back whole anyway.
[[noreturn]] void exitNow() {
  // _Exit runs no destructors and flushes no stream. This call covers the C streams only, so C++
  // streams must have been flushed before, as runProgram does.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

// Runs the rules with hooks built from what reporting asks for; a null profile, progress or
// checkCount leaves that part out. The hooks refer to local variables here, so they must not be
// kept beyond the inner evaluateProgram call.
void evaluateProgram(Catalogue& catalogue, const RuleList& rules, const RuleReporting& reporting,
                     Workers& workers) {
  const SourceInfo source{reporting.inputName, &rules};
  std::string warnings;
  ProgramHooks hooks;
  hooks.profile = reporting.profile;
  NearNames nearNames;
  // The rule checks of --check, counted for the note after the run; the
  // lines from a missing separator on are counted as that one warning.
  std::size_t explainedFrom = rules.size() + 1;
  if (reporting.checkCount != nullptr) {
    for (const Diagnostic& d : checkRuleSection(rules)) {
      explainedFrom = std::min(explainedFrom, d.line);
      reporting.checkCount->add(d.line);
    }
  }
  hooks.beforeRule = [&](const RulePlan& plan, const Catalogue& current) {
    if (reporting.progress) reporting.progress->rule(plan.number, rules.size());
    if (!reporting.warn) return;
    // These diagnostics are only counted here; the text written during the run comes from
    // unknownRelations below.
    if (reporting.checkCount != nullptr && plan.number < explainedFrom)
      for (const Diagnostic& d : checkRule(plan, current, &nearNames))
        reporting.checkCount->add(d.line);
    warnings.clear();
    for (const Diagnostic& d : unknownRelations(plan, current, &nearNames))
      appendDiagnosticBrief(warnings, d, source);
    if (warnings.empty()) return;
    // While a progress line may be showing, the write goes through around, so that the two share
    // the terminal in turn. The flush inside makes the warning appear before its rule runs.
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

// Runs load, rules and write in turn, timing each for the profile. Status text waits until the
// results are out, and the order matters: the progress line is stopped before anything more goes
// to the error stream, and the early exit comes after the last flush.
int runProgram(const Options& options, Console& console) {
  const bool profiling = options.mode == Mode::kProfile;
  const std::string& input = options.paths[0];
  // With --out-dir the result file may be left out; "-" is standard output.
  const bool resultFile = options.paths.size() > 1;
  const bool resultToStdout = resultFile && options.paths[1] == "-";
  // The name /dev/stdout serves only to let writesTo compare standard output with the error
  // stream; the result itself goes through the descriptor.
  const std::string resultPath = !resultFile      ? std::string()
                                 : resultToStdout ? "/dev/stdout"
                                                  : options.paths[1];
  // The progress line needs three things: the option, a terminal on the error stream, and a result
  // that does not go to that same terminal.
  Progress progress(options.progress && console.errIsTerminal &&
                        (!resultFile || !writesTo(resultPath, STDERR_FILENO)),
                    STDERR_FILENO);
  // A thread count of 0 means as many as Workers::available() gives.
  Workers workers(options.threads != 0 ? options.threads : Workers::available());
  ProgramProfile profile;
  Catalogue catalogue;
  RuleList rules;

  auto start = std::chrono::steady_clock::now();
  progress.loading();
  loadProgramInput(options, catalogue, rules, workers);
  profile.loadSeconds = secondsSince(start);

  start = std::chrono::steady_clock::now();
  CheckCount checks;
  // Without options.warn no count is handed over, so checks stays at zero and no note is made
  // below.
  evaluateProgram(catalogue, rules,
                  RuleReporting{input, console.err, &progress, profiling ? &profile : nullptr,
                                options.warn, options.warn ? &checks : nullptr},
                  workers);
  profile.rulesSeconds = secondsSince(start);
  // The note is made before the result is written, so that nothing after
  // the write can fail for want of memory.
  std::string note;
  if (checks.warnings != 0)
    note = "relrule: note: " + printable(input) + " has " + std::to_string(checks.warnings) +
           (checks.warnings == 1 ? " warning in " : " warnings in ") +
           std::to_string(checks.rules.size()) + (checks.rules.size() == 1 ? " rule" : " rules") +
           "; run 'relrule --check " + printable(input) + "' to see them\n";

  start = std::chrono::steady_clock::now();
  progress.writing();
  // The output files are chosen and their directory made before anything is
  // written, so that a wrong --relations name leaves every file as it was.
  std::optional<OutputFiles> outputFiles;
  if (!options.outDir.empty()) outputFiles.emplace(options, rules, catalogue);
  if (resultToStdout) {
    // The result bypasses the stream and goes straight to the descriptor, so text still held in
    // the stream has to leave first to keep its place.
    console.out << std::flush;
    OutputBuffer out(STDOUT_FILENO);
    writeResult(out, rules, catalogue, workers);
    // Flushed explicitly so that a failed last write becomes an error here, while it can still be
    // reported.
    if (!out.flush()) throw ioError("cannot write result file", "-", out.error());
  } else if (resultFile) {
    writeResultFile(resultPath, rules, catalogue, workers);
  }
  if (outputFiles) outputFiles->write(workers);
  profile.writeSeconds = secondsSince(start);
  progress.stop();

  // A result on standard output is followed by nothing.
  if (!resultToStdout) console.out << '\n' << std::flush;
  // Tested after the flush, when a failed write shows in the stream's state. The run then ends
  // with status 1, without note or profile.
  if (!console.out) {
    printError(console.err, "cannot write to standard output");
    return 1;
  }
  if (!note.empty()) console.err << note << std::flush;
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
  // Both the caller and the tuning switch must allow the quick exit; otherwise the function
  // returns and the relations are freed as usual.
  if (console.exitWhenDone && trickOn(Trick::kExitWithoutFreeing)) exitNow();
  return 0;
}

namespace {

// Evaluates the rules while checking each one, then finishes the data checks, which need to know
// which relations the rules read and which heads they have. The table pointers are gathered before
// the rules run and used again after, so the catalogue must keep its tables in place meanwhile.
std::vector<Diagnostic> checkLoaded(Catalogue& catalogue, RuleList& rules, DataChecker& data) {
  std::vector<const Table*> loaded;
  for (const Table& table : catalogue) loaded.push_back(&table);
  std::vector<Diagnostic> all = checkRuleSection(rules);
  const std::size_t explainedFrom = all.empty() ? rules.size() + 1 : all.front().line;
  std::unordered_set<const Table*> read;
  std::unordered_set<std::string> heads;
  NearNames nearNames;
  forEachRule(catalogue, rules, [&](const RulePlan& plan, Catalogue& current) {
    // Recorded before the return below, so that rules from explainedFrom on still count as using
    // and defining relations, though they are not checked themselves.
    heads.insert(plan.head);
    for (const AtomPlan& atom : plan.atoms)
      if (atom.source != nullptr) read.insert(atom.source);
    if (plan.number >= explainedFrom) return;
    for (Diagnostic& d : checkRule(plan, current, &nearNames)) all.push_back(std::move(d));
  });
  data.finish(loaded, read, heads);
  std::vector<Diagnostic> aboutData = data.take();
  // Those about the input file in line order, then those about data files.
  const auto files = std::stable_partition(aboutData.begin(), aboutData.end(),
                                           [](const Diagnostic& d) { return d.file.empty(); });
  all.insert(all.end(), std::make_move_iterator(aboutData.begin()), std::make_move_iterator(files));
  // Only diagnostics about the input file are in the list yet. Being stable, the sort keeps a rule
  // diagnostic ahead of a data diagnostic with the same line number.
  std::stable_sort(all.begin(), all.end(),
                   [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
  // Added after the sort, because their line numbers count within other files and cannot be
  // compared with those of the input.
  all.insert(all.end(), std::make_move_iterator(files), std::make_move_iterator(aboutData.end()));
  return all;
}

}  // namespace

// The data checker sees lines and records through the hooks as they load, so it must exist before
// loading and is finished only in checkLoaded. The caller gets the rules back because reports
// quote from them, while the catalogue ends with this call.
std::vector<Diagnostic> checkInput(const Options& options, RuleList& rules) {
  Catalogue catalogue;
  DataChecker data(options.paths[0]);
  loadProgramInput(
      options, catalogue, rules, Workers::serial(), nullptr,
      [&](const DataLine& line) { data.line(line); },
      [&](const DataRecord& record) { data.record(record); });
  return checkLoaded(catalogue, rules, data);
}

std::vector<Diagnostic> checkInput(const std::string& input, RuleList& rules) {
  Options options;
  options.paths = {input};
  return checkInput(options, rules);
}

// Puts the text in a temporary file, so that it passes through the same loader as a real input.
// The other options stay as given; only the input path is replaced.
std::vector<Diagnostic> checkText(const std::string& text, const Options& options,
                                  RuleList& rules) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
  // The flush is needed because the loader reads through the descriptor and would not see bytes
  // still in the stream's buffer. An empty text passes: 0 bytes asked for, 0 written.
  if (!file || std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() ||
      std::fflush(file.get()) != 0)
    throw IoError("cannot make a temporary file to check the fixed input");
  Options reading = options;
  if (reading.paths.empty()) reading.paths.emplace_back();
  // The path holds only while the descriptor is open, so file has to live until checkInput
  // returns.
  reading.paths[0] = "/dev/fd/" + std::to_string(::fileno(file.get()));
  return checkInput(reading, rules);
}

namespace {

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ioError("cannot open input file", path, errno);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw ioError("cannot read input file", path, errno);
  return bytes;
}

// The report of --check: each diagnostic, then (as text) the count.
int reportDiagnostics(const std::vector<Diagnostic>& all, const RuleList& rules,
                      const Options& options, Console& console) {
  const SourceInfo source{options.paths[0], &rules};
  std::string text;
  for (const Diagnostic& d : all) {
    if (options.format == Format::kJson)
      appendDiagnosticJson(text, d, source);
    else
      appendDiagnosticText(text, d, source);
    // Long reports go out in pieces of a little over 64 KiB, so the text held in memory does not
    // grow with the number of diagnostics.
    if (text.size() > (1 << 16)) {
      console.err << text;
      text.clear();
    }
  }
  const std::size_t count = all.size();
  if (count != 0 && options.format == Format::kText) {
    text += std::to_string(count) + (count == 1 ? " warning in " : " warnings in ") +
            std::to_string(rules.size()) + (rules.size() == 1 ? " rule\n" : " rules\n");
  }
  console.err << text << std::flush;
  // Any diagnostic at all makes the exit status 1, in either format.
  return count == 0 ? 0 : 1;
}

void writeWhole(const std::string& path, const std::string& bytes) {
  writeFileAtomically(path, "cannot write input file", [&](int fd, bool) {
    std::size_t done = 0;
    // A write may take fewer bytes than offered: of 10 bytes it may take 6, and the next round
    // then offers the remaining 4 from offset 6. An interrupted call is repeated from the same
    // offset.
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw ioError("cannot write input file", path, errno);
      done += static_cast<std::size_t>(n);
    }
  });
}

}  // namespace

// Counts every call in warnings and collects the line in rules, whose size runProgram's note gives
// as the number of rules.
void CheckCount::add(std::size_t line) {
  ++warnings;
  rules.insert(line);
}

// A plain check reports and stops. With fix or diff, the fixes are worked out in memory first, and
// only then shown or written; when both are set, diff wins and the input stays untouched.
int checkProgram(const Options& options, Console& console) {
  const std::string& input = options.paths[0];
  RuleList rules;
  std::vector<Diagnostic> all = checkInput(options, rules);
  if (!options.fix && !options.diff) return reportDiagnostics(all, rules, options, console);

  const std::string before = readWhole(input);
  std::vector<AppliedFix> applied;
  std::vector<LineEdit> edits;
  // The callback checks each candidate text afresh, and its rule list is dropped because only the
  // diagnostics matter to the fixing.
  const std::string after = fixCompletely(
      before,
      [&](const std::string& text) {
        RuleList ignored;
        return checkText(text, options, ignored);
      },
      &applied, &edits);
  if (options.diff) {
    console.out << unifiedDiff(input, before, edits) << std::flush;
    if (!console.out) {
      printError(console.err, "cannot write to standard output");
      return 1;
    }
    // Status 1 says that there is something to change, 0 that the diff is empty.
    return edits.empty() ? 0 : 1;
  }
  // With no edits the file is not rewritten at all.
  if (!edits.empty()) writeWhole(input, after);
  std::string report;
  for (const AppliedFix& f : applied)
    report += printable(input) + ":" + std::to_string(f.line) + ":" + std::to_string(f.column) +
              ": fixed " + quoted(printable(f.before)) + " to " + quoted(printable(f.after)) +
              " [" + f.name + "]\n";
  console.err << report << std::flush;
  // What is left, read from the file as it now is.
  RuleList now;
  // The rule list is passed on by reference, so it is filled by checkInput before
  // reportDiagnostics reads it, whichever argument is evaluated first. The exit status thus
  // reflects only what the fixes left behind.
  return reportDiagnostics(checkInput(options, now), now, options, console);
}

// Unlike the report of --check, the explanation is the result itself and goes to standard output,
// so a failed write there gives status 1.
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
    printError(console.err, "cannot write to standard output");
    return 1;
  }
  return 0;
}

// Needs a second path, the one handed to writeSqlProgram. Only a refusal to translate is turned
// into a message and status 1 here; other exceptions go on to the caller.
int sqlProgramMode(const Options& options, Console& console) {
  std::unique_ptr<Dialect> dialect = makeDialect(options.dialect);
  Catalogue catalogue;
  RuleList rules;
  loadProgramInput(options, catalogue, rules);
  try {
    writeSqlProgram(catalogue, rules, *dialect, options.paths[1]);
  } catch (const SqlRefusal& e) {
    printError(console.err, "cannot translate for ", options.dialect, ": ", e.what());
    return 1;
  }
  return 0;
}

}  // namespace relrule
