// Natural join of two views: the cross product when no column pairs up, the
// hash join that a partitioned index over the right view gives, an index
// kept across joins (JoinIndex), and a join projected straight into a head
// relation. Which columns pair up is the schema code's (store/schema.h).
// Large joins run in ordered chunks of left rows on the workers; the rows
// and their order never depend on the number of threads.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "base/workers.h"
#include "exec/view.h"
#include "store/schema.h"
#include "store/selection.h"
#include "store/table.h"

namespace relrule {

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
