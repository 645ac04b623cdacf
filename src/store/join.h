// Natural join of two views, in three parts: which columns pair up (the
// join's schema, shared with the rule plan so that explanations and
// evaluation agree), the cross product when none does, and the hash join
// that a partitioned index over the right view gives. Large joins run in
// ordered chunks of left rows on the workers; the rows and their order never
// depend on the number of threads.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "store/selection.h"
#include "store/table.h"
#include "store/view.h"
#include "store/workers.h"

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

// What a join does beyond forming its rows.
struct JoinOptions {
  // A pattern that every joined row must also pass (tested as filterView
  // tests it); rows that fail it are never stored.
  const CompiledPattern* rowFilter = nullptr;
  // When given, receives how many rows the join formed before rowFilter.
  std::size_t* formedRows = nullptr;
};

// Every left row with every right row, left-major.
View crossProduct(const View& left, const View& right, const JoinColumns& columns,
                  const JoinOptions& options = {}, Workers& workers = Workers::serial());

// Every left row with each right row whose key cells equal its own, left
// rows in order and, for each, its matching right rows in order. A cell a
// row lacks matches and reads as an empty value.
View hashJoin(const View& left, const View& right, const JoinColumns& columns,
              const JoinOptions& options = {}, Workers& workers = Workers::serial());

// A hash index over the rows of a view by some of its columns, which owns
// that view and can serve every join that probes those columns for as long
// as the relation the view points into neither changes nor gains rows. It
// serves only joins that test no right row beyond its key (see
// testsRightRows).
class JoinIndex {
 public:
  JoinIndex(View right, std::vector<std::size_t> keys, Workers& workers = Workers::serial());
  ~JoinIndex();
  JoinIndex(const JoinIndex&) = delete;
  JoinIndex& operator=(const JoinIndex&) = delete;

  const View& view() const;
  const std::vector<std::size_t>& keys() const;
  // The memory the index and its view hold.
  std::size_t bytes() const;

 private:
  friend View hashJoin(const View&, const JoinIndex&, const JoinColumns&, const JoinOptions&,
                       Workers&);
  friend Table joinProjected(const View&, const JoinIndex&, const JoinColumns&,
                             const std::vector<int>&, Table, const JoinOptions&, Workers&);
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// Does a join with this right schema test its right rows beyond their key?
// A right column that no left column matches and whose type is a condition
// code tests every right row against the column's name, as the join's
// per-row selection would. Every column the system makes has type "S", so
// this is normally false.
bool testsRightRows(const Schema& right, const JoinColumns& columns);

// hashJoin with a prepared index over the right rows, whose key columns must
// be columns.rightKeys; columns.carried indexes the index's view. The join
// must not test its right rows (testsRightRows false).
View hashJoin(const View& left, const JoinIndex& right, const JoinColumns& columns,
              const JoinOptions& options = {}, Workers& workers = Workers::serial());

// The natural join with the rows and row order of operator+: the hash join on
// the paired columns, or the cross product when no column pairs.
View join(const View& left, const View& right, const JoinColumns& columns,
          const JoinOptions& options = {}, Workers& workers = Workers::serial());
inline View join(const View& left, const View& right) {
  return join(left, right, pairColumns(left.schema, right.schema));
}

// The rows of join(left, right, ...) projected as projectView(joined,
// projection, ...) projects them, appended to into, which is given back. A
// hash join keeps each row as the numbers of its left and right row until
// the cells are copied, rather than as a view of slots. Neither side may
// point into into's cells: they may move as into grows.
Table joinProjected(const View& left, const View& right, const JoinColumns& columns,
                    const std::vector<int>& projection, Table into, const JoinOptions& options = {},
                    Workers& workers = Workers::serial());
// The same with a prepared index over the right rows, as hashJoin takes it.
Table joinProjected(const View& left, const JoinIndex& right, const JoinColumns& columns,
                    const std::vector<int>& projection, Table into, const JoinOptions& options = {},
                    Workers& workers = Workers::serial());

}  // namespace relrule
