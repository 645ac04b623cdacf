// The text of a rule line: head and body around the first "<-", the head's
// name and column list, the body's items and an atom's arguments, each with
// its byte offset in the line so that diagnostics can point at it. Nothing is
// trimmed; a blank belongs to the name or value it stands in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "store/pieces.h"

namespace relrule {

// The rule lines of a program, in file order.
using RuleList = std::vector<std::string>;

struct RuleText {
  std::string_view head;       // before the first "<-", or the whole line
  std::string_view body;       // behind the first "<-"
  bool hasBody = false;        // the line holds "<-"
  std::size_t bodyOffset = 0;  // where the body starts in the line
};
RuleText splitRule(std::string_view line);

// The head's relation name: the head before its first "(".
std::string_view headName(std::string_view head);

// The head's column list: the text between the first "(" and the first ")"
// behind it, or to the end when there is no ")". A head without "(" has none.
std::vector<std::string> headColumns(std::string_view head);
inline bool hasColumnList(std::string_view head) {
  return head.find('(') != std::string_view::npos;
}

// One piece of a rule body as the item split cuts it.
struct BodyPiece {
  std::string_view text;  // the item; for an unclosed item, the rest of the body
  std::size_t offset;     // of text within the body
  bool unclosed;          // holds a "(" with no ")" behind it: read as an empty item
};

// Calls item(piece) for each body item: pieces split at ",", except that an
// item holding "(" runs to the first ")" behind it. An item whose "(" is never
// closed stands for an empty item and ends the body.
template <typename Item>
void forEachBodyItem(std::string_view body, Item item);

struct AtomText {
  std::string_view relation;    // before the first "("
  std::string_view arguments;   // between the "(" and the first ")" behind it
  std::size_t argumentsOffset;  // of arguments within the item
};
AtomText splitAtom(std::string_view item);

// Calls argument(text, offset) for each piece of an argument list cut at ",";
// a "," at the very end adds no piece.
template <typename Argument>
void forEachArgument(std::string_view arguments, Argument argument) {
  std::size_t offset = 0;
  cutAtCommas(arguments, [&](std::string_view piece) {
    argument(piece, offset);
    offset += piece.size() + 1;
  });
}

inline bool isUpperInitial(std::string_view text) {
  return !text.empty() && text[0] >= 'A' && text[0] <= 'Z';
}
inline bool isDigitInitial(std::string_view text) {
  return !text.empty() && text[0] >= '0' && text[0] <= '9';
}

// --- templates -----------------------------------------------------------------

template <typename Item>
void forEachBodyItem(std::string_view body, Item item) {
  std::string_view rest = body;
  while (!rest.empty()) {
    const std::size_t offset = static_cast<std::size_t>(rest.data() - body.data());
    std::size_t split = rest.find(',');
    std::string_view text = rest.substr(0, split);
    bool unclosed = false;
    std::size_t open = text.find('(');
    if (open != std::string_view::npos) {
      split = rest.find(')', open + 1);
      unclosed = split == std::string_view::npos;
      text = unclosed ? rest : rest.substr(0, split + 1);
    }
    bool last = split == std::string_view::npos;
    if (!last) rest.remove_prefix(split + 1);
    item(BodyPiece{text, offset, unclosed});
    if (last) break;
  }
}

}  // namespace relrule
