// The text of a rule line: head and body around the first "<-", the head's
// name and column list, the body's items and an atom's arguments. Nothing is
// trimmed; a blank belongs to the name or value it stands in.
#pragma once

#include <string_view>

#include "driver/pieces.h"

namespace relrule {

struct RuleText {
  std::string_view head;  // before the first "<-", or the whole line
  std::string_view body;  // behind the first "<-"
  bool hasBody = false;   // the line holds "<-"
};
RuleText splitRule(std::string_view line);

// The head's relation name: the head before its first "(".
std::string_view headName(std::string_view head);

// Calls column(name) for each column of the head's column list (the text
// between the first "(" and the first ")" behind it, or to the end when there
// is no ")"). A head without "(" has none.
template <typename Column>
void forEachHeadColumn(std::string_view head, Column column);

// Calls item(text) for each body item: pieces split at ",", except that an
// item holding "(" runs to the first ")" behind it. An item whose "(" is never
// closed becomes empty and ends the body.
template <typename Item>
void forEachBodyItem(std::string_view body, Item item);

struct AtomText {
  std::string_view relation;   // before the first "("
  std::string_view arguments;  // between the "(" and the first ")" behind it
};
AtomText splitAtom(std::string_view item);

// --- templates -----------------------------------------------------------------

// The text between the "(" at open and the first ")" behind it, or to the end.
inline std::string_view parenthesized(std::string_view text, std::size_t open) {
  std::size_t close = text.find(')', open + 1);
  return text.substr(open + 1, close == std::string_view::npos ? close : close - open - 1);
}

template <typename Column>
void forEachHeadColumn(std::string_view head, Column column) {
  std::size_t open = head.find('(');
  if (open == std::string_view::npos) return;
  cutAtCommas(parenthesized(head, open), column);
}

template <typename Item>
void forEachBodyItem(std::string_view body, Item item) {
  std::string_view rest = body;
  while (!rest.empty()) {
    std::size_t split = rest.find(',');
    std::string_view text = rest.substr(0, split);
    std::size_t open = text.find('(');
    if (open != std::string_view::npos) {
      split = rest.find(')', open + 1);
      text = split == std::string_view::npos ? std::string_view() : rest.substr(0, split + 1);
    }
    bool last = split == std::string_view::npos;
    if (!last) rest.remove_prefix(split + 1);
    item(text);
    if (last) break;
  }
}

}  // namespace relrule
