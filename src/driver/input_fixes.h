// Applying the fixes of --check to the bytes of the input file, and showing
// them as a unified diff. A fix names a line and a byte span of that line's
// text as the loader reads it (no line end); every other byte of the file,
// line ends included, stays as it is.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "explain/diagnostic.h"

namespace relrule {

// One applied rewrite, for the report of --fix.
struct AppliedFix {
  std::size_t line, column;  // 1-based, in the file before the fixes
  std::string name;          // the check that asked for it
  std::string before, after;
};

// A line that the fixes changed: its 1-based number in the file before
// them and the bytes that stand in its place (its line end included; more
// than one line when a fix inserted a line feed).
struct LineEdit {
  std::size_t line;
  std::string bytes;
};

// The file's bytes with every fix of the diagnostics applied. A fix that
// overlaps one applied before it on the same line, or that reaches beyond
// its line's text, is skipped. A line feed that a fix inserts into a line
// ending in CR LF is written as CR LF. applied and edits, when given,
// receive what was done, in line order.
std::string applyInputFixes(std::string_view bytes, const std::vector<Diagnostic>& diagnostics,
                            std::vector<AppliedFix>* applied = nullptr,
                            std::vector<LineEdit>* edits = nullptr);

// Checks the text and fixes it, round after round, until no check has a
// fix left to give (a fix may leave an item that another fix mends, such
// as the blanks a removed comment leaves behind), for at most a few rounds.
// applied and edits are as for applyInputFixes, their lines those of the
// text before the first round.
using InputCheck = std::function<std::vector<Diagnostic>(const std::string& text)>;
std::string fixCompletely(std::string_view bytes, const InputCheck& check,
                          std::vector<AppliedFix>* applied = nullptr,
                          std::vector<LineEdit>* edits = nullptr);

// The unified diff (three lines of context) of the edits to before, with
// the file named name on both sides; empty without edits.
std::string unifiedDiff(std::string_view name, std::string_view before,
                        const std::vector<LineEdit>& edits);

}  // namespace relrule
