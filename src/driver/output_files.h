// Relations out as files: --out-dir writes one CSV or TSV file a relation
// into a directory, header record first, each file replaced whole as the
// result file is. A CSV file written here and read back as a data file gives
// the same column names and cell values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/output_buffer.h"
#include "base/workers.h"
#include "driver/data_format.h"
#include "driver/options.h"
#include "rules/rule_syntax.h"
#include "store/catalogue.h"
#include "store/table.h"

namespace relrule {

// The file name, without its ending, that a relation name becomes: each byte
// that cannot stand in a file name as it is ("/", NUL, "%", and "." at the
// start) written %XX in capitals; the empty name is "%". Distinct names
// give distinct file names, none of which leaves the directory.
std::string encodedFileName(std::string_view name);

// Writes the relation as CSV (a field quoted only when it holds ",", '"',
// CR or LF, or when an empty field would stand alone on its line) or TSV
// (tab, LF, CR and backslash written \t \n \r \\), header record first,
// every record ended by LF. A large relation's rows are rendered in chunks
// on the workers and written in order.
void writeRelationData(OutputBuffer& out, const Table& table, DataFormat format,
                       Workers& workers = Workers::serial());

// The files a run writes into its output directory.
class OutputFiles {
 public:
  // Picks the relations to write once the rules have run: those named by
  // --relations (all: every one), else every relation that bears a rule's
  // head name, in catalogue order; gives each its file name, a second one
  // of one name "NAME~2". Creates the directory when missing. Throws
  // IoError, before anything is written, for a --relations name that no
  // relation bears, a directory that cannot be made, or a file name there
  // that is a symbolic link (which would lead outside the directory).
  OutputFiles(const Options& options, const RuleList& rules, const Catalogue& catalogue);

  // Writes every file; throws IoError naming the file that failed.
  void write(Workers& workers = Workers::serial()) const;

 private:
  struct File {
    const Table* table;
    std::string path;
  };
  std::vector<File> files_;
  DataFormat format_;
};

}  // namespace relrule
