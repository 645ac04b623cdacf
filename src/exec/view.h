// View: a relation whose cells point into relations that outlive it. The rule
// phase selects, joins and filters views, so that no cell text is copied until
// the derived rows are projected into their head relation. Each row has
// exactly `width()` slots; a null slot means the row ended before that column
// (its relation held a short row). The selections and projections cut the
// rows they walk into ordered chunks for the workers and keep the rows in
// order; materialize and fillSlots walk them on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/workers.h"
#include "store/schema.h"
#include "store/selection.h"
#include "store/table.h"

namespace relrule {

using SlotArray = std::vector<const Field*, BigAllocator<const Field*>>;

struct View {
  Schema schema;
  std::size_t rows = 0;
  // The slots, rows * width() of them, row-major; none while dense is set.
  SlotArray cells;
  // When not null, the view holds every row of a relation whose rows all
  // hold denseStride cells, in order, and slot k of row r points at
  // dense[r * denseStride + k]: the view needs no slots of its own, and a
  // loop that reads cells at random reaches them with one read less.
  const Field* dense = nullptr;
  std::size_t denseStride = 0;

  std::size_t width() const { return schema.size(); }
  // Slot k of row r.
  const Field* slot(std::size_t r, std::size_t k) const {
    return dense != nullptr ? dense + r * denseStride + k : cells[r * width() + k];
  }
  // Where row r's slots lie, in a view that has them (dense not set).
  const Field* const* slotRow(std::size_t r) const { return cells.data() + r * width(); }
};

// Gives a view that reads its cells straight from its relation slots of its
// own, for an operation that moves or drops them.
void fillSlots(View& view);

// The text a view slot holds; a null slot reads as the empty value.
inline std::string_view slotValue(const Field* slot) {
  return slot ? std::string_view(slot->getValue()) : std::string_view();
}
// The cell a view slot stands for; a null slot stands for an empty unquoted value.
inline const Field* filledSlot(const Field* slot) {
  return slot ? slot : &missingCell();
}

// Does a row of width slots, slot(k) giving slot k, pass the pattern? Its
// walk ends at the first null slot, or reads a null slot as an empty value
// when padded.
template <typename Slot>
bool slotsPassWith(Slot slot, std::size_t width, const CompiledPattern& pattern, bool padded) {
  // A padded walk never ends early, so only the tested entries need a look.
  if (padded) return pattern.rowPasses(width, [&](std::size_t k) { return slotValue(slot(k)); });
  const std::size_t n = width < pattern.size() ? width : pattern.size();
  for (std::size_t k = 0; k < n; ++k) {
    const Field* cell = slot(k);
    if (cell == nullptr && !padded) return true;
    if (!pattern.cellPasses(k, slotValue(cell))) return false;
  }
  return true;
}
inline bool slotsPass(const Field* const* row, std::size_t width, const CompiledPattern& pattern,
                      bool padded) {
  return slotsPassWith([row](std::size_t k) { return row[k]; }, width, pattern, padded);
}

// Ordered output of a loop cut into n chunks, written in place rather than
// gathered: count(i) gives how many rows chunk i yields; then, once room(total)
// has set aside room for them all, fill(i, first) writes chunk i's rows from
// row first on. Gives the total.
template <typename Count, typename Room, typename Fill>
std::size_t countThenFill(Workers& workers, std::size_t n, Count count, Room room, Fill fill) {
  std::vector<std::size_t> first(n + 1, 0);
  workers.forEach(n, [&](std::size_t i) { first[i + 1] = count(i); });
  for (std::size_t i = 0; i < n; ++i) first[i + 1] += first[i];
  room(first[n]);
  workers.forEach(n, [&](std::size_t i) { fill(i, first[i]); });
  return first[n];
}

// What selectView does beyond the source pattern.
struct SelectOptions {
  // A pattern that each resulting view row must also pass, tested as
  // filterView tests it, so that filtering the view costs no second pass.
  const CompiledPattern* rowFilter = nullptr;
  // rowFilter reads a cell the row lacks as an empty value (as a joined row
  // does) instead of ending the row's walk there.
  bool padded = false;
  // When given, receives how many rows passed the source pattern alone.
  std::size_t* rowsPassing = nullptr;
  // When given, one entry per cell of source's rows: the numbers of that
  // column (see NumberColumn), or empty. Where numberTests finds that
  // comparisons are all the selection tests, and every column they compare
  // has its numbers here, the rows are tested by those numbers alone,
  // without a look at their cells.
  const std::vector<std::span<const std::int32_t>>* numberColumns = nullptr;
};

// A comparison by "<" (less) or ">" of a column with bound, of an entry of a
// selection's pattern (filter false) or of its row filter.
struct NumberTest {
  std::size_t column;
  std::int32_t bound;
  bool less;
  bool filter;
};
// At most this many comparisons of a selection are made by numbers.
inline constexpr std::size_t kMaxNumberTests = 4;
// The comparisons that selectView makes of source's rows by pattern and
// rowFilter, for a view of width columns, where they are all it tests:
// where the rows all hold the same number of cells, at least width, and each
// test that their walk reaches is a comparison, at most kMaxNumberTests of
// them. None otherwise: the columns' numbers would not spare the cells.
std::vector<NumberTest> numberTests(const Table& source, const CompiledPattern& pattern,
                                    const CompiledPattern* rowFilter, std::size_t width);

// The rows of source that pass pattern (tested over their whole length, as
// Table::select does), under the given schema, which must have as many
// columns as the source.
View selectView(const Table& source, const CompiledPattern& pattern, Schema schema,
                const SelectOptions& options = {}, Workers& workers = Workers::serial());

// One of several selections from the same relation (see selectViews).
struct Selection {
  const CompiledPattern* pattern;
  Schema schema;
  SelectOptions options;
};
// At most this many selections go through one pass.
inline constexpr std::size_t kMaxSelections = 8;

// The views that selectView gives for each selection, from one pass over the
// source's rows [firstRow, lastRow), so that a relation that several rules
// select from is read once for them all.
std::vector<View> selectViews(const Table& source, const std::vector<Selection>& selections,
                              std::size_t firstRow, std::size_t lastRow,
                              Workers& workers = Workers::serial());

// All rows of a relation, as a view.
inline View viewOf(const Table& source) {
  return selectView(source, CompiledPattern(SelectionPattern()), source.getSchema());
}

// Keeps the rows that pass the pattern; a row's walk ends at its first null
// slot, as the walk of a short row ends at its last cell. With padded, a null
// slot is tested as an empty value instead, as it reads once joined.
void filterView(View& view, const CompiledPattern& pattern, bool padded = false,
                Workers& workers = Workers::serial());

// Copies the view's rows into a relation named name with the given schema,
// cell k of a row taken from the view column columns[k] (an empty unquoted
// value where there is no cell or the position is -1).
Table projectView(const View& view, const std::vector<int>& columns, const Schema& schema,
                  std::string name, Workers& workers = Workers::serial());
// The same, each cell taken from the view's column of the same name.
inline Table projectView(const View& view, const Schema& schema, std::string name) {
  return projectView(view, projectionColumns(view.schema, schema), schema, std::move(name));
}
// Appends the rows projectView would give to into, whose columns are taken
// as they are. The view must not point into into's cells: they may move as
// into grows.
void appendProjected(const View& view, const std::vector<int>& columns, Table& into,
                     Workers& workers = Workers::serial());

// Copies every slot into a relation named name with the view's schema; a null
// slot ends its row.
Table materialize(const View& view, std::string name);

}  // namespace relrule
