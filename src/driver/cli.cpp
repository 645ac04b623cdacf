#include "driver/cli.h"

#include <new>
#include <stdexcept>
#include <string_view>

#include "driver/io_error.h"
#include "driver/loader.h"
#include "driver/result_writer.h"
#include "driver/rule_phase.h"

namespace relrule {
namespace {

constexpr std::string_view kUsage = "usage: relrule INPUT RESULT\n";

constexpr std::string_view kHelp =
    "usage: relrule INPUT RESULT\n"
    "\n"
    "Evaluates the rules at the top of INPUT, once each and in order, over the\n"
    "relations that follow them, and writes the rules and every relation with\n"
    "its rows to RESULT. An existing RESULT is replaced whole.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 INPUT or RESULT could not be read or written,\n"
    "2 wrong command line.\n";

}  // namespace

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  if (argc == 2) {
    std::string_view arg = argv[1];
    if (arg == "-h" || arg == "--help") {
      out << kHelp << std::flush;
      return 0;
    }
    if (arg == "--version") {
      out << "relrule " RELRULE_VERSION "\n" << std::flush;
      return 0;
    }
  }
  if (argc < 3) {
    err << "relrule: error: expected two arguments, the input file and the result file\n"
        << kUsage << std::flush;
    return 2;
  }
  try {
    Catalogue catalogue;
    RuleList rules;
    feltoltes(catalogue, rules, argv[1]);
    evaluateRules(catalogue, rules, err);
    writeResultFile(argv[2], rules, catalogue);
  } catch (const IoError& e) {
    err << "relrule: error: " << e.what() << '\n' << std::flush;
    return 1;
  } catch (const std::bad_alloc&) {
    err << "relrule: error: out of memory\n" << std::flush;
    return 1;
  } catch (const std::length_error&) {
    err << "relrule: error: out of memory\n" << std::flush;
    return 1;
  } catch (const std::exception& e) {
    err << "relrule: error: " << e.what() << '\n' << std::flush;
    return 1;
  }
  out << '\n' << std::flush;
  if (!out) {
    err << "relrule: error: cannot write to standard output\n" << std::flush;
    return 1;
  }
  return 0;
}

}  // namespace relrule
