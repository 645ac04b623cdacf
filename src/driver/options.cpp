/*
 * Turns the command-line words into an Options value, or into one message saying why they form no
 * valid command. parseOptions hands the words to a Reader, which goes through them once: option()
 * stores values and notes what was given, and the other words are collected as paths. Whether they
 * fit together is judged after the last word, by check() and then paths(), because a mode may
 * stand behind the options that depend on it. A failure travels back as false, with its message
 * already in the caller's error string.
 */
#include "driver/options.h"

#include <charconv>

namespace relrule {

// A const object at namespace scope has internal linkage unless an earlier declaration says
// extern, so the include of driver/options.h is what lets other files link to kUsage and kHelp.
const std::string_view kUsage =
    "usage: relrule [-j N] [--no-progress] [--no-warn] [-d PATH]... INPUT RESULT\n"
    "       relrule [OPTION]... [-d PATH]... --out-dir=DIR [--relations=NAME,...|all]\n"
    "               [--out-format=csv|tsv] INPUT [RESULT]\n"
    "       relrule --profile [--format=text|json] [-j N] [--no-progress] [--no-warn] INPUT "
    "RESULT\n"
    "       relrule --check [--format=text|json] [--fix|--diff] [-d PATH]... INPUT\n"
    "       relrule --explain [--format=text|json|dot] [-d PATH]... INPUT\n"
    "       relrule --sql=sqlite|duckdb|postgres [-d PATH]... INPUT OUTDIR\n"
    "       relrule --why=QUERY|--why-not=QUERY [--format=text|json] [--limit=N] [--depth=N]\n"
    "               [-j N] [-d PATH]... INPUT\n"
    "       relrule --help | --version\n";

// Nothing ties this text to the code: the default of 10 for --limit repeats Options::limit, and
// the format names repeat the comparisons in Reader::option(), so a change there needs one here.
const std::string_view kHelp =
    "usage: relrule [OPTION]... INPUT RESULT\n"
    "       relrule --check|--explain [OPTION]... INPUT\n"
    "       relrule --sql=DIALECT INPUT OUTDIR\n"
    "       relrule --why=QUERY|--why-not=QUERY [OPTION]... INPUT\n"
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
    "  --sql=DIALECT    evaluate nothing; write into OUTDIR the program as SQL\n"
    "                   for sqlite, duckdb or postgres, the relations as CSV\n"
    "                   files, and run.sh, which runs it and writes the result\n"
    "  --why=QUERY      run the program, write no RESULT, and show on stdout where\n"
    "                   each row matching QUERY comes from: loaded from a line,\n"
    "                   or derived by a rule from one row of each of its atoms,\n"
    "                   down to loaded rows (exit 1 if no row matches)\n"
    "  --why-not=QUERY  run the program and show, for each rule that writes the\n"
    "                   relation, why it derived no row matching QUERY (exit 1\n"
    "                   if a row matches)\n"
    "                   QUERY is a row as the input writes one, with its relation:\n"
    "                   grandparent('ann',_), where a bare _ matches any value\n"
    "\n"
    "Options:\n"
    "  --format=FORMAT  report as text (default) or json; --explain also takes dot\n"
    "                   (a Graphviz picture of which relations feed which)\n"
    "  -j N, --threads=N  load, evaluate and write with N threads (default: the\n"
    "                   processors this process may use; -j 1 runs on one\n"
    "                   thread); the result is the same for every N\n"
    "  --limit=N        --why: answer at most N rows (default 10)\n"
    "  --depth=N        --why: show N levels of derivation below each row\n"
    "                   (default: all)\n"
    "  --no-progress    no progress line on a terminal during long runs\n"
    "  --no-warn        a run writes no warnings about the program on stderr, and\n"
    "                   no note on what --check would say\n"
    "  -d PATH, --data=PATH  load a .csv or .tsv file as the relation named after\n"
    "                   the file (--data=NAME=PATH names it), or every such file\n"
    "                   of a directory; the first record holds the column names.\n"
    "                   Data relations follow INPUT's; INPUT may hold rules only\n"
    "  --out-dir=DIR    also write relations as files NAME.csv into DIR (created\n"
    "                   when missing); RESULT may then be left out\n"
    "  --relations=NAME,...  the relations --out-dir writes (default: those a rule\n"
    "                   wrote; all: every relation)\n"
    "  --out-format=FORMAT  csv (default) or tsv files from --out-dir\n"
    "  --fix            with --check: rewrite INPUT in place with every fix the\n"
    "                   checks carry, list each change, then report what is left\n"
    "  --diff           with --check: print the fixes as a unified diff on stdout\n"
    "                   and change nothing\n"
    "  --               end of options: every argument after it is a path\n"
    "  -h, --help       show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Options may stand anywhere before \"--\"; the first other arguments are\n"
    "the paths. INPUT \"-\" reads standard input; RESULT \"-\" writes the result to\n"
    "standard output; a file named \"-\" is given as \"./-\".\n"
    "\n"
    "Exit status: 0 done (--check: no warnings), 1 INPUT, a data file or RESULT\n"
    "could not be read or written, a data file is malformed, or memory ran out\n"
    "(--check: also when there were warnings; --why: no row matched; --why-not:\n"
    "a row matched), 2 wrong command line.\n";

namespace {

struct ModeName {
  std::string_view option;
  Mode mode;
};
constexpr ModeName kModes[] = {
    {"--profile", Mode::kProfile},
    {"--check", Mode::kCheck},
    {"--explain", Mode::kExplain},
    {"--sql", Mode::kSql},
};

// The two modes share their rules on paths and options, so pathsOf(), evaluates() and check() ask
// here instead of naming both.
bool derivations(Mode mode) {
  return mode == Mode::kWhy || mode == Mode::kWhyNot;
}

// The conditional binds more loosely than ||, so the whole chain chooses between 1 and 2. A run,
// --profile and --sql get 2 because they also name a place to write to.
std::size_t pathsOf(Mode mode) {
  return mode == Mode::kCheck || mode == Mode::kExplain || derivations(mode) ? 1 : 2;
}

// The modes that run the rules; check() refuses thread, progress, warning and output directory
// options for the others.
bool evaluates(Mode mode) {
  return mode == Mode::kRun || mode == Mode::kProfile || derivations(mode);
}

// A count of --limit or --depth.
bool readCount(std::string_view v, std::size_t& n) {
  // For an unsigned type from_chars accepts no sign, and it reports overflow in ec. Comparing end
  // with the end of v refuses trailing text: "12x" stops behind 12 and gives false although n
  // already holds 12, so n counts only when the result is true.
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  return ec == std::errc() && end == v.data() + v.size() && !v.empty();
}

// Reads the arguments one at a time: an argument that starts with "-" (but
// is not "-" alone) is an option wherever it stands, until "--", behind
// which every argument is a path. The first non-options are the paths.
class Reader {
 public:
  // Keeps references to all three arguments, so they must outlive the Reader.
  Reader(const std::vector<std::string_view>& args, Options& options, std::string& error)
      : args_(args), options_(options), error_(error) {}

