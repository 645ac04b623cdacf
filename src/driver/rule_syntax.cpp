/*
 * Cuts a rule line into views of the caller's text without copying, so that text must outlive the
 * pieces.
 */
#include "driver/rule_syntax.h"

namespace relrule {

RuleText splitRule(std::string_view line) {
  std::size_t arrow = line.find("<-");
  if (arrow == std::string_view::npos) return RuleText{line, {}, false};
  return RuleText{line.substr(0, arrow), line.substr(arrow + 2), true};
}

std::string_view headName(std::string_view head) {
  return head.substr(0, head.find('('));
}

AtomText splitAtom(std::string_view item) {
  // The item must hold "(", which evaluateRule checks before calling.
  std::size_t open = item.find('(');
  return AtomText{item.substr(0, open), parenthesized(item, open)};
}

}  // namespace relrule
