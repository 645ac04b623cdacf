// The SQL translation run for real: every crafted program and many random
// ones go through SQLite and DuckDB, and each result file must equal
// relrule's byte for byte. RELRULE_SQL_PROGRAMS sets how many random
// programs (default 2000 for SQLite, a quarter of that for DuckDB) and
// RELRULE_SQL_SEED the first seed (default 1).
#include "sql/sql_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/tuning.h"
#include "driver/loader.h"
#include "sql/dialect.h"
#include "sql/sql_harness.h"
#include "sql/sql_refusal.h"
#include "store/catalogue.h"

namespace relrule::sqltest {
namespace {

namespace fs = std::filesystem;

std::uint64_t seed() {
  return envNumber("RELRULE_SQL_SEED", 1);
}
std::uint64_t programs(std::uint64_t fallback) {
  return envNumber("RELRULE_SQL_PROGRAMS", fallback);
}

#define REQUIRE_SQLITE()                                                                         \
  if (!onPath("sqlite3"))                                                                        \
  GTEST_SKIP() << "sqlite3 is not installed (apt-get install sqlite3): the SQLite results were " \
                  "NOT compared"

TEST(SqliteTest, CraftedProgramsGiveRelrulesResult) {
  REQUIRE_SQLITE();
  const std::vector<Program> all = craftedPrograms();
  const Batch batch = translate(all, "sqlite");
  expectSameResults(all, batch, runSqlite(batch));
}

TEST(SqliteTest, RandomProgramsGiveRelrulesResult) {
  REQUIRE_SQLITE();
  const std::vector<Program> all = randomPrograms(seed(), programs(2000));
  const Batch batch = translate(all, "sqlite");
  expectSameResults(all, batch, runSqlite(batch));
}

TEST(SqliteTest, RandomProgramsOfEveryByteGiveRelrulesResult) {
  REQUIRE_SQLITE();
  const std::vector<Program> all = randomPrograms(seed(), programs(2000) / 4, true);
  const Batch batch = translate(all, "sqlite");
  expectSameResults(all, batch, runSqlite(batch));
}

// The directory holding @duckdb/node-api, prepared by the test setup; empty
// (with the reason in why) when there is none.
std::string duckdbModules(std::string& why) {
  const char* dir = std::getenv("RELRULE_DUCKDB_NODE_MODULES");
  if (!onPath("node")) {
    why = "node is not installed";
    return "";
  }
  if (dir == nullptr || !fs::exists(fs::path(dir) / "@duckdb" / "node-api")) {
    why = "npm could not install @duckdb/node-api (see the duckdb setup test's output)";
    return "";
  }
  return dir;
}

#define REQUIRE_DUCKDB(modules)                   \
  std::string why;                                \
  const std::string modules = duckdbModules(why); \
  if (modules.empty()) GTEST_SKIP() << why << ": the DuckDB results were NOT compared"

TEST(DuckdbTest, CraftedProgramsGiveRelrulesResult) {
  REQUIRE_DUCKDB(modules);
  const std::vector<Program> all = craftedPrograms();
  const Batch batch = translate(all, "duckdb");
  expectSameResults(all, batch, runDuckdb(batch, modules));
}

// A value longer than the line DuckDB's CSV reader takes by default.
TEST(DuckdbTest, ValuesOfMegabytesGiveRelrulesResult) {
  REQUIRE_DUCKDB(modules);
  std::string input = "r(X,Y)<-s(X,Y)\n\ns(a,b)\n'";
  for (int i = 0; i < 1100000; ++i) input += i % 7 == 0 ? "\xe9" : "ab";
  input += "',1\n'short',2\n";
  const std::vector<Program> all = {{"a value of 2.3 MB", input}};
  const Batch batch = translate(all, "duckdb");
  expectSameResults(all, batch, runDuckdb(batch, modules));
}

// Lines of UTF-8 longer than the runner's buffer for turning characters
// back into bytes, one of the two split inside a character wherever the
// buffer ends.
TEST(DuckdbTest, LongLinesOfTwoByteCharactersGiveRelrulesResult) {
  REQUIRE_DUCKDB(modules);
  std::vector<Program> all;
  for (const char* prefix : {"", "x"}) {
    std::string input = "r(X)<-s(X)\n\ns(a)\n'" + std::string(prefix);
    for (int i = 0; i < 2200000; ++i) input += i % 2 ? "\xe9" : "\x85";
    all.push_back({std::string("a value of 2.2 million bytes from 0x80 up, after '") + prefix + "'",
                   input + "'\n"});
  }
  const Batch batch = translate(all, "duckdb");
  expectSameResults(all, batch, runDuckdb(batch, modules));
}

TEST(DuckdbTest, RandomProgramsOfEveryByteGiveRelrulesResult) {
  REQUIRE_DUCKDB(modules);
  const std::vector<Program> all = randomPrograms(seed(), programs(2000) / 8, true);
  const Batch batch = translate(all, "duckdb");
  expectSameResults(all, batch, runDuckdb(batch, modules));
}

TEST(DuckdbTest, RandomProgramsGiveRelrulesResult) {
  REQUIRE_DUCKDB(modules);
  const std::vector<Program> all = randomPrograms(seed(), programs(2000) / 4);
  const Batch batch = translate(all, "duckdb");
  expectSameResults(all, batch, runDuckdb(batch, modules));
}

// run.sh, as a user runs it: from another directory, with a relative path.
TEST(RunScriptTest, WritesTheResultFromAnyDirectory) {
  REQUIRE_SQLITE();
  const std::vector<Program> all = {craftedPrograms().back()};
  Batch batch = translate(all, "sqlite");
  const std::string dir = batch.dirs[0];
  const int status =
      std::system(("cd '" + batch.root + "' && p0/sql/run.sh p0/result.bytes").c_str());
  EXPECT_EQ(status, 0);
  expectSameResults(all, batch, "");
}

// A user's own settings leave the result alone: CDPATH, which could send
// run.sh to another directory of the same name, and perl's PERL_UNICODE,
// which could re-encode bytes. The result goes through a symbolic link,
// which stays, to a file whose mode stays.
TEST(RunScriptTest, TheUsersSettingsLeaveTheResultAlone) {
  REQUIRE_SQLITE();
  const std::vector<Program> all = {craftedPrograms().back()};
  Batch batch = translate(all, "sqlite");
  const fs::path root = batch.root;
  fs::create_directories(root / "elsewhere" / "p0" / "sql");
  std::ofstream(root / "p0" / "result.bytes") << "old result\n";
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(root / "p0" / "result.bytes", mode);
  fs::create_symlink("p0/result.bytes", root / "link");
  const int status = std::system(("cd '" + batch.root + "' && CDPATH='" + batch.root +
                                  "/elsewhere' PERL_UNICODE=SD p0/sql/run.sh link")
                                     .c_str());
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::is_symlink(root / "link"));
  EXPECT_EQ(fs::status(root / "p0" / "result.bytes").permissions() & fs::perms::all, mode);
  expectSameResults(all, batch, "");
}

TEST(RunScriptTest, DuckdbThroughNodeWritesTheResult) {
  REQUIRE_DUCKDB(modules);
  const std::vector<Program> all = {craftedPrograms()[craftedPrograms().size() - 3]};
  Batch batch = translate(all, "duckdb");
  const int status = std::system(("cd '" + batch.root + "' && RELRULE_DUCKDB=node NODE_PATH='" +
                                  modules + "' p0/sql/run.sh p0/result.bytes")
                                     .c_str());
  EXPECT_EQ(status, 0);
  expectSameResults(all, batch, "");
}

// The translation's speed tricks switched off give the same result files.
TEST(TricksOffTest, CraftedProgramsGiveRelrulesResult) {
  setTuningForTesting("sql-statistics,sql-plain-digits,sqlite-rowid-numbers", false);
  const std::vector<Program> all = craftedPrograms();
  std::string why;
  const std::string modules = duckdbModules(why);
  if (onPath("sqlite3")) {
    const Batch batch = translate(all, "sqlite");
    expectSameResults(all, batch, runSqlite(batch));
  } else {
    ADD_FAILURE() << "sqlite3 is not installed: the SQLite results were NOT compared";
  }
  if (!modules.empty()) {
    const Batch batch = translate(all, "duckdb");
    expectSameResults(all, batch, runDuckdb(batch, modules));
  } else {
    ADD_FAILURE() << why << ": the DuckDB results were NOT compared";
  }
  setTuningForTesting("", false);
}

// Every byte comes through run.sh as a user runs it, on each engine that
// needs no server.
TEST(RunScriptTest, EveryByteComesThroughRunScript) {
  const std::vector<Program> crafted = craftedPrograms();
  const auto every = std::find_if(crafted.begin(), crafted.end(),
                                  [](const Program& p) { return p.name == "every byte"; });
  ASSERT_NE(every, crafted.end());
  const std::vector<Program> all = {*every};
  std::string why;
  const std::string modules = duckdbModules(why);
  for (const char* dialect : {"sqlite", "duckdb"}) {
    if (std::string(dialect) == "sqlite" ? !onPath("sqlite3") : modules.empty()) {
      ADD_FAILURE() << dialect << " is not available: every byte was NOT checked on it";
      continue;
    }
    Batch batch = translate(all, dialect);
    const int status = std::system(("cd '" + batch.root + "' && RELRULE_DUCKDB=node NODE_PATH='" +
                                    modules + "' p0/sql/run.sh p0/result.bytes")
                                       .c_str());
    EXPECT_EQ(status, 0) << dialect;
    expectSameResults(all, batch, "");
  }
}

// A line of SQLite's output that is not hexadecimal (a client echoing its
// settings, say, or a line cut short) fails run.sh and leaves RESULT alone.
// A stand-in sqlite3 on PATH writes such lines.
TEST(RunScriptTest, ALineThatIsNotHexadecimalFailsAndLeavesTheResultAlone) {
  if (!onPath("perl")) GTEST_SKIP() << "perl is not installed: run.sh was NOT run";
  const std::vector<Program> all = {craftedPrograms().back()};
  Batch batch = translate(all, "sqlite");
  const fs::path root = batch.root;
  fs::create_directories(root / "bin");
  for (const char* stray : {"off", "414", "4G"}) {
    std::ofstream(root / "bin" / "sqlite3")
        << "#!/bin/sh\ncat >/dev/null\nprintf '41\\n%s\\n' '" << stray << "'\n";
    fs::permissions(root / "bin" / "sqlite3", fs::perms::owner_all);
    std::ofstream(root / "out.txt") << "old result\n";
    const int status = std::system(("cd '" + batch.root + "' && PATH='" + (root / "bin").string() +
                                    "':\"$PATH\" p0/sql/run.sh out.txt 2>/dev/null")
                                       .c_str());
    EXPECT_NE(status, 0) << stray;
    std::ifstream old(root / "out.txt");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>()),
              "old result\n")
        << stray;
  }
}

