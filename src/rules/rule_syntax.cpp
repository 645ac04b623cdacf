/*
 * Cuts a rule line into head, body and atom parts, as views into the caller's text except for the
 * copied column names.
 */
#include "rules/rule_syntax.h"

namespace relrule {
namespace {

// The text between the "(" at open and the first ")" behind it, or to the end.
std::string_view parenthesized(std::string_view text, std::size_t open) {
  std::size_t close = text.find(')', open + 1);
  // For "p(a,b)" open is 1 and close is 5, which gives a length of 3.
  return text.substr(open + 1, close == std::string_view::npos ? close : close - open - 1);
}

}  // namespace

RuleText splitRule(std::string_view line) {
  std::size_t arrow = line.find("<-");
  // Without an arrow the body is empty and its offset is the line's end.
  if (arrow == std::string_view::npos) return RuleText{line, {}, false, line.size()};
  return RuleText{line.substr(0, arrow), line.substr(arrow + 2), true, arrow + 2};
}

std::string_view headName(std::string_view head) {
  return head.substr(0, head.find('('));
}

std::vector<std::string> headColumns(std::string_view head) {
  std::vector<std::string> columns;
  std::size_t open = head.find('(');
  if (open == std::string_view::npos) return columns;
  cutAtCommas(parenthesized(head, open),
              [&](std::string_view column) { columns.emplace_back(column); });
  return columns;
}

AtomText splitAtom(std::string_view item) {
  // The item must hold a "(", which addItem checks first; argumentsOffset has no meaning
  // otherwise.
  std::size_t open = item.find('(');
  return AtomText{item.substr(0, open), parenthesized(item, open), open + 1};
}

}  // namespace relrule
