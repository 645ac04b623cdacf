#include "exec/view.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <stdexcept>

#include "base/pages.h"
#include "base/tuning.h"

namespace relrule {

namespace {

// What one selection's tests make of a row of its source.
enum class Outcome : std::uint8_t {
  kFails,      // the row fails the pattern
  kMatchOnly,  // it passes the pattern but not the row filter
  kKept,       // it passes both: the view keeps it
};
// Does the row pass the pattern (whatever the row filter makes of it)?
constexpr bool passesPattern(Outcome o) {
  return o != Outcome::kFails;
}
constexpr bool isKept(Outcome o) {
  return o == Outcome::kKept;
}

// The tests of one selection, giving each row's Outcome. Rows of one width, none shorter than the
// view (the usual case), lack no cell either test reads; their test holds the tests at hand rather
// than reading them from the patterns for every row. A copy made on a thread keeps them in that
// thread's registers.
class RowTests {
 public:
  RowTests(const Table& source, const CompiledPattern& pattern, std::size_t width,
           const SelectOptions& options)
      : source_(&source),
        pattern_(&pattern),
        rowFilter_(options.rowFilter != nullptr && !options.rowFilter->passesEveryRow()
                       ? options.rowFilter
                       : nullptr),
        padded_(options.padded),
        width_(width),
        cells_(source.uniformWidth()),
        uniform_(cells_ != Table::kMixedWidths && cells_ >= width),
        all_(pattern.passesEveryRow() && rowFilter_ == nullptr),
        first_(uniform_ && source.rowCount() != 0 ? source.row(0).data() : nullptr),
        rows_(source.rowCount()),
        ahead_(uniform_ && cells_ != 0 && trickOn(Trick::kScanPrefetch)
                   ? std::max<std::size_t>(2048 / (cells_ * sizeof(Field)), 1)
                   : 0),
        tests_(pattern.tests()),
        filterTests_((rowFilter_ ? *rowFilter_ : pattern).tests()) {
    if (uniform_ && options.numberColumns != nullptr)
      useNumbers(*options.numberColumns, numberTests(source, pattern, rowFilter_, width));
  }

  bool all() const { return all_; }
  bool uniform() const { return uniform_; }
  std::size_t cells() const { return cells_; }
  const Field* first() const { return first_; }

  // Fetches the cells of a row some way past row r into the cache, for a
  // pass over rows of one width in order: they are seldom still in the
  // cache, and the processor's own fetching ahead stops at each page's end.
  void fetchAhead(std::size_t r) const {
    if (ahead_ != 0 && r + ahead_ < rows_) __builtin_prefetch(first_ + (r + ahead_) * cells_);
  }

  Outcome outcome(std::size_t r) const {
    return all_ ? Outcome::kKept : uniform_ ? uniformOutcome(r) : ununiformOutcome(r);
  }
  // The outcome of row r of rows of one width.
  Outcome uniformOutcome(std::size_t r) const {
    return numbersOnly_ ? numberOutcome(r) : cellOutcome(first_ + r * cells_);
  }
  // Is every test one of a column's numbers (see NumberColumn)? numberOutcome
  // then gives a row's outcome without a look at its cells.
  bool numbersOnly() const { return numbersOnly_; }
  Outcome numberOutcome(std::size_t r) const {
    for (std::size_t i = 0; i < numberCount_; ++i) {
      const ByNumber& t = numberTests_[i];
      const std::int32_t number = t.numbers[r];
      if (t.less ? !(number < t.bound) : !(number > t.bound))
        return t.filter ? Outcome::kMatchOnly : Outcome::kFails;
    }
    return Outcome::kKept;
  }
  // The outcome of a row of rows of one width, its cells starting at row.
  Outcome cellOutcome(const Field* row) const {
    if (!tests_.rowPasses(cells_, row)) return Outcome::kFails;
    if (rowFilter_ != nullptr && !filterTests_.rowPasses(width_, row)) return Outcome::kMatchOnly;
    return Outcome::kKept;
  }
  Outcome ununiformOutcome(std::size_t r) const {
    RowView row = source_->row(r);
    if (!pattern_->rowPasses(row)) return Outcome::kFails;
    if (rowFilter_ == nullptr) return Outcome::kKept;
    // The row's walk ends with its cells unless a missing cell reads as empty.
    const std::size_t n = row.size();
    const bool passes =
        padded_ ? rowFilter_->rowPasses(
                      width_,
                      [&](std::size_t k) { return k < n ? row[k].getValue() : std::string_view(); })
                : rowFilter_->rowPasses(n < width_ ? n : width_,
                                        [&](std::size_t k) { return row[k].getValue(); });
    return passes ? Outcome::kKept : Outcome::kMatchOnly;
  }

