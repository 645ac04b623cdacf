/*
 * Builds the select list that the dialects' load statements share, and maps an engine's name to
 * the factory of its dialect.
 */
#include "sql/dialect.h"

namespace relrule {

std::string csvColumns(const CsvTable& t, std::string_view integerType) {
  const std::string integer(integerType);
  std::string select;
  for (const std::string& c : t.integers)
    select +=
        (select.empty() ? "" : ", ") + std::string("CAST(") + c + " AS " + integer + ") AS " + c;
  for (std::size_t k = 0; k < t.texts.size(); ++k) {
    const std::string& c = t.texts[k];
    // For k = 0 the test is n >= 1, so a row with n = 0 gets '' there. The leading comma relies on
    // an integer column before the texts.
    select += ", " +
              (t.cells ? "CASE WHEN CAST(n AS " + integer + ") >= " + std::to_string(k + 1) +
                             " THEN coalesce(" + c + ", '') ELSE '' END"
                       : "coalesce(" + c + ", '')") +
              " AS " + c;
  }
  return select;
}

std::unique_ptr<Dialect> makeDialect(std::string_view name) {
  if (name == "sqlite") return makeSqliteDialect();
  if (name == "duckdb") return makeDuckdbDialect();
  if (name == "postgres") return makePostgresDialect();
  return nullptr;
}

}  // namespace relrule
