// The SQL translation run on PostgreSQL: crafted and random programs give
// relrule's result files byte for byte. Runs inside with_postgres.sh, which
// starts a throwaway server and sets the PG* variables; RELRULE_SQL_PROGRAMS
// and RELRULE_SQL_SEED choose the random programs (default: 500 from seed 1).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/tuning.h"
#include "sql/sql_harness.h"

namespace relrule::sqltest {
namespace {

#define REQUIRE_SERVER()                                                                \
  if (std::getenv("PGHOST") == nullptr || !onPath("psql"))                              \
  GTEST_SKIP() << "no PostgreSQL server (run through tests/sql/with_postgres.sh): the " \
                  "PostgreSQL results were NOT compared"

TEST(PostgresTest, CraftedProgramsGiveRelrulesResult) {
  REQUIRE_SERVER();
  const std::vector<Program> all = craftedPrograms();
  const Batch batch = translate(all, "postgres");
  expectSameResults(all, batch, runPostgres(batch));
}

TEST(PostgresTest, RandomProgramsGiveRelrulesResult) {
  REQUIRE_SERVER();
  const std::vector<Program> all =
      randomPrograms(envNumber("RELRULE_SQL_SEED", 1), envNumber("RELRULE_SQL_PROGRAMS", 2000) / 4);
  const Batch batch = translate(all, "postgres");
  expectSameResults(all, batch, runPostgres(batch));
}

TEST(PostgresTest, RandomProgramsOfEveryByteGiveRelrulesResult) {
  REQUIRE_SERVER();
  const std::vector<Program> all = randomPrograms(
      envNumber("RELRULE_SQL_SEED", 1), envNumber("RELRULE_SQL_PROGRAMS", 2000) / 8, true);
  const Batch batch = translate(all, "postgres");
  expectSameResults(all, batch, runPostgres(batch));
}

// The translation's speed tricks switched off give the same result files.
TEST(PostgresTest, CraftedProgramsWithTricksOffGiveRelrulesResult) {
  REQUIRE_SERVER();
  setTuningForTesting("sql-statistics,sql-plain-digits", false);
  const std::vector<Program> all = craftedPrograms();
  const Batch batch = translate(all, "postgres");
  setTuningForTesting("", false);
  expectSameResults(all, batch, runPostgres(batch));
}

TEST(PostgresTest, RunScriptWritesTheResult) {
  REQUIRE_SERVER();
  const std::vector<Program> crafted = craftedPrograms();
  // The last program, and the one of every byte.
  const std::vector<Program> all = {crafted.back(), crafted[crafted.size() - 4]};
  Batch batch = translate(all, "postgres");
  for (const char* p : {"p0", "p1"}) {
    const int status = std::system(
        ("cd '" + batch.root + "' && " + p + "/sql/run.sh " + p + "/result.bytes").c_str());
    EXPECT_EQ(status, 0) << p;
  }
  EXPECT_EQ(all[1].name, "every byte");
  expectSameResults(all, batch, "");
}

}  // namespace
}  // namespace relrule::sqltest