 private:
  const Table* source_;
  const CompiledPattern* pattern_;
  const CompiledPattern* rowFilter_;
  bool padded_;
  std::size_t width_, cells_;
  bool uniform_, all_;
  const Field* first_;
  std::size_t rows_, ahead_;  // ahead_: how many rows on fetchAhead fetches, or 0
  CompiledPattern::Tests tests_, filterTests_;
  // A comparison made by a column's numbers (see NumberTest).
  struct ByNumber {
    const std::int32_t* numbers;
    std::int32_t bound;
    bool less;
    bool filter;
  };
  ByNumber numberTests_[kMaxNumberTests] = {};
  std::size_t numberCount_ = 0;
  // Is every test of a row one of numberTests_? The row's cells are then
  // never read, nor fetched ahead.
  bool numbersOnly_ = false;

  // Sets up numberTests_ for the tests, if there are any and each column
  // they compare has as many numbers in columns as there are rows.
  void useNumbers(const std::vector<std::span<const std::int32_t>>& columns,
                  const std::vector<NumberTest>& tests) {
    if (tests.empty() || columns.size() != cells_) return;
    for (const NumberTest& t : tests)
      if (columns[t.column].size() != rows_) return;
    for (const NumberTest& t : tests)
      numberTests_[numberCount_++] = ByNumber{columns[t.column].data(), t.bound, t.less, t.filter};
    numbersOnly_ = true;
    ahead_ = 0;
  }
};

// Writes the slots of source row r, width of them, at to; gives the place
// behind them.
const Field** writeSlots(const Table& source, std::size_t r, std::size_t width, const Field** to) {
  RowView row = source.row(r);
  for (std::size_t k = 0; k < width; ++k) *to++ = k < row.size() ? &row[k] : nullptr;
  return to;
}

}  // namespace

std::vector<NumberTest> numberTests(const Table& source, const CompiledPattern& pattern,
                                    const CompiledPattern* rowFilter, std::size_t width) {
  const std::size_t cells = source.uniformWidth();
  if (cells == Table::kMixedWidths || cells < width) return {};
  std::vector<NumberTest> tests;
  auto add = [&](bool filter) {
    return [&tests, filter](std::size_t column, bool less, std::int32_t bound) {
      tests.push_back(NumberTest{column, bound, less, filter});
    };
  };
  // The walks RowTests makes: the pattern's over the row's cells, the row
  // filter's over the view's columns.
  if (!pattern.tests().comparisonsBefore(cells, add(false))) return {};
  if (rowFilter != nullptr && !rowFilter->tests().comparisonsBefore(width, add(true))) return {};
  if (tests.size() > kMaxNumberTests) return {};
  return tests;
}

namespace {

// Points the view at the rows of its source in place, for a view that keeps
// every row of rows of one width.
void readInPlace(View& v, const RowTests& tests) {
  v.dense = tests.first();
  v.denseStride = tests.cells();
  v.cells = SlotArray();
}

// Fills the view's slots with the rows the tests keep, on this thread;
// gives the rows that pass the pattern. Room is set aside for every row,
// each slot written once; pages past the rows kept are never touched.
std::size_t selectOnOneThread(const Table& source, const RowTests& tests, View& v) {
  const std::size_t width = v.width(), rows = source.rowCount();
  v.cells.resize(rows * width);
  const Field** to = v.cells.data();
  std::size_t matched = 0, kept = 0;
  // Each kind of test gets a loop of its own, so that none asks per row
  // which kind it is.
  auto keepUniform = [&](auto outcome) {
    const std::size_t cells = tests.cells();
    const Field* row = tests.first();
    for (std::size_t r = 0; r < rows; ++r, row += cells) {
      tests.fetchAhead(r);
      const Outcome o = outcome(r, row);
      matched += passesPattern(o);
      if (!isKept(o)) continue;
      for (std::size_t k = 0; k < width; ++k) to[k] = row + k;
      to += width;
      ++kept;
    }
  };
  if (tests.uniform() && tests.numbersOnly()) {
    keepUniform([&](std::size_t r, const Field*) { return tests.numberOutcome(r); });
  } else if (tests.uniform()) {
    keepUniform([&](std::size_t, const Field* row) {
      return tests.all() ? Outcome::kKept : tests.cellOutcome(row);
    });
  } else {
    for (std::size_t r = 0; r < rows; ++r) {
      const Outcome o = tests.outcome(r);
      matched += passesPattern(o);
      if (!isKept(o)) continue;
      to = writeSlots(source, r, width, to);
      ++kept;
    }
  }
  v.rows = kept;
  v.cells.resize(kept * width);
  return matched;
}

// Fills the view's slots with the rows the tests keep, in n chunks on the
// workers: the first pass tests every row and counts, the second writes the
// kept rows' slots straight into their place. Gives the rows that pass the
// pattern.
std::size_t selectInChunks(const Table& source, const RowTests& tests, std::size_t n, View& v,
                           Workers& workers) {
  const std::size_t width = v.width(), rows = source.rowCount();
  std::vector<std::uint8_t> kept(rows);
  std::vector<std::size_t> matches(n, 0);
  v.rows = countThenFill(
      workers, n,
      [&](std::size_t i) {
        std::size_t matched = 0, stored = 0;
        const RowTests here = tests;
        const auto [first, last] = chunkRange(rows, n, i);
        for (std::size_t r = first; r < last; ++r) {
          here.fetchAhead(r);
          const Outcome o = here.outcome(r);
          matched += passesPattern(o);
          stored += isKept(o);
          kept[r] = isKept(o);
        }
        matches[i] = matched;
        return stored;
      },
      [&](std::size_t total) { v.cells.resize(total * width); },
      [&](std::size_t i, std::size_t first) {
        const Field** to = v.cells.data() + first * width;
        const auto [begin, end] = chunkRange(rows, n, i);
        for (std::size_t r = begin; r < end; ++r)
          if (kept[r]) to = writeSlots(source, r, width, to);
      });
  std::size_t total = 0;
  for (std::size_t m : matches) total += m;
  return total;
}

}  // namespace

View selectView(const Table& source, const CompiledPattern& pattern, Schema schema,
                const SelectOptions& options, Workers& workers) {
  View v;
  v.schema = std::move(schema);
  const std::size_t rows = source.rowCount();
  const RowTests tests(source, pattern, v.width(), options);
  std::size_t matched = rows;
  if (tests.all() && tests.uniform() && rows != 0) {
    v.rows = rows;
  } else if (const std::size_t n = workers.chunks(rows, Workers::rowGrain()); n == 1) {
    matched = selectOnOneThread(source, tests, v);
  } else {
    matched = selectInChunks(source, tests, n, v, workers);
  }
  if (options.rowsPassing != nullptr) *options.rowsPassing = matched;
  // A view that keeps every row of rows of one width reads them in place.
  if (tests.uniform() && v.rows == rows && rows != 0) readInPlace(v, tests);
  return v;
}

std::vector<View> selectViews(const Table& source, const std::vector<Selection>& selections,
                              std::size_t firstRow, std::size_t lastRow, Workers& workers) {
  const std::size_t m = selections.size();
  if (m == 0) return {};
  if (m > kMaxSelections) throw std::invalid_argument("selectViews: too many selections");
  lastRow = std::min(lastRow, source.rowCount());
  const std::size_t rows = lastRow - std::min(firstRow, lastRow);
  std::vector<View> views(m);
  std::vector<RowTests> tests;
  tests.reserve(m);
  for (std::size_t s = 0; s < m; ++s) {
    views[s].schema = selections[s].schema;
    tests.emplace_back(source, *selections[s].pattern, views[s].width(), selections[s].options);
  }
  // The first pass tests each row against every selection, once it is at
  // hand, and marks which ones keep it (bit s for selection s); the second
  // writes each kept row's slots into the views that keep it.
  const std::size_t n = workers.chunks(rows, Workers::rowGrain());
  std::vector<std::uint8_t> keptBy(rows);
  std::vector<std::size_t> matched(n * m, 0), stored(n * m, 0);
  workers.forEach(n, [&](std::size_t i) {
    // Counted here, not in the shared arrays, which other threads write too.
    std::size_t matchedHere[kMaxSelections] = {}, storedHere[kMaxSelections] = {};
    const auto [first, last] = chunkRange(rows, n, i);
    for (std::size_t r = first; r < last; ++r) {
      tests[0].fetchAhead(firstRow + r);
      unsigned bits = 0;
      for (std::size_t s = 0; s < m; ++s) {
        const Outcome o = tests[s].outcome(firstRow + r);
        matchedHere[s] += passesPattern(o);
        storedHere[s] += isKept(o);
        bits |= static_cast<unsigned>(isKept(o)) << s;
      }
      keptBy[r] = static_cast<std::uint8_t>(bits);
    }
    std::copy_n(matchedHere, m, &matched[i * m]);
    std::copy_n(storedHere, m, &stored[i * m]);
  });
  // Where each chunk's rows go in each view; a view that keeps every row of
  // rows of one width reads them in place instead (its bit in inPlace).
  std::vector<std::size_t> at(n * m, 0);
  unsigned inPlace = 0;
  for (std::size_t s = 0; s < m; ++s) {
    std::size_t total = 0, matches = 0;
    for (std::size_t i = 0; i < n; ++i) {
      at[i * m + s] = total;
      total += stored[i * m + s];
      matches += matched[i * m + s];
    }
    views[s].rows = total;
    if (tests[s].uniform() && total == rows && rows != 0) {
      views[s].dense = tests[s].first() + firstRow * tests[s].cells();
      views[s].denseStride = tests[s].cells();
      inPlace |= 1u << s;
    } else {
      views[s].cells.resize(total * views[s].width());
    }
    if (selections[s].options.rowsPassing != nullptr) *selections[s].options.rowsPassing = matches;
  }
  workers.forEach(n, [&](std::size_t i) {
    std::vector<const Field**> to(m, nullptr);
    for (std::size_t s = 0; s < m; ++s)
      if ((inPlace >> s & 1u) == 0) {
        to[s] = views[s].cells.data() + at[i * m + s] * views[s].width();
        prefault(to[s], stored[i * m + s] * views[s].width());
      }
    const auto [first, last] = chunkRange(rows, n, i);
    for (std::size_t r = first; r < last; ++r)
      for (unsigned bits = keptBy[r] & ~inPlace; bits != 0; bits &= bits - 1) {
        const auto s = static_cast<std::size_t>(std::countr_zero(bits));
        to[s] = writeSlots(source, firstRow + r, views[s].width(), to[s]);
      }
  });
  return views;
}

void fillSlots(View& view) {
  if (view.dense == nullptr) return;
  const std::size_t width = view.width();
  view.cells.resize(view.rows * width);
  for (std::size_t r = 0; r < view.rows; ++r)
    for (std::size_t k = 0; k < width; ++k) view.cells[r * width + k] = view.slot(r, k);
  view.dense = nullptr;
}

void filterView(View& view, const CompiledPattern& pattern, bool padded, Workers& workers) {
  if (pattern.passesEveryRow()) return;
  fillSlots(view);
  const std::size_t width = view.width();
  const std::size_t rows = view.rows;
  const std::size_t n = workers.chunks(rows, Workers::rowGrain());
  // Each chunk moves its kept rows to the front of its own range; then the
  // ranges close up, in order.
  std::vector<std::size_t> kept(n, 0);
  workers.forEach(n, [&](std::size_t i) {
    const auto [first, last] = chunkRange(rows, n, i);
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

Table projectView(const View& view, const std::vector<int>& columns, const Schema& schema,
                  std::string name, Workers& workers) {
  Table result(std::move(name));
  for (const Column& c : schema) result.addColumn(c.first, c.second);
  appendProjected(view, columns, result, workers);
  return result;
}

void appendProjected(const View& view, const std::vector<int>& columns, Table& into,
                     Workers& workers) {
  const bool fetch = trickOn(Trick::kScanPrefetch);
  into.appendRows(
      view.rows, columns.size(),
      [&](std::size_t r, std::size_t k) -> const Field& {
        // The cells of a joined row lie anywhere: fetch a later row's early.
        constexpr std::size_t kAhead = 8;
        if (fetch && k == 0 && r + kAhead < view.rows)
          for (int p : columns)
            if (p >= 0)
              if (const Field* ahead = view.slot(r + kAhead, static_cast<std::size_t>(p)))
                __builtin_prefetch(ahead);
        const int p = columns[k];
        return *filledSlot(p >= 0 ? view.slot(r, static_cast<std::size_t>(p)) : nullptr);
      },
      workers);
}

Table materialize(const View& view, std::string name) {
  Table result(std::move(name));
  result.setSchema(view.schema);
  result.reserveRows(view.rows, view.rows * view.width());
  for (std::size_t r = 0; r < view.rows; ++r) {
    for (std::size_t k = 0; k < view.width() && view.slot(r, k); ++k)
      result.appendCell(*view.slot(r, k));
    result.endRow();
  }
  return result;
}

}  // namespace relrule
