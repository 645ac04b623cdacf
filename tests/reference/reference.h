// A reference evaluator: the whole run from input text to result text,
// written the plain way, one step after another, so that the optimised
// program can be checked against it. It shares only the Field and Table
// records with the program; reading lines, loading, the lookups, selection,
// join, projection, the comparisons and the rendering are all its own, and it
// favours obviousness over speed (a full copy of the catalogue per rule, one
// selection of the right relation per left row in a join).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/table.h"

namespace relrule::reference {

// The loaded input: the rule lines and the relations, in file order.
struct Program {
  std::vector<std::string> rules;
  std::vector<Table> catalogue;
};

// What a run gives: the result file's bytes and the warning lines.
struct RunOutput {
  std::string result;
  std::string warnings;
};

// Reads the input file's bytes into the rule lines and the relations.
Program load(std::string_view input);

// Evaluates every rule once, in order, changing the catalogue in place and
// appending a warning line for each body atom that names no relation, located
// in an input file named input.txt (near-name hints left out).
void evaluate(Program& program, std::string& warnings);

// The result file: the rule lines, an empty line, then every relation.
std::string render(const Program& program);

// load, evaluate and render in one go.
RunOutput run(std::string_view input);

// The number a text begins with, read as atoi does, held to 32 bits.
std::int32_t numberOf(std::string_view text);

}  // namespace relrule::reference
