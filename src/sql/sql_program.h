// The SQL translation of a rule program: relrule --sql=DIALECT INPUT OUTDIR.
// It writes into OUTDIR one CSV file per relation and three more for the
// rule lines, the relations' header lines and the constants the rules use;
// load.sql, which creates and fills the tables; rules.sql, one INSERT per
// rule, in order; result.sql, which selects the result file's lines in
// order; and run.sh, which runs the three and writes the result file.
//
// Table layout: relation k of the run (the input's relations in file order,
// then the heads that rules create) is the table rel_k with the columns seq
// (the row's place, from 1), n (the row's cell count) and c1..cW (its cells;
// c_i is '' where i > n). Names never appear in the SQL: relrule_relations
// (id, header) holds each relation's header line, relrule_rules (k, line)
// the rule lines, relrule_constants (id, value) the constants.
#pragma once

#include <string>

#include "rules/rule_syntax.h"
#include "sql/dialect.h"
#include "store/catalogue.h"

namespace relrule {

// Writes the translation of the loaded program into outdir, created when
// missing. The catalogue gains the heads that the rules create and ends in
// the order a run leaves it; its rows stay as they are. Throws IoError when
// a file cannot be written and SqlRefusal when the dialect cannot hold the
// program.
void writeSqlProgram(Catalogue& catalogue, const RuleList& rules, const Dialect& dialect,
                     const std::string& outdir);

}  // namespace relrule
