// What every mode reads before it starts: the input file (or standard input
// for "-") and the data files of --data, appended to the catalogue in that
// order.
#pragma once

#include <string>
#include <vector>

#include "base/workers.h"
#include "driver/data_format.h"
#include "driver/loader.h"
#include "driver/options.h"
#include "rules/rule_syntax.h"
#include "store/catalogue.h"

namespace relrule {

// The files the --data arguments name, in load order: "PATH" (a .csv or
// .tsv file, named after its file name without that ending, or a directory,
// whose .csv and .tsv files load in byte order of their names) or
// "NAME=PATH" (when the text before the first "=" holds no "/"). Throws
// IoError for a path that cannot be opened or read, an ending that is
// neither .csv nor .tsv (any letter case), or a NAME given to a directory.
std::vector<DataSource> dataSources(const std::vector<std::string>& arguments);

// Loads INPUT (options.paths[0]; "-" reads standard input), then every data
// file of options.data. Throws IoError or DataError; the data files are
// looked at before INPUT is read, so that a bad one stops the run early.
// With origins, records where every relation and row came from; with
// onDataLine, hands it each header and row line of INPUT (see feltoltes);
// with onDataRecord, each record of every data file (see loadDataFile).
void loadProgramInput(const Options& options, Catalogue& catalogue, RuleList& rules,
                      Workers& workers = Workers::serial(), LoadOrigins* origins = nullptr,
                      const DataLineHook& onDataLine = {}, const DataRecordHook& onDataRecord = {});

}  // namespace relrule