  // --help and --version return at once, past check() and paths(), so they need no paths and the
  // words behind them are not looked at. A bad option in front of them still fails first.
  bool read() {
    bool optionsEnded = false;
    for (; i_ < args_.size(); ++i_) {
      std::string_view arg = args_[i_];
      // The size test comes before arg[0] so that an empty argument is never indexed; it counts as
      // a path.
      if (optionsEnded || arg.size() < 2 || arg[0] != '-') {  // "-" alone is a path
        positionals_.push_back(arg);
      } else if (arg == "--") {
        optionsEnded = true;
      } else if (arg == "-h" || arg == "--help") {
        options_.mode = Mode::kHelp;
        return true;
      } else if (arg == "--version") {
        options_.mode = Mode::kVersion;
        return true;
      } else if (!option(arg)) {
        return false;
      }
    }
    // check() goes first, so an option that does not fit the mode is reported ahead of a missing
    // path.
    return check() && paths();
  }

 private:
  // Gives false so that a caller can store the message and stop in one statement.
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // The value of an option written "--name=value", "--name value" or, for a
  // short one, "-jvalue" and "-j value".
  bool value(std::string_view arg, std::string_view name, std::string_view& out) {
    // "--format=json" has '=' at index 8, the length of the name, so the value starts at 9. A
    // two-character name needs no '=': "-j4" gives "4", and so does "-j=4". For a long name the
    // '=' test keeps "--why" from matching "--why-not=...".
    if (arg.size() > name.size() && arg.starts_with(name) &&
        (arg[name.size()] == '=' || name.size() == 2)) {
      out = arg.substr(name.size() + (arg[name.size()] == '=' ? 1 : 0));
      return true;
    }
    // The next argument is taken whatever it looks like, so "--format --check" makes "--check" the
    // format. Advancing i_ keeps read() from handling that word again. With nothing behind the
    // name, the result is false and out stays as it was.
    if (arg == name && i_ + 1 < args_.size()) {
      out = args_[++i_];
      return true;
    }
    return false;
  }

