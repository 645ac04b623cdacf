// PostgreSQL through psql: values are text in a database whose encoding is
// SQL_ASCII, which keeps any byte; CSV files load with \copy straight into
// unlogged tables (the run rolls everything back, so nothing needs the
// write-ahead log); comparisons that must go byte by byte name the "C"
// collation; the result file's lines leave in one COPY TO STDOUT of one
// ordered query, in COPY's text form, which the run script unescapes.
#include "base/tuning.h"
#include "sql/dialect.h"
#include "sql/run_script.h"

namespace relrule {
namespace {

class PostgresDialect : public Dialect {
 public:
  std::string_view name() const override { return "postgres"; }
  std::string_view textType() const override { return "text"; }
  std::string_view integerType() const override { return "bigint"; }
  // A table holds at most 1600 columns; a select list a few more.
  std::size_t maxColumns() const override { return 1600; }
  std::size_t maxJoinedTables() const override { return 0; }

  std::string_view createTable() const override { return "CREATE UNLOGGED TABLE"; }

  // Every text field of the files is quoted, so none reads as NULL, and
  // every cell of a relation's file past the row's count is "": the file's
  // values go in as they are.
  std::string load(const CsvTable& t) const override {
    std::string columns;
    for (const std::string& c : t.integers)
      columns += (columns.empty() ? "" : ", ") + c + " bigint";
    for (const std::string& c : t.texts) columns += ", " + c + " text";
    return std::string(createTable()) + " " + t.table + "(" + columns + ");\n" + "\\copy " +
           t.table + " FROM '" + t.file + "' WITH (FORMAT csv, HEADER true)\n";
  }

  // The planner knows nothing of tables filled inside the run's own
  // transaction, which autovacuum never sees: without statistics it joins
  // the loaded tables by nested loops (a run of many rules took ten times
  // as long).
  std::string loaded(const std::vector<std::string>& tables) const override {
    if (!trickOn(Trick::kSqlStatistics)) return "";
    std::string sql = "ANALYZE ";
    for (std::size_t k = 0; k < tables.size(); ++k) sql += (k ? ", " : "") + tables[k];
    return sql + ";\n";
  }

  std::string prelude() const override {
    // The digits behind the white space, the sign and leading zeros; more
    // than ten, or ten beyond the range, saturate. One expression, so that
    // PostgreSQL inlines the function.
    const std::string digits = "substring(x from '^[ \\t\\n\\v\\f\\r]*[+-]?0*([0-9]*)')";
    const std::string negative = "x ~ '^[ \\t\\n\\v\\f\\r]*-'";
    // Plain digits, at most nine of them, read as they are without a
    // regular expression: most numbers are such.
    return std::string(
               "CREATE FUNCTION relrule_number(x text) RETURNS bigint LANGUAGE sql IMMUTABLE AS "
               "$$\n  SELECT CASE ") +
           (trickOn(Trick::kSqlPlainDigits)
                ? "WHEN length(x) BETWEEN 1 AND 9 AND ltrim(x, '0123456789') = '' THEN CAST(x AS "
                  "bigint)\n    "
                : "") +
           "WHEN " + digits +
           " = '' THEN 0\n"
           "    WHEN length(" +
           digits + ") > 10 OR (length(" + digits + ") = 10 AND " + digits +
           " COLLATE \"C\" > '2147483647')\n"
           "      THEN (CASE WHEN " +
           negative +
           " THEN -2147483648 ELSE 2147483647 END)\n"
           "    WHEN " +
           negative + " THEN -CAST(" + digits +
           " AS bigint)\n"
           "    ELSE CAST(" +
           digits +
           " AS bigint) END\n"
           "$$;\n";
  }
  std::string number(const std::string& text) const override {
    return "relrule_number(" + text + ")";
  }
  std::string bytewise(const std::string& text) const override {
    return "(" + text + " COLLATE \"C\")";
  }
  std::string result(const std::vector<ResultTable>& tables) const override {
    return "-- The result file's lines, in order.\nCOPY (" + orderedResult(*this, tables) +
           ") TO STDOUT;\n";
  }

  std::vector<File> runFiles() const override {
    return {
        {"run.sh",
         runScript("psql (PostgreSQL)", "psql perl",
                   "# psql connects as the PG* variables say (PGHOST, PGPORT, PGUSER,\n"
                   "# PGDATABASE). Values keep their bytes in a database whose encoding is\n"
                   "# SQL_ASCII. Everything happens in a schema of its own inside one\n"
                   "# transaction that is rolled back at the end: the database is left as\n"
                   "# it was.\n"
                   "# COPY's text form writes a backslash as \\\\ and a few control bytes as\n"
                   "# \\b \\f \\n \\r \\t \\v; every other byte is itself.\n"
                   "export PGCLIENTENCODING=SQL_ASCII\n"
                   "unescape() {\n"
                   "  perl -pe 'BEGIN { binmode STDIN; binmode STDOUT;\n"
                   "      %e = (\"\\\\\" => \"\\\\\", b => \"\\b\", f => \"\\f\", n => \"\\n\", "
                   "r => \"\\r\", t => \"\\t\", v => \"\\x0b\") }\n"
                   "    s/\\\\(.)/exists $e{$1} ? $e{$1} : die \"run.sh: not a line of the result: "
                   "$_\"/ge'\n"
                   "}\n"
                   "schema=relrule_$$_$RANDOM\n"
                   "printf '%s\\n' '\\set ON_ERROR_STOP on' 'BEGIN;' \"CREATE SCHEMA $schema;\" "
                   "\"SET LOCAL search_path TO $schema;\" '\\o /dev/null' '\\i load.sql' "
                   "'\\i rules.sql' '\\o' '\\i result.sql' 'ROLLBACK;' |\n"
                   "  psql -X -q -A -t -v ON_ERROR_STOP=1 | unescape >\"$out\"\n"),
         true}};
  }
};

}  // namespace

std::unique_ptr<Dialect> makePostgresDialect() {
  return std::make_unique<PostgresDialect>();
}

}  // namespace relrule
