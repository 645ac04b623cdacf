// SQLite through its command-line shell: values are TEXT, which SQLite keeps
// as the bytes they are; CSV files load with .import straight into their
// tables, whose seq is the rowid, so that rows come out in seq order without
// a sort; result lines leave as hexadecimal.
#include "base/tuning.h"
#include "sql/dialect.h"
#include "sql/rule_sql.h"
#include "sql/run_script.h"

namespace relrule {
namespace {

class SqliteDialect : public Dialect {
 public:
  std::string_view name() const override { return "sqlite"; }
  std::string_view textType() const override { return "TEXT"; }
  std::string_view integerType() const override { return "INTEGER"; }
  std::string sequenceType() const override { return "INTEGER PRIMARY KEY"; }
  bool numbersAppendedRows() const override { return trickOn(Trick::kSqliteRowidNumbers); }
  // SQLite's default limits: 2000 columns, 64 tables in a join.
  std::size_t maxColumns() const override { return 2000; }
  std::size_t maxJoinedTables() const override { return 64; }

  // The first integer column (seq, or the key of a data table) is the rowid.
  // .import reads "" as the empty text, never NULL, and every cell of a
  // relation's file past the row's count is "", so the file's values go in
  // as they are: the integer columns' affinity makes their digits numbers.
  std::string load(const CsvTable& t) const override {
    std::string columns;
    for (const std::string& c : t.integers)
      columns += columns.empty() ? c + " INTEGER PRIMARY KEY" : ", " + c + " INTEGER";
    for (const std::string& c : t.texts) columns += ", " + c + " TEXT";
    return "CREATE TABLE " + t.table + "(" + columns + ");\n" + ".import --csv --skip 1 " + t.file +
           " " + t.table + "\n";
  }

  // SQLite's cast reads the longest integer the text starts with, after
  // white space, and holds it to 64 bits; the 32-bit range is one step more.
  std::string number(const std::string& text) const override {
    return "max(-2147483648, min(2147483647, CAST(" + text + " AS INTEGER)))";
  }

  // A statement per relation: each reads its table in rowid order.
  std::string result(const std::vector<ResultTable>& tables) const override {
    std::string sql = "-- The result file's lines, in order.\n";
    sql += "SELECT hex(line) FROM relrule_rules ORDER BY k;\n";
    sql += "SELECT '';\n";
    for (const ResultTable& t : tables) {
      const std::string id = std::to_string(t.id);
      sql += "-- relation " + id + ": " + commentText(t.name) + "\n";
      sql += "SELECT hex(header) FROM relrule_relations WHERE id = " + id + ";\n";
      sql += "SELECT hex(" + renderRow(*this, t.width) + ") FROM rel_" + id + " ORDER BY seq;\n";
      sql += "SELECT '';\n";
    }
    return sql;
  }

  std::vector<File> runFiles() const override {
    return {
        {"run.sh",
         runScript("sqlite3", "sqlite3 perl",
                   "# The database is thrown away at the end, so it has no journal and no\n"
                   "# syncs. It lives in memory when the CSV files take at most a tenth of\n"
                   "# the memory available, else in a temporary file that is removed at the\n"
                   "# end; RELRULE_SQLITE_MEMORY=1 or 0 decides instead.\n"
                   "memory=${RELRULE_SQLITE_MEMORY:-}\n"
                   "if [ -z \"$memory\" ]; then\n"
                   "  memory=0\n"
                   "  csv=$(wc -c -- *.csv | tail -n 1 | awk '{ print $1 }')\n"
                   "  available=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || "
                   "true)\n"
                   "  if [ -n \"$available\" ] && [ \"$((csv / 1024 * 10))\" -le \"$available\" ]; "
                   "then memory=1; fi\n"
                   "fi\n"
                   "if [ \"$memory\" = 1 ]; then\n"
                   "  db=:memory:\n"
                   "  settings=('PRAGMA temp_store = MEMORY;')\n"
                   "else\n"
                   "  db=$(mktemp \"${TMPDIR:-/tmp}/relrule-XXXXXX.db\")\n"
                   "  trap 'rm -f \"$out\" \"$db\"' EXIT\n"
                   "  settings=('PRAGMA cache_size = -262144;')\n"
                   "fi\n"
                   "printf '%s\\n' '.bail on' '.output /dev/null' 'PRAGMA journal_mode = OFF;' "
                   "'PRAGMA synchronous = OFF;' \"${settings[@]}\" '.read load.sql' "
                   "'.read rules.sql' '.output stdout' '.headers off' '.mode list' "
                   "'.read result.sql' |\n"
                   "  sqlite3 -batch -init /dev/null \"$db\" | unhex >\"$out\"\n"),
         true}};
  }
};

}  // namespace

std::unique_ptr<Dialect> makeSqliteDialect() {
  return std::make_unique<SqliteDialect>();
}

}  // namespace relrule
