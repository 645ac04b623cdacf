// Checks of the relation section, as the loader read it (each header and
// row line comes from the loader's data-line hook, and its pieces are cut
// by the loader's own rule): forms of values and headers that are read
// other than they look. Names:
//
//   blank-in-header     emp(name, dept): a blank becomes part of a column name
//   blank-in-value      'JFK', 'New York': the second value starts with a blank
//   double-quoted-value "New York" keeps its double quotes; only ' quotes
//   split-quoted-value  'New York, NY' is cut at the comma into two values
//   blank-line          a line of blanks is a row, not the empty line that ends a block
//   header-like-row     q(A,B) inside a block is a row: a header needs an empty line first
//   duplicate-relation  a second block of a name that no rule ever reads
//   near-name-relation  a relation no rule reads, with the near name of one a rule reads
//
// The same checks, where they apply, run on the records of data files (CSV
// and TSV, handed on by the data reader's record hook), and one more:
//
//   extra-fields        a record with more fields than the header has columns
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "explain/diagnostic.h"
#include "store/catalogue.h"
#include "store/data_line.h"

namespace relrule {

class DataChecker {
 public:
  // inputName names the input file in messages about data files.
  explicit DataChecker(std::string inputName = {}) : inputName_(std::move(inputName)) {}

  // Checks one header or row line as it is loaded: what the line alone
  // shows. Keeps what the whole-section checks need (the headers).
  void line(const DataLine& line);

  // The same for one record of a data file; its diagnostics name the file
  // and the line and column where a field starts.
  void record(const DataRecord& record);

  // The whole-section checks, once the rules have been walked: loaded
  // holds the relations in the order the load appended them, read every
  // relation an atom of a rule read, heads the names the rules write.
  void finish(const std::vector<const Table*>& loaded, const std::unordered_set<const Table*>& read,
              const std::unordered_set<std::string>& heads);

  // Every diagnostic: those about the input file in line order, then those
  // about each data file, in load order and line order.
  std::vector<Diagnostic> take();

 private:
  struct Header {
    std::size_t number;
    std::string text;
    std::size_t relation;
    std::size_t columns;
    std::string file;  // a data file's path; empty for the input file
    Span span;         // a data file's header: its first line from its first field
  };
  void header(const DataLine& line);
  void row(const DataLine& line);
  Diagnostic& warn(const DataLine& line, std::string name, Span span, std::string message);
  Diagnostic& warnAt(std::size_t number, const std::string& text, std::string name, Span span,
                     std::string message);

  void dataRow(const DataRecord& record);
  Diagnostic& warnField(const DataRecord& record, const DataField& field, std::string name,
                        std::size_t size, std::string message);
  std::string placeOf(const Header& first, const Header& here) const;

  std::string inputName_;
  std::vector<std::string> files_;  // the data files, in load order
  std::vector<Header> headers_;
  std::vector<Diagnostic> out_;
};

}  // namespace relrule
