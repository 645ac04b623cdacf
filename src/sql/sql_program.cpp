/*
 * Writes a rule program as a directory of CSV files, SQL scripts and the dialect's run files.
 * writeSqlProgram gives each input relation a table, then translates the rules, which can add both
 * tables and constants; only then are the header and constant lists complete enough to write. The
 * table and join limits are checked before the output directory is made, so a refusal there leaves
 * no files. load.sql grows in memory while the CSV files are written, and the scripts follow at
 * the end.
 */
#include "sql/sql_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/io_error.h"
#include "base/output_buffer.h"
#include "sql/csv_writer.h"
#include "sql/rule_sql.h"
#include "sql/sql_refusal.h"

namespace relrule {
namespace {

constexpr std::string_view kCannotWrite = "cannot write SQL output file";

// One file of the output directory, written through a large buffer.
class OutFile {
 public:
  OutFile(const std::string& dir, const std::string& name, bool executable = false)
      : path_(dir + "/" + name) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, executable ? 0777 : 0666);
    if (fd_ < 0) throw ioError(kCannotWrite, path_, errno);
    // The mode given to open counts only when the file is created, so an existing file gets its
    // execute bits here.
    if (executable && ::fchmod(fd_, executableMode()) != 0) {
      // close may change errno, so it is saved first. The descriptor is closed by hand because the
      // destructor does not run for an object whose constructor throws.
      int err = errno;
      ::close(fd_);
      throw ioError(kCannotWrite, path_, err);
    }
    out_.emplace(fd_);
  }
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  // Covers the paths on which an exception skips close() or leaves it early. It reports no error,
  // so a writer must call close() to learn that the bytes were written.
  ~OutFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  OutputBuffer& out() { return *out_; }
  void close() {
    if (!out_->flush()) throw ioError(kCannotWrite, path_, out_->error());
    int fd = fd_;
    // Cleared before the call, so that a failing close is not repeated by the destructor on a
    // number that may by then belong to another file.
    fd_ = -1;
    if (::close(fd) != 0) throw ioError(kCannotWrite, path_, errno);
  }

 private:
  static mode_t executableMode() {
    // The mask can be read only by setting it, so it is set to 0 and put back at once. A mask of
    // 022 gives 0755.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0777 & ~mask;
  }

  std::string path_;
  int fd_ = -1;
  std::optional<OutputBuffer> out_;
};

void writeText(const std::string& dir, const std::string& name, std::string_view text,
               bool executable = false) {
  OutFile file(dir, name, executable);
  file.out().append(text);
  file.close();
}

// A relation edge with columns a and b gives edge(a,b).
std::string headerLine(const Table& table) {
  std::string line = table.getName() + "(";
  const Schema& schema = table.getSchema();
  for (std::size_t k = 0; k < schema.size(); ++k) line += (k ? "," : "") + schema[k].first;
  return line + ")";
}

// Rows may be longer than the schema: two columns and a longest row of four cells give 4. A
// relation without rows has its schema's width.
std::size_t widthOf(const Table& table) {
  std::size_t width = table.getSchema().size();
  for (std::size_t r = 0; r < table.rowCount(); ++r) width = std::max(width, table.row(r).size());
  return width;
}

std::vector<std::string> cellColumns(std::size_t width) {
  std::vector<std::string> columns;
  for (std::size_t k = 1; k <= width; ++k) columns.push_back(numbered("c", k));
  return columns;
}

// Writes a relation's CSV file; gives the bytes of its longest line.
std::size_t writeRelationCsv(const std::string& dir, const std::string& name, const Table& table,
                             std::size_t width, bool latin1AsUtf8) {
  OutFile file(dir, name);
  CsvWriter csv(file.out(), latin1AsUtf8);
  csv.text("seq");
  csv.text("n");
  for (const std::string& c : cellColumns(width)) csv.text(c);
  csv.endRecord();
  for (std::size_t r = 0; r < table.rowCount(); ++r) {
    RowView row = table.row(r);
    csv.number(r + 1);
    csv.number(row.size());
    // Short rows are padded to the table's width: two cells at width 4 are written as n = 2, the
    // two cells and two empty texts. The count in n is what tells a missing cell from an empty
    // one.
    for (std::size_t k = 0; k < width; ++k) csv.text(k < row.size() ? row[k].getValue() : "");
    csv.endRecord();
  }
  file.close();
  return csv.longestRecord();
}

// A CSV file of (number, text) rows, numbered from first; gives the bytes of
// its longest line.
std::size_t writeDataCsv(const std::string& dir, const std::string& name, const char* key,
                         const char* value, const std::vector<std::string>& texts,
                         std::size_t first, bool latin1AsUtf8) {
  OutFile file(dir, name);
  CsvWriter csv(file.out(), latin1AsUtf8);
  csv.text(key);
  csv.text(value);
  csv.endRecord();
  for (std::size_t k = 0; k < texts.size(); ++k) {
    csv.number(first + k);
    csv.text(texts[k]);
    csv.endRecord();
  }
  file.close();
  return csv.longestRecord();
}

