// One line of an input file's relation section as the loader read it: a
// header line that starts a relation or a row line that adds one of its
// rows, with its line number and text. The loader hands these out on request
// (see feltoltes), so that checks and derivations point at the line a
// relation or row came from without a second reading of the file. The
// reader of data files hands out its records the same way.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace relrule {

struct DataLine {
  enum class Kind { kHeader, kRow };
  Kind kind;
  std::size_t number;     // 1-based line of the input file
  std::string_view text;  // as the loader read it: no line end, cut at a NUL
  std::size_t relation;   // the relation's index in the catalogue once loaded
  std::size_t row;        // kRow: the row's index in its relation
};

// Called for each header and row line, in file order; the text is valid
// only during the call.
using DataLineHook = std::function<void(const DataLine&)>;

// One field of a record of a data file (CSV or TSV) as its reader parsed it.
struct DataField {
  std::string_view bytes;     // the field's bytes, a quoted one without its quotes
  bool quoted;                // a CSV field in double quotes
  std::size_t line;           // 1-based line of the file where the field starts
  std::size_t column;         // 1-based byte of that line (a quoted field's quote)
  std::string_view lineText;  // that line, without its line end
};

// One record of a data file: its header (the column names) or a row.
struct DataRecord {
  DataLine::Kind kind;
  std::string_view file;  // the data file's path
  char separator;         // ',' for CSV, a tab for TSV
  std::size_t relation;   // the relation's index in the catalogue once loaded
  const std::vector<DataField>& fields;
};

// Called for each record of a data file, in file order; the texts are valid
// only during the call.
using DataRecordHook = std::function<void(const DataRecord&)>;

}  // namespace relrule
