#include "driver/options.h"

namespace relrule {

const std::string_view kUsage =
    "usage: relrule [--no-progress] INPUT RESULT\n"
    "       relrule --profile [--format=text|json] [--no-progress] INPUT RESULT\n"
    "       relrule --check [--format=text|json] INPUT\n"
    "       relrule --explain [--format=text|json|dot] INPUT\n"
    "       relrule --help | --version\n";

const std::string_view kHelp =
    "usage: relrule [OPTION]... INPUT RESULT\n"
    "       relrule --check|--explain [OPTION]... INPUT\n"
    "\n"
    "Evaluates the rules at the top of INPUT, once each and in order, over the\n"
    "relations that follow them, and writes the rules and every relation with\n"
    "its rows to RESULT. An existing RESULT is replaced whole.\n"
    "\n"
    "Modes:\n"
    "  (none)           run the program and write RESULT\n"
    "  --profile        run as without a mode, then report row counts and times\n"
    "                   per rule on stderr\n"
    "  --check          evaluate nothing; report on stderr every item of a rule\n"
    "                   that does not do what it seems to (exit 1 if any)\n"
    "  --explain        evaluate nothing; show on stdout how each rule is read\n"
    "\n"
    "Options:\n"
    "  --format=FORMAT  report as text (default) or json; --explain also takes dot\n"
    "                   (a Graphviz picture of which relations feed which)\n"
    "  --no-progress    no progress line on a terminal during long runs\n"
    "  --               end of options: the next argument is a path\n"
    "  -h, --help       show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Exit status: 0 done (--check: no warnings), 1 INPUT or RESULT could not be\n"
    "read or written (--check: also when there were warnings), 2 wrong command\n"
    "line.\n";

namespace {

struct ModeName {
  std::string_view option;
  Mode mode;
};
constexpr ModeName kModes[] = {
    {"--profile", Mode::kProfile},
    {"--check", Mode::kCheck},
    {"--explain", Mode::kExplain},
};

std::size_t pathsOf(Mode mode) {
  return mode == Mode::kCheck || mode == Mode::kExplain ? 1 : 2;
}

}  // namespace

bool parseOptions(const std::vector<std::string_view>& args, Options& options, std::string& error) {
  bool modeGiven = false, formatGiven = false;
  std::string_view modeOption;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') break;  // "-" alone is a path
    if (arg == "-h" || arg == "--help") {
      options.mode = Mode::kHelp;
      return true;
    }
    if (arg == "--version") {
      options.mode = Mode::kVersion;
      return true;
    }
    if (arg == "--no-progress") {
      options.progress = false;
      continue;
    }
    if (arg.starts_with("--format")) {
      std::string_view value;
      if (arg.starts_with("--format=")) {
        value = arg.substr(9);
      } else if (arg == "--format" && i + 1 < args.size()) {
        value = args[++i];
      } else {
        error = "unknown option '" + std::string(arg) + "'";
        return false;
      }
      if (value == "text") {
        options.format = Format::kText;
      } else if (value == "json") {
        options.format = Format::kJson;
      } else if (value == "dot") {
        options.format = Format::kDot;
      } else {
        error = "unknown format '" + std::string(value) + "' (text, json or dot)";
        return false;
      }
      formatGiven = true;
      continue;
    }
    bool known = false;
    for (const ModeName& m : kModes) {
      if (arg != m.option) continue;
      if (modeGiven && m.mode != options.mode) {
        error = "options '" + std::string(modeOption) + "' and '" + std::string(arg) +
                "' cannot be combined";
        return false;
      }
      modeGiven = known = true;
      modeOption = m.option;
      options.mode = m.mode;
    }
    if (!known) {
      error = "unknown option '" + std::string(arg) + "'";
      return false;
    }
  }
  if (formatGiven) {
    if (options.mode == Mode::kRun) {
      error = "option '--format' needs --check, --explain or --profile";
      return false;
    }
    if (options.format == Format::kDot && options.mode != Mode::kExplain) {
      error = "format 'dot' is for --explain only";
      return false;
    }
  }
  if (!options.progress && (options.mode == Mode::kCheck || options.mode == Mode::kExplain)) {
    error = "option '--no-progress' is for runs that evaluate";
    return false;
  }
  const std::size_t needed = pathsOf(options.mode);
  for (; i < args.size() && options.paths.size() < needed; ++i) options.paths.emplace_back(args[i]);
  if (options.paths.size() < needed) {
    error = needed == 1 ? "expected the input file"
                        : "expected two arguments, the input file and the result file";
    return false;
  }
  return true;
}

}  // namespace relrule
