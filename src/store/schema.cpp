/*
 * Matches columns by name to plan joins and projections. Pairing indexes the right names, lets the
 * left columns claim them, then walks the right columns in order and files each as key or carried.
 * The check for further tests reads that result, so it must be given the same right schema.
 */
#include "store/schema.h"

#include <string_view>
#include <unordered_map>
#include <utility>

namespace relrule {

JoinColumns pairColumns(const Schema& left, const Schema& right) {
  Schema schema = left;
  JoinColumns columns = pairColumnsOnto(schema, right);
  columns.schema = std::move(schema);
  return columns;
}

JoinColumns pairColumnsOnto(Schema& left, const Schema& right) {
  std::unordered_map<std::string_view, std::size_t> firstRight;
  // try_emplace keeps the first of equal names; a second right column of that name stays unmatched
  // and is carried.
  for (std::size_t j = 0; j < right.size(); ++j) firstRight.try_emplace(right[j].first, j);
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> leftFor(right.size(), kNone);
  for (std::size_t i = 0; i < left.size(); ++i) {
    auto it = firstRight.find(left[i].first);
    // A later left column overwrites an earlier one: with left A, A and right A, leftFor[0] ends
    // as 1.
    if (it != firstRight.end()) leftFor[it->second] = i;
  }
  JoinColumns columns;
  for (std::size_t j = 0; j < right.size(); ++j) {
    if (leftFor[j] == kNone) {
      columns.carried.push_back(j);
      left.push_back(right[j]);
    } else {
      columns.rightKeys.push_back(j);
      columns.leftKeys.push_back(leftFor[j]);
    }
  }
  return columns;
}

bool testsRightRows(const Schema& right, const JoinColumns& columns) {
  std::vector<bool> matched(right.size(), false);
  for (std::size_t j : columns.rightKeys) matched[j] = true;
  for (std::size_t j = 0; j < right.size(); ++j) {
    const char code = matched[j] ? '\0' : TypeCode(right[j].second).singleChar();
    if (code == 'V' || code == '=' || code == '<' || code == '>') return true;
  }
  return false;
}

std::vector<int> projectionColumns(const Schema& from, const Schema& onto) {
  std::vector<int> columns;
  columns.reserve(onto.size());
  for (const Column& c : onto) columns.push_back(columnIndex(from, c.first));
  return columns;
}

}  // namespace relrule
