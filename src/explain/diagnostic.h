// Diagnostics about a rule program: what an item of a rule line does that its
// writer probably did not mean, where it stands, and how to write what was
// meant. Printed in the GNU form INPUT:LINE:COL: warning: ... [name], with
// the rule line and a caret under the item, or as one JSON object a line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rules/rule_plan.h"

namespace relrule {

class JsonWriter;

struct DiagnosticNote {
  enum class Kind { kNote, kHelp };
  Kind kind;
  std::string message;
  std::optional<Span> at;  // a place in the same rule line, for a note
};

// A machine-applicable rewrite: replace the bytes at span of the
// diagnostic's line by replacement. A replacement may hold a line feed,
// which starts a new line there.
struct Fix {
  Span span;
  std::string replacement;
};

struct Diagnostic {
  std::string name;  // the check's stable kebab-case name
  std::size_t line = 0;
  Span span;  // the item (or head) it is about, in the line
  std::string message;
  std::vector<DiagnosticNote> notes;
  // The item changes nothing: deleting it from the rule leaves every
  // relation of the result as it is.
  bool noEffect = false;
  // The rewrites that give what the line most likely meant; empty where no
  // single rewrite is right. They do not overlap.
  std::vector<Fix> fixes;
  // The text of a line of the relation section, which the rule list does
  // not hold; empty for a rule line.
  std::optional<std::string> dataLine;
  // The data file the diagnostic is about; empty for the input file. Its
  // diagnostics carry no fixes: --fix rewrites the input file alone.
  std::string file;

  Diagnostic& note(std::string text, std::optional<Span> at = std::nullopt) {
    notes.push_back(DiagnosticNote{DiagnosticNote::Kind::kNote, std::move(text), at});
    return *this;
  }
  Diagnostic& help(std::string text) {
    notes.push_back(DiagnosticNote{DiagnosticNote::Kind::kHelp, std::move(text), std::nullopt});
    return *this;
  }
  // Adds the rewrite of at in line and a help line "<lead>'ITEM'", ITEM
  // being the piece shown (by default the diagnostic's item), widened to
  // hold the rewrite, as the rewrite leaves it.
  Diagnostic& fix(std::string_view line, Span at, std::string replacement, const std::string& lead,
                  std::optional<Span> shown = std::nullopt);
  // Adds the rewrite alone, for a diagnostic whose help already shows it.
  Diagnostic& rewrite(Span at, std::string replacement) {
    fixes.push_back(Fix{at, std::move(replacement)});
    return *this;
  }
};

// Appends a warning about the rule on line of the input to out and gives it,
// for the caller to add notes, help and fixes.
inline Diagnostic& addWarning(std::vector<Diagnostic>& out, std::string name, std::size_t line,
                              Span span, std::string message) {
  Diagnostic& d = out.emplace_back();
  d.name = std::move(name);
  d.line = line;
  d.span = span;
  d.message = std::move(message);
  return d;
}

// The line with the fixes applied; fixes that overlap one applied before
// them, or reach beyond the line, are left out.
std::string applyFixes(std::string_view line, std::vector<Fix> fixes);

// What a printer needs to know about the input.
struct SourceInfo {
  std::string_view inputName;  // as given on the command line
  const RuleList* rules;       // the rule lines; line k is rule k
};

// The full text form: the located warning, the rule line with a caret line
// under the item, then the notes (located ones with their own caret line)
// and help lines. Control characters of the input are shown as \xNN.
void appendDiagnosticText(std::string& out, const Diagnostic& d, const SourceInfo& source);

// The short form of a plain run: the located warning and its help lines.
void appendDiagnosticBrief(std::string& out, const Diagnostic& d, const SourceInfo& source);

// One JSON object and a line end: name, level, message, file, line, column,
// end_column (one past the last byte), notes, and fixes ({line, column,
// end_column, replacement} each).
void appendDiagnosticJson(std::string& out, const Diagnostic& d, const SourceInfo& source);
// The same object, as a value inside a larger document.
void writeDiagnosticJson(JsonWriter& json, const Diagnostic& d, const SourceInfo& source);

// Text of the input made safe for a terminal: control characters other than
// tab (and line feed, when keepLineFeeds) as \xNN.
std::string printable(std::string_view text, bool keepLineFeeds = false);

// "'text'", for messages; the printers make it safe.
inline std::string quoted(std::string_view text) {
  std::string q = "'";
  q += text;
  q += '\'';
  return q;
}

}  // namespace relrule
