// Dialect: what differs between the SQL engines that relrule's programs are
// translated for: the text type, how a CSV file is loaded, a few function
// names, how the result file's lines leave the engine, and the script that
// runs it all. Everything else of the translation is shared; one file per
// dialect.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace relrule {

// A table that load.sql fills from a CSV file with a header row: integer
// columns first, then text columns.
struct CsvTable {
  std::string table;
  std::string file;
  std::vector<std::string> integers;
  std::vector<std::string> texts;
  // The bytes of the file's longest line.
  std::size_t longestLine = 0;
};

// A relation of the result file: its table rel_<id>, the cell columns the
// table has, and its name (for comments).
struct ResultTable {
  std::size_t id;
  std::size_t width;
  std::string name;
};

class Dialect {
 public:
  virtual ~Dialect() = default;

  virtual std::string_view name() const = 0;
  // The engine's type for values.
  virtual std::string_view textType() const = 0;
  // The integer type for sequence numbers and counts.
  virtual std::string_view integerType() const = 0;
  // The type of a table's seq column: where the engine keeps a table's rows
  // in the order of such a key, that key, so that reading in seq order costs
  // no sort.
  virtual std::string sequenceType() const { return std::string(integerType()); }
  // Whether a NULL seq appended to a table becomes one more than its last,
  // row after row in the order of the insert's ORDER BY (a rowid).
  virtual bool numbersAppendedRows() const { return false; }
  // The statement words that create a table of the run.
  virtual std::string_view createTable() const { return "CREATE TABLE"; }
  // Whether the CSV files spell each byte from 0x80 up in UTF-8 (see
  // CsvWriter), for an engine whose text must be UTF-8.
  virtual bool latin1AsUtf8() const { return false; }
  // The most columns a table or a select list may have, and the most tables
  // one select may join (0: no limit).
  virtual std::size_t maxColumns() const = 0;
  virtual std::size_t maxJoinedTables() const = 0;

  // The statements of load.sql that create and fill one table.
  virtual std::string load(const CsvTable& table) const = 0;
  // Statements at the top of load.sql (functions that rules.sql uses).
  virtual std::string prelude() const { return ""; }
  // Statements at the end of load.sql, once the tables are filled.
  virtual std::string loaded(const std::vector<std::string>& tables) const {
    (void)tables;
    return "";
  }
  // The number a text starts with, as relrule's < and > read it: leading
  // white space (as C's isspace), a sign, decimal digits, held to the 32-bit
  // range; 0 when there are no digits.
  virtual std::string number(const std::string& text) const = 0;
  // A text expression compared byte by byte with < and >, whatever the
  // database's collation.
  virtual std::string bytewise(const std::string& text) const { return text; }
  // result.sql: what gives the result file's lines, in the form the run
  // script turns back into bytes. The file holds the rule lines, an empty
  // line, then for each table in order its relation's header line, its rows
  // in seq order and an empty line.
  virtual std::string result(const std::vector<ResultTable>& tables) const = 0;

  // run.sh, and any other file the run needs besides the SQL and CSV files.
  struct File {
    std::string name;
    std::string content;
    bool executable;
  };
  virtual std::vector<File> runFiles() const = 0;
};

// The text of one row of table columns n, c1..c<width> as the result file
// shows it: each cell bare when it starts with a digit, else between quotes,
// cells joined by commas.
std::string renderRow(const Dialect& dialect, std::size_t width);

// One query whose rows, in its order, are the result file's lines, in its
// one column named line.
std::string orderedResult(const Dialect& dialect, const std::vector<ResultTable>& tables);

// The dialect of that name (sqlite, duckdb, postgres), or null.
std::unique_ptr<Dialect> makeDialect(std::string_view name);

std::unique_ptr<Dialect> makeSqliteDialect();
std::unique_ptr<Dialect> makeDuckdbDialect();
std::unique_ptr<Dialect> makePostgresDialect();

}  // namespace relrule
