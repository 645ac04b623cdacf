// The loader: fills the rule list and the catalogue from an input file of
// rule lines, an empty line, then relation blocks (a header line
// name(col,...) and comma-separated row lines, blocks separated by empty
// lines). On request it also records where each relation and each of its
// rows came from, for reports that point back at the file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/workers.h"
#include "rules/rule_syntax.h"
#include "store/catalogue.h"
#include "store/data_line.h"
#include "store/pieces.h"
#include "store/table.h"

namespace relrule {

// Where one loaded relation and each of its rows were read: the file as it
// was named, the 1-based line of its header, and the 1-based line where each
// row starts (for a CSV record that spans lines, the line of its first
// byte), in row order.
struct RowOrigins {
  std::string file;
  std::size_t headerLine = 0;
  std::vector<std::size_t> rowLines;
};

// One RowOrigins for each relation a load appends, in the order it appends
// them: entry i belongs to the i-th relation the load added to the
// catalogue. A load records them only when handed a LoadOrigins, so a plain
// run pays nothing; a load that records them reads on one thread.
using LoadOrigins = std::vector<RowOrigins>;

// Appends every rule line and every relation of the file at path, in file
// order. Throws IoError naming the path when the file cannot be opened or
// read; malformed lines are never an error. With more than one thread, the
// relations are read in blocks whose lines are parsed in chunks on the
// workers; the relations are the same for every thread count. With origins,
// appends to it where each relation and row came from, naming the file path.
// With onDataLine, calls it for each header and row line with its text (see
// DataLine); such a load, too, reads on one thread, and a load without it
// pays nothing.
void feltoltes(Catalogue& catalogue, RuleList& rules, const char* path,
               Workers& workers = Workers::serial(), LoadOrigins* origins = nullptr,
               const DataLineHook& onDataLine = {});

// Loads from an open descriptor (a file, a pipe: its size need not be known),
// with blocks of about blockBytes (0: sizeOf(Size::kLoadBlockBytes), 4 MiB).
// Throws std::system_error when it cannot be read. With origins, appends to
// it the origins of the relations read, naming the file originName.
void loadFrom(int fd, Catalogue& catalogue, RuleList& rules, Workers& workers = Workers::serial(),
              std::size_t blockBytes = 0, LoadOrigins* origins = nullptr,
              std::string_view originName = {}, const DataLineHook& onDataLine = {});

// Reads up to want bytes of the regular file fd from offset at into to, in
// pieces of at least read-piece-bytes that the workers read side by side,
// so that copying them in (and the first touch of the buffer's pages) is
// not left to one thread. Stops at the first piece the file did not fill,
// should it have shrunk; gives the bytes read and leaves the descriptor's
// offset after them. Reads nothing (gives 0) when the bytes are too few to
// share or the parallel-read trick is off. Throws std::system_error when a
// read fails.
std::size_t readSideBySide(int fd, char* to, std::size_t want, off_t at, Workers& workers);

// A header line's relation: the name before the first "(", the columns cut
// from the text behind it up to the line's first ")" (to the end of the line
// when that ")" comes before the "("), all of type "S".
Table parseHeader(std::string_view line);

// Appends the row that a row line gives: cut at every ",", a piece starting
// with "'" is a quoted value without its first and last character (type
// "S"), any other piece is taken whole (type "I").
void appendRow(Table& table, std::string_view line);

}  // namespace relrule
