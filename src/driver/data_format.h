// Data files: relations kept as CSV or TSV files beside the input file. This
// names the two formats, a data file to load, and the error a malformed one
// gives, located as FILE:LINE:COL.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace relrule {

// CSV: "," between fields, a field in double quotes may hold anything, with
// "" for a quote. TSV: tabs between fields, no quoting, \t \n \r \\ escapes.
enum class DataFormat { kCsv, kTsv };

// One file to load as a relation.
struct DataSource {
  std::string name;  // the relation's name
  std::string path;
  DataFormat format = DataFormat::kCsv;
};

// A data file that is not well formed; what() is the whole message,
// "p.csv:12:5: error: quoted field opened here is never closed".
class DataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The format a file name's ending names (".csv" or ".tsv", any letter case);
// gives false for any other name.
bool formatOfName(std::string_view fileName, DataFormat& format);

}  // namespace relrule
