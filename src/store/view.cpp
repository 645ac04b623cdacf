#include "store/view.h"

#include <algorithm>
#include <cstdint>

namespace relrule {

View selectView(const Table& source, const CompiledPattern& pattern, Schema schema,
                const SelectOptions& options, Workers& workers) {
  View v;
  v.schema = std::move(schema);
  const std::size_t width = v.width();
  const CompiledPattern* rowFilter = options.rowFilter;
  if (rowFilter != nullptr && rowFilter->acceptsAll()) rowFilter = nullptr;
  const bool all = pattern.acceptsAll() && rowFilter == nullptr;
  const std::size_t rows = source.rowCount();
  auto slotOf = [&](RowView row, std::size_t k) { return k < row.size() ? &row[k] : nullptr; };

  // What the tests make of row r: 0, it fails the pattern; 1, it passes the
  // pattern but not the row filter; 2, it is kept. Rows of one length, none
  // shorter than the view (the usual case), lack no cell either test reads;
  // their loop holds the tests at hand rather than reading them from the
  // patterns for every row.
  const std::size_t cells = source.uniformWidth();
  const bool even = cells != Table::kMixedWidths && cells >= width;
  const Field* first = even && rows != 0 ? source.row(0).data() : nullptr;
  const CompiledPattern::Tests tests = pattern.tests();
  const CompiledPattern::Tests filterTests = (rowFilter ? *rowFilter : pattern).tests();
  const bool filtered = rowFilter != nullptr;
  auto evenOutcome = [tests, filterTests, filtered, cells, width](const Field* row) -> int {
    if (!tests.passFirst(cells, row)) return 0;
    if (filtered && !filterTests.passFirst(width, row)) return 1;
    return 2;
  };
  auto unevenOutcome = [&](std::size_t r) -> int {
    RowView row = source.row(r);
    if (!pattern.matches(row)) return 0;
    if (rowFilter == nullptr) return 2;
    // The row's walk ends with its cells unless a missing cell reads as empty.
    const std::size_t n = row.size();
    const bool passes =
        options.padded
            ? rowFilter->passesFirst(
                  width,
                  [&](std::size_t k) { return k < n ? row[k].getValue() : std::string_view(); })
            : rowFilter->passesFirst(n < width ? n : width,
                                     [&](std::size_t k) { return row[k].getValue(); });
    return passes ? 2 : 1;
  };
  const std::size_t n = workers.chunks(rows, Workers::kRowGrain);

  if (n == 1) {
    // Room is set aside for every row, each slot written once; pages past
    // the rows kept are never touched.
    v.cells.resize(rows * width);
    const Field** to = v.cells.data();
    std::size_t matched = 0, kept = 0;
    if (even) {
      const Field* row = first;
      for (std::size_t r = 0; r < rows; ++r, row += cells) {
        const int o = all ? 2 : evenOutcome(row);
        matched += o != 0;
        if (o != 2) continue;
        for (std::size_t k = 0; k < width; ++k) to[k] = row + k;
        to += width;
        ++kept;
      }
    } else {
      for (std::size_t r = 0; r < rows; ++r) {
        const int o = all ? 2 : unevenOutcome(r);
        matched += o != 0;
        if (o != 2) continue;
        RowView row = source.row(r);
        for (std::size_t k = 0; k < width; ++k) *to++ = slotOf(row, k);
        ++kept;
      }
    }
    v.rows = kept;
    v.cells.resize(kept * width);
    if (options.patternMatches != nullptr) *options.patternMatches = matched;
    return v;
  }

  // In chunks: the first pass tests every row and counts, the second writes
  // the kept rows' slots straight into their place.
  std::vector<std::uint8_t> kept(rows);
  std::vector<std::size_t> matches(n, 0);
  v.rows = countThenFill(
      workers, n,
      [&](std::size_t i) {
        std::size_t matched = 0, stored = 0;
        const auto evenHere = evenOutcome;  // held in this thread's registers
        for (std::size_t r = chunkBegin(rows, n, i); r < chunkBegin(rows, n, i + 1); ++r) {
          const int o = all ? 2 : even ? evenHere(first + r * cells) : unevenOutcome(r);
          matched += o != 0;
          stored += o == 2;
          kept[r] = o == 2;
        }
        matches[i] = matched;
        return stored;
      },
      [&](std::size_t total) { v.cells.resize(total * width); },
      [&](std::size_t i, std::size_t first) {
        const Field** to = v.cells.data() + first * width;
        for (std::size_t r = chunkBegin(rows, n, i); r < chunkBegin(rows, n, i + 1); ++r) {
          if (!kept[r]) continue;
          RowView row = source.row(r);
          for (std::size_t k = 0; k < width; ++k) *to++ = slotOf(row, k);
        }
      });
  if (options.patternMatches != nullptr) {
    std::size_t total = 0;
    for (std::size_t m : matches) total += m;
    *options.patternMatches = total;
  }
  return v;
}

void filterView(View& view, const CompiledPattern& pattern, bool padded, Workers& workers) {
  if (pattern.acceptsAll()) return;
  const std::size_t width = view.width();
  const std::size_t rows = view.rows;
  const std::size_t n = workers.chunks(rows, Workers::kRowGrain);
  // Each chunk moves its kept rows to the front of its own range; then the
  // ranges close up, in order.
  std::vector<std::size_t> kept(n, 0);
  workers.forEach(n, [&](std::size_t i) {
    const std::size_t first = chunkBegin(rows, n, i), last = chunkBegin(rows, n, i + 1);
    const Field** cells = view.cells.data();
    std::size_t to = first;
    for (std::size_t r = first; r < last; ++r) {
      const Field* const* row = cells + r * width;
      if (!slotsPass(row, width, pattern, padded)) continue;
      if (to != r) std::copy(row, row + width, cells + to * width);
      ++to;
    }
    kept[i] = to - first;
  });
  std::size_t to = kept[0];
  for (std::size_t i = 1; i < n; ++i) {
    const std::size_t first = chunkBegin(rows, n, i);
    if (to != first && kept[i] != 0) {
      // Ranges may overlap; the kept rows only move to lower places.
      const auto from = view.cells.begin() + static_cast<std::ptrdiff_t>(first * width);
      std::copy(from, from + static_cast<std::ptrdiff_t>(kept[i] * width),
                view.cells.begin() + static_cast<std::ptrdiff_t>(to * width));
    }
    to += kept[i];
  }
  view.rows = to;
  view.cells.resize(to * width);
}

std::vector<int> projectionColumns(const Schema& from, const Schema& onto) {
  std::vector<int> columns;
  columns.reserve(onto.size());
  for (const Column& c : onto) columns.push_back(columnIndex(from, c.first));
  return columns;
}

Table projectView(const View& view, const std::vector<int>& columns, const Schema& schema,
                  std::string name, Workers& workers) {
  Table result(std::move(name));
  for (const Column& c : schema) result.addColumn(c.first, c.second);
  result.appendRows(
      view.rows, columns.size(),
      [&](std::size_t r, std::size_t k) -> const Field& {
        // The cells of a joined row lie anywhere: fetch a later row's early.
        constexpr std::size_t kAhead = 8;
        if (k == 0 && r + kAhead < view.rows) {
          const Field* const* ahead = view.row(r + kAhead);
          for (int p : columns)
            if (p >= 0 && ahead[p] != nullptr) __builtin_prefetch(ahead[p]);
        }
        const int p = columns[k];
        return *filledSlot(p >= 0 ? view.row(r)[p] : nullptr);
      },
      workers);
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
