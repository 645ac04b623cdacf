#include "sql/dialect.h"

namespace relrule {

std::unique_ptr<Dialect> makeDialect(std::string_view name) {
  if (name == "sqlite") return makeSqliteDialect();
  if (name == "duckdb") return makeDuckdbDialect();
  if (name == "postgres") return makePostgresDialect();
  return nullptr;
}

}  // namespace relrule
