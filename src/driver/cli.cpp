#include "driver/cli.h"

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.h"
#include "driver/data_format.h"
#include "driver/error_message.h"
#include "driver/modes.h"
#include "driver/options.h"
#include "driver/why_mode.h"

namespace relrule {

namespace {

// The run itself; run below reports what it throws.
int runMode(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
            bool errIsTerminal, bool exitWhenDone) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  Options options;
  std::string usageError;
  if (!parseOptions(args, options, usageError)) {
    printError(err, usageError);
    err << kUsage << std::flush;
    return 2;
  }
  Console console{out, err, errIsTerminal, exitWhenDone};
  switch (options.mode) {
    case Mode::kHelp:
      out << kHelp << std::flush;
      return 0;
    case Mode::kVersion:
      out << "relrule " RELRULE_VERSION "\n" << std::flush;
      return 0;
    case Mode::kCheck:
      return checkProgram(options, console);
    case Mode::kExplain:
      return explainProgramMode(options, console);
    case Mode::kRun:
    case Mode::kProfile:
      return runProgram(options, console);
    case Mode::kSql:
      return sqlProgramMode(options, console);
    case Mode::kWhy:
    case Mode::kWhyNot:
      return whyMode(options, console);
  }
  return 1;
}

}  // namespace

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool errIsTerminal,
        bool exitWhenDone) {
  // Everything, from the argument vector on, runs inside the try: memory
  // may run out at the very first allocation.
  try {
    return runMode(argc, argv, out, err, errIsTerminal, exitWhenDone);
  } catch (const DataError& e) {
    // Located as FILE:LINE:COL, as a diagnostic about an input is.
    err << e.what() << '\n' << std::flush;
  } catch (const IoError& e) {
    printError(err, e.what());
  } catch (const std::bad_alloc&) {
    printError(err, "out of memory");
  } catch (const std::length_error& e) {
    // A size past what a container can address: a limit of this program,
    // not a shortage of memory.
    printError(err, "a relation grew beyond what relrule can address (", e.what(), ")");
  } catch (const std::exception& e) {
    printError(err, e.what());
  }
  return 1;
}

}  // namespace relrule
