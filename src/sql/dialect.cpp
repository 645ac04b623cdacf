/*
 * Builds the query that prints the result file. orderedResult unions rule lines, headers, rows and
 * empty lines, tags each with a part and a place, and sorts by the two; renderRow supplies the
 * expression that turns one table row into its line.
 */
#include "sql/dialect.h"

#include "sql/rule_sql.h"

namespace relrule {

std::string renderRow(const Dialect& dialect, std::size_t width) {
  if (width == 0) return "''";
  std::vector<std::string> cells;
  for (std::size_t k = 1; k <= width; ++k) {
    const std::string c = numbered("c", k);
    // ':' is the byte behind '9', so the range tests the first byte alone: 12ab passes, while an
    // empty cell sorts before '0' and gets quotes.
    const std::string bare = dialect.bytewise(c) + " >= '0' AND " + dialect.bytewise(c) + " < ':'";
    cells.push_back("(CASE WHEN n >= " + std::to_string(k) + " THEN " + (k > 1 ? "',' || " : "") +
                    "(CASE WHEN " + bare + " THEN " + c + " ELSE '''' || " + c +
                    " || '''' END) ELSE '' END)");
  }
  return balanced(cells, " || ");
}

std::string orderedResult(const Dialect& dialect, const std::vector<ResultTable>& tables) {
  // Each line has a part (0 for the rules, then each table's place from 1)
  // and a place in it: a header first, rows by seq, the empty line last.
  const std::string last = "9223372036854775807";
  // For tables with ids 7 and 3, places becomes (7, 1), (3, 2) and parts (1), (2): the order of
  // the vector decides, not the ids.
  std::string places, parts;
  for (std::size_t k = 0; k < tables.size(); ++k) {
    places += (k ? ", (" : "(") + std::to_string(tables[k].id) + ", " + std::to_string(k + 1) + ")";
    parts += (k ? ", (" : "(") + std::to_string(k + 1) + ")";
  }
  std::string sql = "SELECT line FROM (\n  SELECT 0 AS part, k AS place, line FROM relrule_rules\n";
  sql += "  UNION ALL SELECT 0, " + last + ", ''\n";
  // Without tables both lists are empty, and VALUES with no row is not valid SQL.
  if (!tables.empty()) {
    sql += "  UNION ALL SELECT p.part, 0, r.header FROM relrule_relations AS r\n";
    sql += "    JOIN (VALUES " + places + ") AS p(id, part) ON p.id = r.id\n";
    sql += "  UNION ALL SELECT part, " + last + ", '' FROM (VALUES " + parts + ") AS p(part)\n";
  }
  for (std::size_t k = 0; k < tables.size(); ++k) {
    const ResultTable& t = tables[k];
    sql += "-- relation " + std::to_string(t.id) + ": " + commentText(t.name) + "\n";
    sql += "  UNION ALL SELECT " + std::to_string(k + 1) + ", seq, " + renderRow(dialect, t.width) +
           " FROM " + numbered("rel_", t.id) + "\n";
  }
  return sql + ") AS lines\nORDER BY part, place";
}

std::unique_ptr<Dialect> makeDialect(std::string_view name) {
  if (name == "sqlite") return makeSqliteDialect();
  if (name == "duckdb") return makeDuckdbDialect();
  if (name == "postgres") return makePostgresDialect();
  return nullptr;
}

}  // namespace relrule
