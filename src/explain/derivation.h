// Derivations: the answers of --why and --why-not over a recorded run. --why
// gives, for each final row that matches a query, the tree of where it came
// from: loaded from a line, or derived by a rule from one row of each chain
// entry, down to loaded rows. --why-not gives, for each rule that writes the
// relation, why none of its rows matches: a head column that can never take
// the wanted value, the join step where the chain walked with the wanted
// values pinned runs dry, or the condition that rejects what is left. The
// printers (text and JSON) each have a file of their own.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "eval/derivation_record.h"
#include "explain/diagnostic.h"
#include "store/catalogue.h"

namespace relrule {

// A row wanted: a relation name and one value or wildcard per cell.
struct RowQuery {
  std::string text;  // as written
  std::string relation;
  std::vector<std::optional<std::string>> cells;  // nullopt: "_", any value
};

// Does the row have exactly the query's cells, each equal or any?
bool rowMatches(const RowQuery& query, RowView row);

// Where a loaded row stands: a file and a 1-based line, or line 0 when the
// loader did not say.
struct LoadedOrigin {
  std::string file;
  std::size_t line = 0;
};
using LoadedOrigins = std::function<LoadedOrigin(const Table& relation, std::size_t row)>;

// A row of the final catalogue: the relation, which of the relations of its
// name it is (1-based, in result order) and its 0-based row.
struct RowRef {
  const Table* relation = nullptr;
  std::size_t instance = 1;
  std::size_t row = 0;
};

// One node of a derivation tree.
struct WhyNode {
  enum class Kind {
    kLoaded,   // origin says where
    kDerived,  // by run, derived row index; sources per chain entry (bindings: none)
    kSeen,     // shown before in the same tree
    kHidden,   // below the depth limit; hiddenLevels says how deep it goes on
    kUnknown,  // appended by a rule that was not recorded
  };
  RowRef row;
  Kind kind = Kind::kLoaded;
  LoadedOrigin origin;
  const RuleRun* run = nullptr;
  std::size_t index = 0;
  std::vector<std::optional<WhyNode>> sources;  // per chain entry; empty for a binding
  std::size_t hiddenLevels = 0;
};

struct WhyAnswer {
  std::string query;
  bool relationExists = false;
  std::vector<WhyNode> rows;  // at most the limit
  std::size_t more = 0;       // matching rows left out
};

// What a printer of derivations reads besides the answer.
struct DerivationContext {
  const ProgramRecord& record;
  const Catalogue& catalogue;  // as the run left it
  SourceInfo source;
  LoadedOrigins origins;
  // Per relation, which of the relations of its name it is (see RowRef).
  std::unordered_map<const Table*, std::size_t> instances;

  DerivationContext(const ProgramRecord& r, const Catalogue& c, SourceInfo s, LoadedOrigins o);
  RowRef refOf(const Table* relation, std::size_t row) const;
};

// Where each joined column of a rule comes from: the chain entry and that
// entry's column.
struct JoinedColumn {
  std::size_t entry;
  std::size_t column;
};
std::vector<JoinedColumn> joinedColumns(const RulePlan& plan);

// The text of item i of the rule, as written.
std::string_view itemText(const RulePlan& plan, std::size_t item);

// Cells as a row line of the result file writes them: bare when they start
// with a digit, else quoted; control characters shown as \xNN.
std::string rowText(RowView row);

// The trees of the final rows that match the query, in result order, at
// most limit of them, each cut at depth levels (0: no cut).
WhyAnswer explainWhy(const RowQuery& query, const DerivationContext& context, std::size_t limit,
                     std::size_t depth);

// Why one rule derived no matching row.
struct WhyNotRule {
  enum class Reason {
    kNoChain,     // the rule has no relation list and derives nothing
    kWidth,       // its rows have as many cells as the head has columns, not the query's
    kHeadColumn,  // head column `column` can never take the wanted value
    kNoRow,       // the walk runs dry at chain entry `entry`
    kCondition,   // condition `condition` rejects every row left
    kMatches,     // rows of the walk pass everything (should not happen)
  };
  const RuleRun* run = nullptr;
  Reason reason = Reason::kNoChain;
  // kHeadColumn: the head column, the value it always holds (or must share
  // with otherColumn) and how it gets it.
  std::size_t column = 0;
  std::string always;
  enum class From { kBinding, kFallback, kNoColumns, kShared } from = From::kBinding;
  std::size_t otherColumn = 0;  // kShared, kFallback: the head column it shares its value with
  // The wanted values pinned on each chain entry's columns.
  struct Pin {
    std::size_t column;      // of the entry
    std::size_t headColumn;  // that wants it
    std::string value;
  };
  std::vector<std::vector<Pin>> pins;
  // kNoRow: rows after entry 1 and after each join step, up to the dry one.
  std::vector<std::size_t> counts;
  std::size_t entry = 0;
  struct Closest {
    std::size_t row;     // of the entry's relation
    std::size_t column;  // the entry's column that differed
    std::string wanted, seen;
  };
  std::vector<Closest> closest;
  // kNoRow at a join whose one test is its one key: every row of the entry
  // misses by that one value, so instead the values the rows so far want
  // there (at most a few, and how many more).
  bool byKey = false;
  std::size_t keyColumn = 0;  // of the entry
  std::vector<std::string> keyValues;
  std::size_t keyMore = 0;
  // kCondition: the condition, its joined column and the values it saw.
  std::size_t condition = 0;
  std::size_t joinedColumn = 0;
  std::vector<std::string> seen;
  std::size_t seenMore = 0;
  // The --check warnings on the rule, with the chain entry (or, for a
  // condition, chain size + condition) each is about; -1 for the rule.
  std::vector<std::pair<Diagnostic, long>> warnings;
};

struct WhyNotAnswer {
  std::string query;
  std::size_t cells = 0;          // the query's
  std::vector<WhyNotRule> rules;  // the rules that write the relation, in order
  // When no rule writes it: the relations of that name and their rows' origin.
  std::vector<const Table*> relations;
};

// The --check warnings of each rule, by rule number, as the run saw them.
using RuleWarnings = std::unordered_map<std::size_t, std::vector<Diagnostic>>;

// Why no row of the final catalogue matches the query (which the caller has
// established).
WhyNotAnswer explainWhyNot(const RowQuery& query, const DerivationContext& context,
                           const RuleWarnings& warnings);

// The printers. Text reads as a tree; JSON is one document.
void appendWhyText(std::string& out, const WhyAnswer& answer, const DerivationContext& context);
void appendWhyJson(std::string& out, const WhyAnswer& answer, const DerivationContext& context);
void appendWhyNotText(std::string& out, const WhyNotAnswer& answer,
                      const DerivationContext& context);
void appendWhyNotJson(std::string& out, const WhyNotAnswer& answer,
                      const DerivationContext& context);

}  // namespace relrule
