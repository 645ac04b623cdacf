// The command line: options in GNU style (--name, --name=value, -j N),
// anywhere before "--", which ends the options so that a path may start
// with "-". The first non-option arguments are the paths; non-options behind
// the paths a mode takes are ignored.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "driver/data_format.h"

namespace relrule {

enum class Mode { kRun, kProfile, kCheck, kExplain, kSql, kWhy, kWhyNot, kHelp, kVersion };
enum class Format { kText, kJson, kDot };

struct Options {
  Mode mode = Mode::kRun;
  Format format = Format::kText;
  bool progress = true;  // --no-progress turns the progress line off
  bool warn = true;      // --no-warn: a run writes no warnings about the program
  bool fix = false;      // --check --fix: apply the fixes to INPUT
  bool diff = false;     // --check --diff: show the fixes as a diff
  unsigned threads = 0;  // -j N; 0: as many as the processors the process may use
  std::string dialect;   // --sql=DIALECT: sqlite, duckdb or postgres
  // --data=PATH, -d PATH or --data=NAME=PATH, as given, in command-line order.
  std::vector<std::string> data;
  std::string outDir;                       // --out-dir=DIR; empty: no output files
  std::vector<std::string> outRelations;    // --relations=NAME,...; empty: those a rule wrote
  bool allRelations = false;                // --relations=all
  DataFormat outFormat = DataFormat::kCsv;  // --out-format=csv|tsv
  std::string query;                        // --why=QUERY, --why-not=QUERY: a row, NAME(V1,...)
  std::size_t limit = 10;                   // --limit=N: at most N rows answered
  std::size_t depth = 0;  // --depth=N: derivation trees cut at N levels; 0: no cut
  std::vector<std::string> paths;
};

// Reads the arguments (argv[0] excluded). Gives false with a message in
// error for a usage error: an unknown option, a missing path, two modes at
// once, or an option the mode does not take.
bool parseOptions(const std::vector<std::string_view>& args, Options& options, std::string& error);

// The usage lines, and the whole --help text.
extern const std::string_view kUsage;
extern const std::string_view kHelp;

}  // namespace relrule
