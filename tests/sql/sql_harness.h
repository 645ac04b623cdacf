// Runs rule programs through the SQL translation and a real engine, many
// programs per engine process, and compares each result file with the one
// relrule writes for the same input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace relrule::sqltest {

struct Program {
  std::string name;   // for messages
  std::string input;  // the input file's bytes
};

// Programs with hostile names and values, every byte 0x01-0xFF (the line
// feed aside) in names, values and constants, numbers at every edge, short
// and long rows and several relations of one name: the same for every
// engine.
std::vector<Program> craftedPrograms();

// count random programs from the reference generator, seeds from first on;
// everyByte: with values and constants of any bytes too.
std::vector<Program> randomPrograms(std::uint64_t first, std::uint64_t count,
                                    bool everyByte = false);

// What an engine needs to run a batch: the programs' directories, each
// holding the translation and receiving result.bytes (or result.error).
struct Batch {
  std::string root;  // a scratch directory
  std::vector<std::string> dirs;
};

// Translates every program for the dialect into its own directory.
Batch translate(const std::vector<Program>& programs, const std::string& dialect);

// Runs a batch: with one sqlite3 process; with one node process (modules:
// the node_modules directory that holds @duckdb/node-api); with one psql
// session on the server the PG* variables name. Each gives an empty text or
// why the engine could not be run.
std::string runSqlite(const Batch& batch);
std::string runDuckdb(const Batch& batch, const std::string& modules);
std::string runPostgres(const Batch& batch);

// Compares every program's result with relrule's; gives a report of the
// mismatches (empty when all agree) and counts the programs compared.
std::string compare(const std::vector<Program>& programs, const Batch& batch,
                    std::size_t& compared);

// Expects the engine to have run (failure empty) and every program's result
// to equal relrule's.
void expectSameResults(const std::vector<Program>& programs, const Batch& batch,
                       const std::string& failure);

// Is the program on PATH?
bool onPath(const std::string& program);

// An environment variable as a number, or fallback.
std::uint64_t envNumber(const char* name, std::uint64_t fallback);

}  // namespace relrule::sqltest
