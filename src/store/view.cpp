#include "store/view.h"

#include <algorithm>

namespace relrule {
namespace {

// Does a view row, given by its slots, pass the pattern? Its walk ends at the
// first null slot, or reads it as an empty value when padded.
template <typename Slot>
bool slotsPass(Slot slot, std::size_t width, const CompiledPattern& pattern, bool padded) {
  const std::size_t n = width < pattern.size() ? width : pattern.size();
  for (std::size_t k = 0; k < n; ++k) {
    const Field* cell = slot(k);
    if (cell == nullptr && !padded) return true;
    if (!pattern.passes(k, slotValue(cell))) return false;
  }
  return true;
}

}  // namespace

View selectView(const Table& source, const CompiledPattern& pattern, Schema schema,
                const SelectOptions& options) {
  View v;
  v.schema = std::move(schema);
  const std::size_t width = v.width();
  const CompiledPattern* rowFilter = options.rowFilter;
  if (rowFilter != nullptr && rowFilter->acceptsAll()) rowFilter = nullptr;
  const bool all = pattern.acceptsAll() && rowFilter == nullptr;
  std::size_t matches = 0;
  v.cells.reserve(source.rowCount() * width);
  for (std::size_t r = 0; r < source.rowCount(); ++r) {
    RowView row = source.row(r);
    if (!all && !pattern.matches(row)) continue;
    ++matches;
    if (rowFilter != nullptr &&
        !slotsPass([&](std::size_t k) { return k < row.size() ? &row[k] : nullptr; }, width,
                   *rowFilter, options.padded))
      continue;
    for (std::size_t k = 0; k < width; ++k) v.cells.push_back(k < row.size() ? &row[k] : nullptr);
    ++v.rows;
  }
  if (options.patternMatches != nullptr) *options.patternMatches = matches;
  return v;
}

void filterView(View& view, const CompiledPattern& pattern, bool padded) {
  if (pattern.acceptsAll()) return;
  const std::size_t width = view.width();
  std::size_t kept = 0;
  for (std::size_t r = 0; r < view.rows; ++r) {
    const Field* const* row = view.row(r);
    if (!slotsPass([row](std::size_t k) { return row[k]; }, width, pattern, padded)) continue;
    if (kept != r)
      std::copy(row, row + width, view.cells.begin() + static_cast<std::ptrdiff_t>(kept * width));
    ++kept;
  }
  view.rows = kept;
  view.cells.resize(kept * width);
}

std::vector<int> projectionColumns(const Schema& from, const Schema& onto) {
  std::vector<int> columns;
  columns.reserve(onto.size());
  for (const Column& c : onto) columns.push_back(columnIndex(from, c.first));
  return columns;
}

Table projectView(const View& view, const std::vector<int>& columns, const Schema& schema,
                  std::string name) {
  Table result(std::move(name));
  for (const Column& c : schema) result.addColumn(c.first, c.second);
  result.reserveRows(view.rows, view.rows * columns.size());
  for (std::size_t r = 0; r < view.rows; ++r) {
    const Field* const* row = view.row(r);
    for (int p : columns) result.appendCell(*filledSlot(p >= 0 ? row[p] : nullptr));
    result.endRow();
  }
  return result;
}

Table materialize(const View& view, std::string name) {
  Table result(std::move(name));
  result.setSchema(view.schema);
  result.reserveRows(view.rows, view.cells.size());
  for (std::size_t r = 0; r < view.rows; ++r) {
    const Field* const* row = view.row(r);
    for (std::size_t k = 0; k < view.width() && row[k]; ++k) result.appendCell(*row[k]);
    result.endRow();
  }
  return result;
}

}  // namespace relrule
