// --why and --why-not on the command line: the query read as a row line of
// the input file is read, and the mode that answers it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "driver/loader.h"
#include "driver/modes.h"
#include "driver/options.h"
#include "eval/derivation_record.h"
#include "explain/derivation.h"

namespace relrule {

// Reads NAME(V1,...,Vn): the name before the first "(", the values between
// it and the closing ")" at the very end, cut and unquoted as a row line's
// are; a bare _ stands for any value. False when the text is no such row.
bool parseQuery(std::string_view text, RowQuery& query);

// A program loaded with the origin of every row and run once with its
// record kept.
struct RecordedRun {
  Catalogue catalogue;
  RuleList rules;
  LoadOrigins loaded;
  ProgramRecord record;
  std::unordered_map<const Table*, const RowOrigins*> originOf;

  // Where loaded row `row` of relation stands.
  LoadedOrigin loadedOrigin(const Table& relation, std::size_t row) const;
  LoadedOrigins origins() const {
    return [this](const Table& relation, std::size_t row) { return loadedOrigin(relation, row); };
  }
};

// Loads the input file and the data files of options into run, then
// evaluates it as evaluateRecorded
// does, keeping with their sources the rules whose rows a row of a relation
// named in `asked` may come from; every rule when asked is empty.
void recordRun(const Options& options, const std::vector<std::string>& asked,
               const ProgramHooks& hooks, Workers& workers, RecordedRun& run);

// Loads, runs the program once with the sources of the rules involved
// recorded, and answers the query on out; writes no result file. Gives 0
// when a row matched (--why) or none did (--why-not), 1 otherwise, and 2,
// with the usage on err, for a query that is no row.
int whyMode(const Options& options, Console& console);

}  // namespace relrule
