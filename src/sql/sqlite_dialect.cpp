// SQLite through its command-line shell: values are TEXT, which SQLite keeps
// as the bytes they are; CSV files load with .import; result lines leave as
// hexadecimal.
#include "sql/dialect.h"
#include "sql/run_script.h"

namespace relrule {
namespace {

class SqliteDialect : public Dialect {
 public:
  std::string_view name() const override { return "sqlite"; }
  std::string_view textType() const override { return "TEXT"; }
  std::string_view integerType() const override { return "INTEGER"; }
  // SQLite's default limits: 2000 columns, 64 tables in a join.
  std::size_t maxColumns() const override { return 2000; }
  std::size_t maxJoinedTables() const override { return 64; }

  std::string load(const CsvTable& t) const override {
    const std::string stage = t.table + "_csv";
    std::string staged, columns;
    for (const std::string& c : t.integers) {
      staged += (staged.empty() ? "" : ", ") + c;
      columns += (columns.empty() ? "" : ", ") + c + " INTEGER";
    }
    for (const std::string& c : t.texts) {
      staged += ", " + c;
      columns += ", " + c + " TEXT";
    }
    std::string sql = "CREATE TABLE " + stage + "(" + staged + ");\n";
    sql += ".import --csv --skip 1 " + t.file + " " + stage + "\n";
    sql += "CREATE TABLE " + t.table + "(" + columns + ");\n";
    sql +=
        "INSERT INTO " + t.table + " SELECT " + csvColumns(t, "INTEGER") + " FROM " + stage + ";\n";
    sql += "DROP TABLE " + stage + ";\n";
    return sql;
  }

  // SQLite's cast reads the longest integer the text starts with, after
  // white space, and holds it to 64 bits; the 32-bit range is one step more.
  std::string number(const std::string& text) const override {
    return "max(-2147483648, min(2147483647, CAST(" + text + " AS INTEGER)))";
  }
  std::string outputLine(const std::string& text) const override { return "hex(" + text + ")"; }

  std::vector<File> runFiles() const override {
    return {{"run.sh",
             runScript("sqlite3", "sqlite3 perl",
                       "# The database is a temporary file, removed at the end.\n"
                       "db=$(mktemp \"${TMPDIR:-/tmp}/relrule-XXXXXX.db\")\n"
                       "trap 'rm -f \"$out\" \"$db\"' EXIT\n"
                       "printf '%s\\n' '.bail on' '.read load.sql' '.read rules.sql' "
                       "'.headers off' '.mode list' '.read result.sql' |\n"
                       "  sqlite3 -batch -init /dev/null \"$db\" | unhex >\"$out\"\n"),
             true}};
  }
};

}  // namespace

std::unique_ptr<Dialect> makeSqliteDialect() {
  return std::make_unique<SqliteDialect>();
}

}  // namespace relrule