// The duckdb shell gets the user's thread count and memory limit as
// settings, a limit that holds a quote as text; a thread count that is not
// a number stops run.sh before the shell runs and leaves RESULT alone. A
// stand-in duckdb on PATH records what it is given and writes an empty file
// where the COPY would write.
TEST(RunScriptTest, DuckdbShellGetsTheUsersSettings) {
  if (!onPath("perl")) GTEST_SKIP() << "perl is not installed: run.sh was NOT run";
  const std::vector<Program> all = {craftedPrograms().back()};
  Batch batch = translate(all, "duckdb");
  const fs::path root = batch.root;
  fs::create_directories(root / "bin");
  std::ofstream(root / "bin" / "duckdb")
      << "#!/bin/sh\ncat >'" << (root / "given.sql").string() << "'\n"
      << "sed -n \"s/^) TO '\\(.*\\)' (FORMAT.*/\\1/p\" '" << (root / "given.sql").string()
      << "' | while read -r f; do : >\"$f\"; done\n";
  fs::permissions(root / "bin" / "duckdb", fs::perms::owner_all);
  const auto run = [&](const std::string& threads) {
    fs::remove(root / "given.sql");
    return std::system(("cd '" + batch.root + "' && PATH='" + (root / "bin").string() +
                        "':\"$PATH\" RELRULE_DUCKDB= RELRULE_DUCKDB_THREADS='" + threads +
                        "' RELRULE_DUCKDB_MEMORY_LIMIT=\"1GB'x\" p0/sql/run.sh out.txt 2>/dev/null")
                           .c_str());
  };

  EXPECT_EQ(run("3"), 0);
  std::ifstream in(root / "given.sql");
  const std::string given((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(given.find("SET threads = 3;\n"), std::string::npos) << given;
  EXPECT_NE(given.find("SET memory_limit = '1GB''x';\n"), std::string::npos) << given;
  EXPECT_NE(given.find("COPY (-- The result file's lines"), std::string::npos) << given;

  std::ofstream(root / "out.txt") << "old result\n";
  EXPECT_NE(run("2; SELECT 1"), 0);
  EXPECT_FALSE(fs::exists(root / "given.sql"));
  std::ifstream old(root / "out.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>()),
            "old result\n");
}

// Names and values travel as data: the SQL holds them only in comments, in
// a form that cannot end a comment.
TEST(TranslationTest, NamesAndValuesNeverReachTheSqlOutsideComments) {
  const std::vector<Program> all = {craftedPrograms()[craftedPrograms().size() - 3]};
  for (const char* dialect : {"sqlite", "duckdb", "postgres"}) {
    Batch batch = translate(all, dialect);
    for (const char* file : {"load.sql", "rules.sql", "result.sql"}) {
      std::ifstream in(batch.dirs[0] + "/sql/" + file, std::ios::binary);
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind("--", 0) == 0) {
          EXPECT_EQ(line.find_first_of("\r\x1b"), std::string::npos) << line;
          continue;
        }
        for (const char* hostile :
             {"DROP TABLE y", "DROP TABLE rel_0;", "); --", "p\xc3\xa9re", "a\\b", "\xff"})
          EXPECT_EQ(line.find(hostile), std::string::npos)
              << dialect << " " << file << ": " << line;
      }
    }
    fs::remove_all(batch.root);
  }
}

TEST(TranslationTest, RefusesWhatAnEngineCannotHoldAndSaysWhy) {
  std::string wide = "h(X)<-w(X)\n\nw(a)\n";
  for (int k = 0; k < 2000; ++k) wide += k ? ",1" : "1";
  wide += "\n";
  const std::vector<Program> all = {{"wide", wide}};
  Batch sqlite = translate(all, "sqlite");
  std::ifstream in(sqlite.dirs[0] + "/result.error");
  std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(message,
            "translation refused: relation 'w' has rows of 2000 cells; a sqlite table holds at "
            "most 1998");
  fs::remove_all(sqlite.root);
  // DuckDB has no such limit.
  Batch duckdb = translate(all, "duckdb");
  EXPECT_FALSE(fs::exists(duckdb.dirs[0] + "/result.error"));
  fs::remove_all(duckdb.root);
}

}  // namespace
}  // namespace relrule::sqltest
