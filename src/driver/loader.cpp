#include "driver/loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <optional>
#include <system_error>

#include "driver/io_error.h"
#include "driver/line_reader.h"

namespace relrule {

Table parseHeader(std::string_view line) {
  std::size_t open = line.find('(');
  Table table{std::string(line.substr(0, open))};
  // The list ends at the line's first ")", unless that one stands before the
  // list begins; then it runs to the end of the line.
  std::size_t begin = open == std::string_view::npos ? 0 : open + 1;
  std::size_t close = line.find(')');
  std::string_view columns =
      line.substr(begin, close == std::string_view::npos || close < begin ? std::string_view::npos
                                                                          : close - begin);
  cutAtCommas(columns, [&](std::string_view name) { table.addColumn(std::string(name), "S"); });
  return table;
}

void appendRow(Table& table, std::string_view line) {
  cutAtCommas(line, [&](std::string_view piece) {
    if (!piece.empty() && piece[0] == '\'') {
      // Without the first and the last character, whatever that is.
      std::string_view inner = piece.size() >= 2 ? piece.substr(1, piece.size() - 2) : "";
      table.appendCell(kQuoted, inner);
    } else {
      table.appendCell(kUnquoted, piece);
    }
  });
  table.endRow();
}

void loadFrom(int fd, Catalogue& catalogue, RuleList& rules) {
  // A relation's rows are stored in arrays that would otherwise double again
  // and again while a large block is read. The bytes left in the file bound
  // what a block can hold; room reserved from them that stays untouched costs
  // no memory, and what a small block leaves unused is given back.
  struct stat st;
  std::size_t fileSize = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
  LineReader in(fd);
  std::string_view line = in.next();
  while (!in.atEnd() && !line.empty()) {
    rules.emplace_back(line);
    line = in.next();
  }
  // A block runs from its header line to the next empty line. A pass that
  // starts on an empty line reads no header and makes no relation, so runs
  // of empty lines are skipped.
  while (!in.atEnd()) {
    std::optional<Table> table;
    while (!line.empty()) {
      if (table) {
        appendRow(*table, line);
      } else {
        table = parseHeader(line);
        table->lockTable();
        std::size_t left = fileSize > in.consumed() ? fileSize - in.consumed() : 0;
        // A row takes two bytes at least; a typical cell five or more.
        try {
          table->reserveRows(left / 8, left / 5);
        } catch (const std::bad_alloc&) {
          // Address space is limited here: grow as the rows come instead.
        }
      }
      line = in.next();
    }
    line = in.next();
    if (table) {
      table->releaseUnusedRoom();
      catalogue.append(std::move(*table));
    }
  }
}

void feltoltes(Catalogue& catalogue, RuleList& rules, const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ioError("cannot open input file", path, errno);
  try {
    loadFrom(fd, catalogue, rules);
  } catch (const std::system_error& e) {
    ::close(fd);
    throw ioError("cannot read input file", path, e.code().value());
  }
  ::close(fd);
}

}  // namespace relrule
