// The SQL of one rule: an INSERT that appends the rule's derived rows to its
// head table, read from the rule's plan. The body's entries are the tables
// e1..en of one select; their equal columns, the atoms' constants and the
// conditions are its WHERE; the rows are numbered in the join's order
// (e1.seq, then e2.seq, ...), which is relrule's order of derived rows.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "rules/rule_plan.h"
#include "sql/dialect.h"

namespace relrule {

// The values that rules.sql uses, kept as data: each distinct value once.
class Constants {
 public:
  // The id of the value, added when new.
  std::size_t idOf(const std::string& value);
  const std::vector<std::string>& values() const { return values_; }

 private:
  std::unordered_map<std::string, std::size_t> ids_;
  std::vector<std::string> values_;
};

// Where the tables of the relations are: per relation, its table id and the
// number of cell columns its table has.
struct TableOf {
  std::size_t id;
  std::size_t width;
};

// The statement for one planned rule, or only a comment when the rule
// derives no rows (no entry, or an atom that names no relation). tableOf
// gives the table of a relation of the catalogue. Throws SqlRefusal when
// the dialect cannot hold the rule.
std::string ruleStatement(const RulePlan& plan, const Dialect& dialect,
                          const std::unordered_map<const Table*, TableOf>& tableOf,
                          const Table& head, Constants& constants);

// The select expression of a constant value.
std::string constantExpression(std::size_t id);

// Terms joined by op (" AND ", " || "), nested in balanced parentheses so
// that no engine meets a deep expression tree.
std::string balanced(const std::vector<std::string>& terms, const std::string& op);

// prefix followed by the number: "c3", "rel_7".
std::string numbered(std::string_view prefix, std::size_t number);

// A comment that shows text without letting it end the comment: printable
// ASCII as it is, any other byte as \xNN.
std::string commentText(std::string_view text);

}  // namespace relrule
