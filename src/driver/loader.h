// The loader: fills the rule list and the catalogue from an input file of
// rule lines, an empty line, then relation blocks (a header line
// name(col,...) and comma-separated row lines, blocks separated by empty
// lines).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/workers.h"
#include "rules/rule_syntax.h"
#include "store/catalogue.h"
#include "store/pieces.h"
#include "store/table.h"

namespace relrule {

// Appends every rule line and every relation of the file at path, in file
// order. Throws IoError naming the path when the file cannot be opened or
// read; malformed lines are never an error. With more than one thread, the
// relations are read in blocks whose lines are parsed in chunks on the
// workers; the relations are the same for every thread count.
void feltoltes(Catalogue& catalogue, RuleList& rules, const char* path,
               Workers& workers = Workers::serial());

// Loads from an open descriptor (a file, a pipe: its size need not be known),
// with blocks of about blockBytes. Throws std::system_error when it cannot be
// read.
void loadFrom(int fd, Catalogue& catalogue, RuleList& rules, Workers& workers = Workers::serial(),
              std::size_t blockBytes = std::size_t{4} << 20);

// A header line's relation: the name before the first "(", the columns cut
// from the text behind it up to the line's first ")" (to the end of the line
// when that ")" comes before the "("), all of type "S".
Table parseHeader(std::string_view line);

// Appends the row that a row line gives: cut at every ",", a piece starting
// with "'" is a quoted value without its first and last character (type
// "S"), any other piece is taken whole (type "I").
void appendRow(Table& table, std::string_view line);

}  // namespace relrule