void makeDirectory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return;
  int err = errno;
  struct stat st;
  // An existing directory is accepted, also through a symbolic link, since stat follows it.
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  // When the name is taken by something else, "not a directory" tells the user more than "file
  // exists".
  throw ioError("cannot create SQL output directory", dir, err == EEXIST ? ENOTDIR : err);
}

}  // namespace

void writeSqlProgram(Catalogue& catalogue, const RuleList& rules, const Dialect& dialect,
                     const std::string& outdir) {
  // Tables for the input's relations, in file order.
  std::unordered_map<const Table*, TableOf> tableOf;
  // A table's id is its position in this list. The map is keyed by address, which stays valid when
  // a rule reorders the catalogue, because moving a table relinks its list node instead of copying
  // it.
  std::vector<const Table*> tables;
  auto addTable = [&](const Table& table) {
    const std::size_t width = widthOf(table);
    // The columns seq and n take two places, so a limit of 2000 leaves 1998 cells.
    if (width + 2 > dialect.maxColumns())
      throw SqlRefusal("relation '" + table.getName() + "' has rows of " + std::to_string(width) +
                       " cells; a " + std::string(dialect.name()) + " table holds at most " +
                       std::to_string(dialect.maxColumns() - 2));
    tableOf.emplace(&table, TableOf{tables.size(), width});
    tables.push_back(&table);
  };
  for (const Table& table : catalogue) addTable(table);
  // Ids below this number belong to the input and get a CSV file; later ones are heads that rules
  // created.
  const std::size_t loaded = tables.size();

  // The rules, read as a run reads them; heads they create get tables too.
  Constants constants;
  std::string rulesSql =
      "-- The rules, in order: each appends its derived rows to its head's table.\n";
  forEachRule(catalogue, rules, [&](const RulePlan& plan, Catalogue& current) {
    const Table* head = current.find(plan.head);
    // A new head must be registered before the call below, which looks up its table with at() and
    // would throw.
    if (tableOf.find(head) == tableOf.end()) addTable(*head);
    rulesSql += '\n';
    rulesSql += ruleStatement(plan, dialect, tableOf, *head, constants);
  });

  makeDirectory(outdir);
  std::string load =
      "-- Creates the tables and fills them from the CSV files.\n" + dialect.prelude();
  std::vector<std::string> filled;
  auto loadTable = [&](const CsvTable& t) {
    load += dialect.load(t);
    filled.push_back(t.table);
  };
  const bool utf8 = dialect.latin1AsUtf8();
  std::vector<std::string> headers;
  headers.reserve(tables.size());
  // Collected after the rules, so that created heads are included; a header's position is its
  // table's id, which is why the numbering below starts at 0.
  for (const Table* table : tables) headers.push_back(headerLine(*table));
  // A table of numbered texts: its CSV file is written first, so that the
  // load knows the file's longest line.
  auto loadData = [&](const std::string& table, const char* key, const char* value,
                      const std::vector<std::string>& texts, std::size_t first) {
    const std::string file = table + ".csv";
    loadTable(
        {table, file, {key}, {value}, writeDataCsv(outdir, file, key, value, texts, first, utf8)});
  };
  loadData("relrule_rules", "k", "line", rules, 1);
  loadData("relrule_relations", "id", "header", headers, 0);
  // The first number must be 0 here, since the ids already written into the rules are positions in
  // this list.
  loadData("relrule_constants", "id", "value", constants.values(), 0);
  for (std::size_t id = 0; id < tables.size(); ++id) {
    const std::string table = numbered("rel_", id);
    const std::size_t width = tableOf.at(tables[id]).width;
    load += "-- relation " + std::to_string(id) + ": " + commentText(tables[id]->getName()) + "\n";
    if (id < loaded) {
      loadTable({table,
                 table + ".csv",
                 {"seq", "n"},
                 cellColumns(width),
                 writeRelationCsv(outdir, table + ".csv", *tables[id], width, utf8)});
    } else {
      // A created head starts empty and gets its rows from rules.sql, so it has no CSV file and
      // does not appear in filled.
      load += std::string(dialect.createTable()) + " " + table + " (seq " + dialect.sequenceType() +
              ", n " + std::string(dialect.integerType());
      for (const std::string& c : cellColumns(width))
        load += ", " + c + " " + std::string(dialect.textType());
      load += ");\n";
    }
  }
  load += dialect.loaded(filled);

  // The result file: the rule lines, an empty line, then each relation in
  // the catalogue's final order.
  std::vector<ResultTable> result;
  for (const Table& table : catalogue) {
    const TableOf& t = tableOf.at(&table);
    // The id remains the one given at registration, whatever place the rules have moved the
    // relation to.
    result.push_back({t.id, t.width, table.getName()});
  }

  writeText(outdir, "load.sql", load);
  writeText(outdir, "rules.sql", rulesSql);
  writeText(outdir, "result.sql", dialect.result(result));
  for (const Dialect::File& f : dialect.runFiles())
    writeText(outdir, f.name, f.content, f.executable);
}

}  // namespace relrule
