// The rule plan: how one rule line is read, as plain data. It names columns
// and positions, never rows: the head and its columns, every body item with
// its kind and place in the line, each atom's renames and constant filters,
// the schema of every join-chain entry, the key columns of every join step,
// the column each condition tests, the binding swaps and where each head
// column comes from. Evaluation, diagnostics, explanations and the SQL
// translation all read this one plan, so they cannot disagree about a rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "exec/join.h"
#include "rules/rule_syntax.h"
#include "store/catalogue.h"
#include "store/table.h"

namespace relrule {

// A piece of the rule line: its first byte and its length.
struct Span {
  std::size_t begin = 0;
  std::size_t size = 0;
};

enum class ItemKind { kAtom, kCondition, kBinding, kIgnored };

// Why an item takes no part in the rule.
enum class IgnoredWhy {
  kEmpty,      // nothing between two commas, or the comma behind a ")"
  kNotAnItem,  // neither an uppercase initial nor a "("
  kUnclosed,   // a "(" with no ")" behind it: it and the rest of the body drop out
};

struct Argument {
  enum class Kind { kQuoted, kDigits, kVariable };
  Kind kind = Kind::kVariable;
  Span span;          // in the rule line
  std::string value;  // a constant's value (a quoted one without its quotes) or the variable
  int renamed = -1;   // variable: the column it renamed, or -1
  int named = -1;     // variable that renamed nothing: a column that already bore its name
};

struct AtomPlan {
  std::string relation;
  // The first relation of that name when the rule runs; null when there is
  // none, and the atom then stands for a relation without columns or rows.
  const Table* source = nullptr;
  std::vector<Argument> arguments;
  SelectionPattern pattern;  // "V" and the value per constant, "N" per variable
  std::size_t entry = 0;     // its place in the join chain
};

// A condition: the unquoted item text split at its operator, the first "=",
// or else the first "<", or else the first ">".
struct Condition {
  std::string text;
  std::string left;  // the whole text when there is no operator
  char op = '\0';    // '=', '<', '>', or '\0' for none
  std::string operand;
};

// A constant binding: a one-row relation whose one column, under a generated
// name, holds the value; the swap gives that column the variable's name.
struct BindingPair {
  std::string variable;
  std::string column;  // the generated column name
  std::string value;
  std::size_t entry = 0;  // its place in the join chain
};

struct BodyItem {
  ItemKind kind;
  Span span;              // in the rule line; an unclosed item spans the rest of the body
  std::size_t index = 0;  // into the plan's atoms, conditions or bindings
  IgnoredWhy why = IgnoredWhy::kEmpty;
};

// One relation of the join chain: an atom's selection or a binding relation.
struct ChainEntry {
  ItemKind kind;      // kAtom or kBinding
  std::size_t index;  // into the plan's atoms or bindings
  std::size_t item;   // into the plan's items
  Schema schema;
};

// The positions that one binding's swap exchanged.
struct BindingSwap {
  int variableColumn;  // the first column bearing the variable's name, or the last column
  int bindingColumn;   // the column bearing the generated name (or the last column)
  bool variableFound;  // a column bore the variable's name
};

struct RulePlan {
  std::size_t number = 0;  // 1-based place in the rule list, which is also its line
  std::string_view line;
  RuleText text;

  std::string head;
  bool headCreated = false;  // the head step made the relation from this rule's head
  Schema headSchema;         // of the head relation when the rule projects

  std::vector<BodyItem> items;
  std::vector<AtomPlan> atoms;
  std::vector<Condition> conditions;
  std::vector<BindingPair> bindings;

  std::vector<ChainEntry> chain;  // the relation list, in body order
  // joins[k] joins chain entry k + 1 into what precedes it. Its schema is
  // left empty: each join's columns are the first joinWidths[k] of joined,
  // since a join keeps its left columns in front (see joinSchema). A rule
  // of thousands of items would otherwise hold millions of columns.
  std::vector<JoinColumns> joins;
  std::vector<std::size_t> joinWidths;
  Schema joined;  // the joined relation's columns

  std::vector<int> columnCondition;  // per joined column: the condition that decides it, or -1
  SelectionPattern conditionPattern;
  std::vector<BindingSwap> swaps;  // one per binding, in order
  Schema renamed;                  // the joined columns after the swaps
  std::vector<int> projection;     // per head column: the renamed column it takes

  bool derives() const { return !chain.empty(); }
  // The columns of what joins[k] forms.
  Schema joinSchema(std::size_t k) const {
    return Schema(joined.begin(), joined.begin() + static_cast<std::ptrdiff_t>(joinWidths[k]));
  }
  // The place of a piece of text that lies inside the line.
  Span spanOf(std::string_view piece) const {
    return Span{static_cast<std::size_t>(piece.data() - line.data()), piece.size()};
  }
};

// The working state while a rule's body is read: the relation list, the
// variables that atoms have bound so far, the conditions and the bindings.
struct RuleState {
  std::vector<ChainEntry> relations;
  std::unordered_set<std::string> boundVariables;
  std::vector<Condition> conditions;
  std::vector<BindingPair> bindings;
  int bindingCounter = 0;
};

// The head step: creates the head relation from the rule head, without rows,
// at the catalogue's end when no relation bears the head's name. Gives true
// when it did.
bool ensureHead(Catalogue& catalogue, std::string_view line);

// Reads one rule line into its plan, against the catalogue as it stands once
// the head step has run. number is the rule's 1-based place in the rule list.
RulePlan planRule(const Catalogue& catalogue, std::string_view line, std::size_t number);

// The merge's move: the first relation bearing the rule's head name goes
// behind all others.
void moveHeadToEnd(Catalogue& catalogue, const RulePlan& plan);

// Walks the program as a run does: for each rule in order, the head step, the
// plan, visit(plan, catalogue), then the head's move to the end. Evaluation
// appends rows in visit; a walk that only reads keeps the catalogue's rows,
// and still replays its order and the heads the rules create.
template <typename Visit>
void forEachRule(Catalogue& catalogue, const RuleList& rules, Visit visit) {
  for (std::size_t i = 0; i < rules.size(); ++i) {
    bool created = ensureHead(catalogue, rules[i]);
    RulePlan plan = planRule(catalogue, rules[i], i + 1);
    plan.headCreated = created;
    visit(plan, catalogue);
    moveHeadToEnd(catalogue, plan);
  }
}

}  // namespace relrule