  bool setMode(Mode mode, std::string_view option) {
    // modeGiven_ is needed because mode starts as kRun, which would otherwise clash with the first
    // mode option. Giving the same mode twice is accepted; of two --why options the later query
    // stands, since option() stores it before calling here.
    if (modeGiven_ && mode != options_.mode)
      return fail("options '" + std::string(modeOption_) + "' and '" + std::string(option) +
                  "' cannot be combined");
    modeGiven_ = true;
    modeOption_ = option;
    options_.mode = mode;
    return true;
  }

  // Gives true once arg has been taken, along with the following word if value() used it, and
  // false only through fail().
  bool option(std::string_view arg) {
    std::string_view v;
    if (arg == "--no-progress") {
      options_.progress = false;
      progressGiven_ = true;
      return true;
    }
    if (arg == "--fix" || arg == "--diff") {
      (arg == "--fix" ? options_.fix : options_.diff) = true;
      return true;
    }
    if (arg == "--no-warn") {
      options_.warn = false;
      warnGiven_ = true;
      return true;
    }
    if (value(arg, "--format", v)) {
      formatGiven_ = true;
      if (v == "text") {
        options_.format = Format::kText;
      } else if (v == "json") {
        options_.format = Format::kJson;
      } else if (v == "dot") {
        options_.format = Format::kDot;
      } else {
        return fail("unknown format '" + std::string(v) + "' (text, json or dot)");
      }
      return true;
    }
    if (value(arg, "--threads", v) || value(arg, "-j", v)) {
      unsigned n = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      // Zero is refused because Options::threads uses 0 for "as many as the processors"; that
      // choice is made by leaving the option out.
      if (ec != std::errc() || end != v.data() + v.size() || n == 0 || n > 1024)
        return fail("the thread count must be a number from 1 to 1024, not '" + std::string(v) +
                    "'");
      options_.threads = n;
      threadsGiven_ = true;
      return true;
    }
    if (value(arg, "--data", v) || value(arg, "-d", v)) {
      if (v.empty()) return fail("option '--data' needs a path");
      // Appends, so repeated options add up and keep their order, which is the order the files are
      // loaded in.
      options_.data.emplace_back(v);
      return true;
    }
    if (value(arg, "--out-dir", v)) {
      // An empty outDir stands for "no output files", so an empty value has to be refused rather
      // than stored.
      if (v.empty()) return fail("option '--out-dir' needs a directory");
      options_.outDir = std::string(v);
      return true;
    }
    if (value(arg, "--relations", v)) {
      relationsGiven_ = true;
      // A later --relations replaces an earlier one whole, including an earlier "all".
      options_.outRelations.clear();
      // Only the bare word is special: "all,a" is a list that names a relation called "all".
      options_.allRelations = v == "all";
      if (!options_.allRelations) {
        // For "a,bc" the first round finds the comma at 1 and takes "a"; the second starts at 2,
        // finds none, and substr stops at the end of v, giving "bc". An empty value or two commas
        // in a row yield an empty name, which is kept in the list.
        for (std::size_t from = 0;;) {
          const std::size_t comma = v.find(',', from);
          options_.outRelations.emplace_back(v.substr(from, comma - from));
          if (comma == std::string_view::npos) break;
          from = comma + 1;
        }
      }
      return true;
    }
    if (value(arg, "--out-format", v)) {
      outFormatGiven_ = true;
      if (v == "csv") {
        options_.outFormat = DataFormat::kCsv;
      } else if (v == "tsv") {
        options_.outFormat = DataFormat::kTsv;
      } else {
        return fail("unknown output format '" + std::string(v) + "' (csv or tsv)");
      }
      return true;
    }
    if (value(arg, "--why-not", v) || value(arg, "--why", v)) {
      // The option word itself decides, since v is free text from the user and may be a separate
      // argument.
      const bool whyNot = arg.starts_with("--why-not");
      options_.query = std::string(v);
      return setMode(whyNot ? Mode::kWhyNot : Mode::kWhy, whyNot ? "--why-not" : "--why");
    }
    if (value(arg, "--limit", v)) {
      if (!readCount(v, options_.limit) || options_.limit == 0)
        return fail("the limit must be a number from 1 on, not '" + std::string(v) + "'");
      countsGiven_ = true;
      return true;
    }
    if (value(arg, "--depth", v)) {
      // Zero is refused because Options::depth uses it for "no cut", which is what leaving the
      // option out gives.
      if (!readCount(v, options_.depth) || options_.depth == 0)
        return fail("the depth must be a number from 1 on, not '" + std::string(v) + "'");
      countsGiven_ = true;
      return true;
    }
    if (value(arg, "--sql", v)) {
      if (v != "sqlite" && v != "duckdb" && v != "postgres")
        return fail("unknown SQL dialect '" + std::string(v) + "' (sqlite, duckdb or postgres)");
      options_.dialect = std::string(v);
      return setMode(Mode::kSql, "--sql");
    }
    // Compares the whole argument, so these modes take no "=value". --sql is left out because it
    // needs a dialect and is handled above; without one it ends in the error below.
    for (const ModeName& m : kModes)
      if (arg == m.option && m.mode != Mode::kSql) return setMode(m.mode, m.option);
    return fail("unknown option '" + std::string(arg) + "'");
  }

