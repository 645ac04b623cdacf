// PostgreSQL through psql: values are text in a database whose encoding is
// SQL_ASCII, which keeps any byte; CSV files load with \copy; comparisons
// that must go byte by byte name the "C" collation; result lines leave as
// hexadecimal.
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

  std::string load(const CsvTable& t) const override {
    const std::string stage = t.table + "_csv";
    std::string columns;
    for (const std::string& c : t.integers) columns += (columns.empty() ? "" : ", ") + c + " text";
    for (const std::string& c : t.texts) columns += ", " + c + " text";
    std::string sql = "CREATE TEMP TABLE " + stage + "(" + columns + ");\n";
    sql += "\\copy " + stage + " FROM '" + t.file + "' WITH (FORMAT csv, HEADER true)\n";
    sql += "CREATE TABLE " + t.table + " AS SELECT " + csvColumns(t, "bigint") + " FROM " + stage +
           ";\n";
    sql += "DROP TABLE " + stage + ";\n";
    return sql;
  }

  std::string prelude() const override {
    // The digits behind the white space, the sign and leading zeros; more
    // than ten, or ten beyond the range, saturate. One expression, so that
    // PostgreSQL inlines the function.
    const std::string digits = "substring(x from '^[ \\t\\n\\v\\f\\r]*[+-]?0*([0-9]*)')";
    const std::string negative = "x ~ '^[ \\t\\n\\v\\f\\r]*-'";
    return "CREATE FUNCTION relrule_number(x text) RETURNS bigint LANGUAGE sql IMMUTABLE AS $$\n"
           "  SELECT CASE WHEN " +
           digits +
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
  std::string outputLine(const std::string& text) const override {
    return "encode(textsend(" + text + "), 'hex')";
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
                   "export PGCLIENTENCODING=SQL_ASCII\n"
                   "schema=relrule_$$_$RANDOM\n"
                   "printf '%s\\n' '\\set ON_ERROR_STOP on' 'BEGIN;' \"CREATE SCHEMA $schema;\" "
                   "\"SET LOCAL search_path TO $schema;\" '\\o /dev/null' '\\i load.sql' "
                   "'\\i rules.sql' '\\o' '\\i result.sql' 'ROLLBACK;' |\n"
                   "  psql -X -q -A -t -v ON_ERROR_STOP=1 | unhex >\"$out\"\n"),
         true}};
  }
};

}  // namespace

std::unique_ptr<Dialect> makePostgresDialect() {
  return std::make_unique<PostgresDialect>();
}

}  // namespace relrule
