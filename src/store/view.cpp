#include "store/view.h"

#include <algorithm>
#include <cstring>

namespace relrule {
namespace {

// Rows per chunk below which a loop is not worth splitting.
constexpr std::size_t kGrain = 16384;

}  // namespace

View selectView(const Table& source, const CompiledPattern& pattern, Schema schema,
                const SelectOptions& options, Workers& workers) {
  View v;
  v.schema = std::move(schema);
  const std::size_t width = v.width();
  const CompiledPattern* rowFilter = options.rowFilter;
  if (rowFilter != nullptr && rowFilter->acceptsAll()) rowFilter = nullptr;
  const bool all = pattern.acceptsAll() && rowFilter == nullptr;
  const std::size_t rows = source.rowCount();
  const std::size_t n = workers.chunks(rows, kGrain);
  std::vector<SlotArray> parts(n);
  std::vector<std::size_t> matches(n, 0), kept(n, 0);
  workers.forEach(n, [&](std::size_t i) {
    const std::size_t first = chunkBegin(rows, n, i), last = chunkBegin(rows, n, i + 1);
    SlotArray& out = parts[i];
    out.reserve((last - first) * width);
    std::size_t matched = 0, stored = 0;
    for (std::size_t r = first; r < last; ++r) {
      RowView row = source.row(r);
      if (!all && !pattern.matches(row)) continue;
      ++matched;
      auto slot = [&row](std::size_t k) { return k < row.size() ? &row[k] : nullptr; };
      if (rowFilter != nullptr && !slotsPassWith(slot, width, *rowFilter, options.padded)) continue;
      for (std::size_t k = 0; k < width; ++k) out.push_back(slot(k));
      ++stored;
    }
    matches[i] = matched;
    kept[i] = stored;
  });
  for (std::size_t i = 0; i < n; ++i) v.rows += kept[i];
  if (options.patternMatches != nullptr) {
    std::size_t total = 0;
    for (std::size_t m : matches) total += m;
    *options.patternMatches = total;
  }
  stitch(parts, v.cells, workers);
  return v;
}

void filterView(View& view, const CompiledPattern& pattern, bool padded, Workers& workers) {
  if (pattern.acceptsAll()) return;
  const std::size_t width = view.width();
  const std::size_t rows = view.rows;
  const std::size_t n = workers.chunks(rows, kGrain);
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
    if (to != first && kept[i] != 0)
      std::memmove(view.cells.data() + to * width, view.cells.data() + first * width,
                   kept[i] * width * sizeof(const Field*));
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

void stitch(std::vector<SlotArray>& parts, SlotArray& out, Workers& workers) {
  if (parts.size() == 1) {
    out = std::move(parts[0]);
    parts[0] = SlotArray();
    return;
  }
  std::vector<std::size_t> offsets(parts.size() + 1, 0);
  for (std::size_t i = 0; i < parts.size(); ++i) offsets[i + 1] = offsets[i] + parts[i].size();
  out.clear();
  out.shrink_to_fit();
  // The new slots are left unset until their part is copied in, so the pages
  // of the whole are touched only as the parts are freed.
  out.resize(offsets.back());
  workers.forEach(parts.size(), [&](std::size_t i) {
    std::copy(parts[i].begin(), parts[i].end(),
              out.begin() + static_cast<std::ptrdiff_t>(offsets[i]));
    SlotArray().swap(parts[i]);
  });
}

}  // namespace relrule
