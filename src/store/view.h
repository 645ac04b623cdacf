// View: a relation whose cells point into relations that outlive it. The rule
// phase selects, joins and filters views, so that no cell text is copied until
// the derived rows are projected into their head relation. Each row has
// exactly `width()` slots; a null slot means the row ended before that column
// (its relation held a short row).
#pragma once

#include <cstddef>
#include <vector>

#include "store/selection.h"
#include "store/table.h"

namespace relrule {

struct View {
  Schema schema;
  std::size_t rows = 0;
  std::vector<const Field*, BigAllocator<const Field*>> cells;  // rows * width(), row-major

  std::size_t width() const { return schema.size(); }
  const Field* const* row(std::size_t r) const { return cells.data() + r * width(); }
};

// The rows of source that pass pattern (tested over their whole length, as
// Table::select does), under the given schema, which must have as many
// columns as the source. When slotPattern is given, a row must also pass it
// as the resulting view row would in filterView, so that a filter on the view
// costs no second pass.
View selectView(const Table& source, const CompiledPattern& pattern, Schema schema,
                const CompiledPattern* slotPattern = nullptr, bool padded = false);

// All rows of a relation, as a view.
inline View viewOf(const Table& source) {
  return selectView(source, CompiledPattern(SelectionPattern()), source.getSchema());
}

// Natural join of two views, with the rows and row order of operator+.
View join(const View& left, const View& right);

// Keeps the rows that pass the pattern; a row's walk ends at its first null
// slot, as the walk of a short row ends at its last cell. With padded, a null
// slot is tested as an empty value instead, as it reads once joined.
void filterView(View& view, const CompiledPattern& pattern, bool padded = false);

// Copies the view's rows into a relation named name with the given schema,
// each cell taken from the view's column of the same name (the last column
// when none bears it; an empty unquoted value where there is no cell).
Table projectView(const View& view, const Schema& schema, std::string name);

// Copies every slot into a relation named name with the view's schema; a null
// slot ends its row.
Table materialize(const View& view, std::string name);

}  // namespace relrule