  // Options that the chosen mode does not take.
  bool check() {
    // Safe to read only now that every argument has been seen; during the loop the mode could
    // still change.
    const Mode mode = options_.mode;
    if (formatGiven_ && (mode == Mode::kRun || mode == Mode::kSql))
      return fail("option '--format' needs --check, --explain, --profile, --why or --why-not");
    if (countsGiven_ && !derivations(mode))
      return fail("options '--limit' and '--depth' are for --why and --why-not");
    // option() accepts "dot" in any mode because --explain may come later on the line, so the
    // pairing is tested here.
    if (formatGiven_ && options_.format == Format::kDot && mode != Mode::kExplain)
      return fail("format 'dot' is for --explain only");
    if (progressGiven_ && !evaluates(mode))
      return fail("option '--no-progress' is for runs that evaluate");
    if (threadsGiven_ && !evaluates(mode)) return fail("option '-j' is for runs that evaluate");
    if (warnGiven_ && !evaluates(mode)) return fail("option '--no-warn' is for runs that evaluate");
    if (!options_.outDir.empty() && !evaluates(mode))
      return fail("option '--out-dir' is for runs that evaluate");
    if (relationsGiven_ && options_.outDir.empty())
      return fail("option '--relations' needs --out-dir");
    if (outFormatGiven_ && options_.outDir.empty())
      return fail("option '--out-format' needs --out-dir");
    if ((options_.fix || options_.diff) && mode != Mode::kCheck)
      return fail(std::string("option '") + (options_.fix ? "--fix" : "--diff") +
                  "' needs --check");
    if (options_.fix && options_.diff)
      return fail("options '--fix' and '--diff' cannot be combined");
    return true;
  }

  // The first non-options are the paths. Behind the two paths of a run or
  // of --sql, further ones are ignored; a mode that reads only INPUT given a
  // second path was most likely written in place of a run, so it is refused
  // rather than run in a mode the user did not mean.
  bool paths() {
    // At most needed words are copied into options_.paths, so its size tells below whether enough
    // were given.
    const std::size_t needed = pathsOf(options_.mode);
    for (std::size_t k = 0; k < positionals_.size() && k < needed; ++k)
      options_.paths.emplace_back(positionals_[k]);
    // modeOption_ is set whenever needed is 1, because kRun, the mode without an option, needs two
    // paths.
    if (needed == 1 && positionals_.size() > 1)
      return fail("option '" + std::string(modeOption_) +
                  "' takes one path, the input file, not '" + std::string(positionals_[1]) +
                  "' too");
    if (options_.paths.size() == needed) {
      // The fixes are made to the file and read from it a second time.
      if ((options_.fix || options_.diff) && options_.paths[0] == "-")
        return fail(std::string("option '") + (options_.fix ? "--fix" : "--diff") +
                    "' needs INPUT to be a file, not '-'");
      return true;
    }
    // With output files, a run may write no result file.
    if (!options_.outDir.empty() && options_.paths.size() == 1) return true;
    // From here on there are too few paths; the remaining lines only choose the message.
    if (options_.mode == Mode::kSql)
      return fail("expected the input file and the output directory");
    return fail(needed == 1 ? "expected the input file"
                            : "expected two arguments, the input file and the result file");
  }

  const std::vector<std::string_view>& args_;
  Options& options_;
  std::string& error_;
  // Shared by read() and value(): it is the index of the argument being handled, and value() moves
  // it on when it takes the next one.
  std::size_t i_ = 0;
  std::vector<std::string_view> positionals_;
  // These record that an option was written at all, which the stored values cannot show:
  // "--format=text" leaves the same Format as no option, yet check() must refuse it for a plain
  // run.
  bool modeGiven_ = false, formatGiven_ = false, progressGiven_ = false, threadsGiven_ = false,
       warnGiven_ = false, relationsGiven_ = false, outFormatGiven_ = false, countsGiven_ = false;
  // The mode option as it appears in messages. It is a view, so setMode() must be given text that
  // lasts, such as the literals and kModes entries it gets now.
  std::string_view modeOption_;
};

}  // namespace

// options should come in with its defaults, since paths and data are appended to, and paths()
// compares the resulting count with what the mode needs. After a false result options may be
// partly filled.
bool parseOptions(const std::vector<std::string_view>& args, Options& options, std::string& error) {
  return Reader(args, options, error).read();
}

}  // namespace relrule
