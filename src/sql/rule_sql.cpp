/*
 * Turns one rule's plan into the text of one INSERT ... SELECT. ruleStatement first collects the
 * FROM entries and the atoms' constant tests, then records in origins where each joined column
 * comes from; the conditions and the projection index into that list, so it must be complete
 * before them. Text values are referred to by id through the Constants object, which the caller
 * shares between rules, so its values may be written out only after the last rule is translated.
 */
#include "sql/rule_sql.h"

#include <cstdio>

#include "sql/sql_refusal.h"
#include "store/selection.h"

namespace relrule {

// An id is the value's position in values_. The size is read before the insertion, so the first
// value gets 0 and the next new one 1, while a repeated value keeps its old id and adds nothing.
std::size_t Constants::idOf(const std::string& value) {
  auto [it, added] = ids_.try_emplace(value, values_.size());
  if (added) values_.push_back(value);
  return it->second;
}

// Only digits go into the text, so no byte of the value itself needs quoting in the SQL.
std::string constantExpression(std::size_t id) {
  return "(SELECT value FROM relrule_constants WHERE id = " + std::to_string(id) + ")";
}

// Splitting in halves keeps the order of the terms and lets the depth grow with the logarithm of
// their number: a to e become ((a op b) op (c op (d op e))). A single term comes back without
// parentheses, so a term that contains OR must bring its own. No terms give an empty text.
std::string balanced(const std::vector<std::string>& terms, const std::string& op) {
  if (terms.empty()) return "";
  if (terms.size() == 1) return terms[0];
  const std::size_t half = terms.size() / 2;
  std::vector<std::string> left(terms.begin(), terms.begin() + static_cast<std::ptrdiff_t>(half));
  std::vector<std::string> right(terms.begin() + static_cast<std::ptrdiff_t>(half), terms.end());
  std::string text = "(";
  text += balanced(left, op);
  text += op;
  text += balanced(right, op);
  return text + ")";
}

std::string numbered(std::string_view prefix, std::size_t number) {
  std::string name(prefix);
  name += std::to_string(number);
  return name;
}

std::string commentText(std::string_view text) {
  std::string out;
  for (char ch : text) {
    // Where char is signed, a byte such as 0xE9 would be negative and print as ffffffe9; the cast
    // keeps it at two digits.
    unsigned char c = static_cast<unsigned char>(ch);
    // The backslash is escaped too, as \x5c, so that a real newline (\x0a) differs from those four
    // characters in the source text.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += ch;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

namespace {

// Where a column of the joined relation comes from.
struct Origin {
  std::size_t entry;
  std::size_t column;
};

std::string alias(std::size_t entry) {
  return numbered("e", entry + 1);
}
// Both numbers count from 0 here and from 1 in SQL: entry 0, column 2 is e1.c3.
std::string cell(Origin o) {
  return alias(o.entry) + ".c" + std::to_string(o.column + 1);
}

}  // namespace

std::string ruleStatement(const RulePlan& plan, const Dialect& dialect,
                          const std::unordered_map<const Table*, TableOf>& tableOf,
                          const Table& head, Constants& constants) {
  std::string comment =
      "-- rule " + std::to_string(plan.number) + ": " + commentText(plan.line) + "\n";
  // The early returns and the refusal come before the first idOf call, so such a rule adds no
  // constants.
  if (!plan.derives()) return comment + "-- derives no rows: no atom and no constant binding\n";
  for (const AtomPlan& atom : plan.atoms)
    if (atom.source == nullptr) return comment + "-- derives no rows: an atom names no relation\n";
  // A limit of 0 stands for no limit.
  if (dialect.maxJoinedTables() != 0 && plan.chain.size() > dialect.maxJoinedTables())
    throw SqlRefusal("rule " + std::to_string(plan.number) + " joins " +
                     std::to_string(plan.chain.size()) + " relations; " +
                     std::string(dialect.name()) + " joins at most " +
                     std::to_string(dialect.maxJoinedTables()) + " in one select");

  std::vector<std::string> from, where;
  for (std::size_t k = 0; k < plan.chain.size(); ++k) {
    const ChainEntry& entry = plan.chain[k];
    if (entry.kind == ItemKind::kBinding) {
      const std::size_t id = constants.idOf(plan.bindings[entry.index].value);
      // A binding takes part as a relation of one row with one cell. It has seq and n like a real
      // table, so the ordering and the column lookups below need no special case.
      from.push_back("(SELECT 1 AS seq, 1 AS n, value AS c1 FROM relrule_constants WHERE id = " +
                     std::to_string(id) + ") AS " + alias(k));
      continue;
    }
    const AtomPlan& atom = plan.atoms[entry.index];
    const TableOf& table = tableOf.at(atom.source);
    from.push_back(numbered("rel_", table.id) + " AS " + alias(k));
    // A constant tests the cell at its position in rows that have one.
    for (std::size_t a = 0; a < atom.arguments.size(); ++a) {
      const Argument& arg = atom.arguments[a];
      // Past the table's width there is no column that the SQL could name.
      if (arg.kind == Argument::Kind::kVariable || a >= table.width) continue;
      where.push_back(std::string("(") + alias(k) + ".n <= " + std::to_string(a) + " OR " +
                      cell(Origin{k, a}) + " = " + constantExpression(constants.idOf(arg.value)) +
                      ")");
    }
  }

  // The joined columns, entry by entry, as the join chain forms them.
  std::vector<Origin> origins;
  for (std::size_t c = 0; c < plan.chain[0].schema.size(); ++c) origins.push_back({0, c});
  // Step s brings in chain entry s + 1. Its leftKeys index the columns joined so far, so its
  // carried columns are appended only after the keys are read. With two columns in the first
  // entry, a step that carries column 1 makes origins[2] the cell e2.c2.
  for (std::size_t s = 0; s < plan.joins.size(); ++s) {
    const JoinColumns& step = plan.joins[s];
    for (std::size_t p = 0; p < step.rightKeys.size(); ++p)
      where.push_back(cell(origins[step.leftKeys[p]]) + " = " +
                      cell(Origin{s + 1, step.rightKeys[p]}));
    for (std::size_t c : step.carried) origins.push_back({s + 1, c});
  }

  // The conditions: on a lone entry a cell the row lacks is not tested; once
  // joined, it reads as the empty value it holds.
  const bool lone = plan.chain.size() == 1;
  for (std::size_t j = 0; j < plan.conditionPattern.size(); ++j) {
    const char op = plan.conditionPattern[j].typeCode().singleChar();
    if (op != '=' && op != '<' && op != '>') continue;
    const std::string x = cell(origins[j]);
    const std::string operand(plan.conditionPattern[j].getValue());
    // Equality compares text with a stored constant; the order tests compare numbers, so the
    // column is converted by the engine and the operand here, by readNumber.
    std::string test =
        op == '=' ? x + " = " + constantExpression(constants.idOf(operand))
                  : dialect.number(x) + " " + op + " " + std::to_string(readNumber(operand));
    if (lone)
      test = std::string("(") + alias(origins[j].entry) +
             ".n <= " + std::to_string(origins[j].column) + " OR " + test + ")";
    where.push_back(test);
  }

  const Schema& headSchema = plan.headSchema;
  const TableOf& target = tableOf.at(&head);
  const std::string table = numbered("rel_", target.id);
  std::string order;
  for (std::size_t k = 0; k < plan.chain.size(); ++k) order += (k ? ", " : "") + alias(k) + ".seq";

  std::string sql = comment + "INSERT INTO " + table + " (seq, n";
  // Cells beyond the derived rows' width hold the empty value, as in every row.
  for (std::size_t h = 0; h < target.width; ++h) sql += ", c" + std::to_string(h + 1);
  // The rows are numbered on from the table's last seq, in the join's order:
  // by the engine as it appends them in that order, where it numbers so.
  const bool engineNumbers = dialect.numbersAppendedRows();
  // Without engine numbering, a table whose last seq is 7 continues with 8, and an empty one
  // starts at 1 because coalesce turns the missing maximum into 0.
  sql += ")\nSELECT " +
         (engineNumbers ? std::string("NULL")
                        : "(SELECT coalesce(max(seq), 0) FROM " + table +
                              ") + row_number() OVER (ORDER BY " + order + ")") +
         ", " + std::to_string(headSchema.size());
  for (std::size_t h = 0; h < target.width; ++h) {
    // A head of two columns in a table of width 4 gets '' for c3 and c4; a negative projection
    // entry gives '' as well.
    const int p = h < headSchema.size() ? plan.projection[h] : -1;
    sql += ",\n       " + (p < 0 ? std::string("''") : cell(origins[static_cast<std::size_t>(p)]));
  }
  sql += "\nFROM ";
  for (std::size_t k = 0; k < from.size(); ++k) sql += (k ? ",\n     " : "") + from[k];
  if (!where.empty()) sql += "\nWHERE " + balanced(where, "\n  AND ");
  if (engineNumbers) sql += "\nORDER BY " + order;
  return sql + ";\n";
}

}  // namespace relrule
