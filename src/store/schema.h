// The schema code: how the columns of two relations pair up in a natural
// join, and where each column of a projection comes from. The rule plan and
// the operators that evaluate it both ask this code, so that what explain
// and check say of a rule is what evaluation does.
#pragma once

#include <cstddef>
#include <vector>

#include "store/table.h"

namespace relrule {

// How two schemas join. Each left column pairs with the first right column
// of its name; when two left columns pair with one right column, the later
// left column is the one the right rows must equal. The result has the left
// columns, then the right columns that paired with none.
struct JoinColumns {
  std::vector<std::size_t> rightKeys;  // right columns that take part in the match, ascending
  std::vector<std::size_t> leftKeys;   // for each right key, the left column it must equal
  std::vector<std::size_t> carried;    // right columns that enter the result
  Schema schema;                       // of the result

  bool crossProduct() const { return rightKeys.empty(); }
};

// Pairs the columns of two schemas by name, as described above.
JoinColumns pairColumns(const Schema& left, const Schema& right);
// The same, with the right columns that paired with none appended to left,
// which thus becomes the result's schema; the schema given back is empty. A
// chain of many joins keeps one growing schema rather than one per join.
JoinColumns pairColumnsOnto(Schema& left, const Schema& right);

// Does a join with this right schema test its right rows beyond their key?
// A right column that no left column matches and whose type is a condition
// code tests every right row against the column's name, as the join's
// per-row selection would. Every column the system makes has type "S", so
// this is normally false.
bool testsRightRows(const Schema& right, const JoinColumns& columns);

// For each column of onto, the position of the first column of from that
// bears its name; the last column of from when none does (-1 when from has no
// columns).
std::vector<int> projectionColumns(const Schema& from, const Schema& onto);

}  // namespace relrule
