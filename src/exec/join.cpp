#include "exec/join.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/pages.h"
#include "base/tuning.h"
#include "exec/hash_index.h"
#include "exec/packed_value.h"

namespace relrule {

namespace {

// The right rows a join keeps: all (an empty vector) unless it tests right
// rows beyond their key; then those whose unmatched condition-typed columns
// pass the test against the column's name.
std::vector<bool> rightRowsKept(const View& right, const JoinColumns& columns) {
  if (!testsRightRows(right.schema, columns)) return {};
  std::vector<bool> matched(right.width(), false);
  for (std::size_t j : columns.rightKeys) matched[j] = true;
  SelectionPattern pattern;
  for (std::size_t j = 0; j < right.width(); ++j) {
    const Column& c = right.schema[j];
    pattern.emplace_back(matched[j] ? std::string_view("N") : std::string_view(c.second), c.first);
  }
  CompiledPattern compiled(pattern);
  std::vector<bool> keep(right.rows, true);
  for (std::size_t r = 0; r < right.rows; ++r)
    for (std::size_t j = 0; j < right.width() && keep[r]; ++j)
      keep[r] = compiled.cellPasses(j, slotValue(right.slot(r, j)));
  return keep;
}

// One joined row: the left row's slots, then the carried right slots, each
// filled where the row lacks the cell.
class JoinedRows {
 public:
  JoinedRows(const View& left, const JoinColumns& columns, const JoinOptions& options)
      : leftWidth_(left.width()),
        width_(columns.schema.size()),
        carried_(columns.carried),
        filter_(options.rowFilter != nullptr && !options.rowFilter->passesEveryRow()
                    ? options.rowFilter
                    : nullptr) {}

  // Does the row of left row a and right row b pass the row filter?
  bool rowPasses(const View& left, std::size_t a, const View& right, std::size_t b) const {
    if (filter_ == nullptr) return true;
    // Every slot of a joined row is filled, so its walk never ends early.
    return filter_->rowPasses(width_, [&](std::size_t k) {
      return filledSlot(k < leftWidth_ ? left.slot(a, k) : right.slot(b, carried_[k - leftWidth_]))
          ->getValue();
    });
  }
  // Writes the slots of the row of left row a and right row b at out and
  // gives the place behind them.
  const Field** write(const View& left, std::size_t a, const View& right, std::size_t b,
                      const Field** out) const {
    for (std::size_t i = 0; i < leftWidth_; ++i) *out++ = filledSlot(left.slot(a, i));
    for (std::size_t j : carried_) *out++ = filledSlot(right.slot(b, j));
    return out;
  }

 private:
  const std::size_t leftWidth_, width_;
  const std::vector<std::size_t>& carried_;
  const CompiledPattern* filter_;
};

// Calls row(a, b) for each left row a of [first, last), in order, and each
// right row b whose key cells equal a's, in right order. Probes go in
// blocks, since on large relations nearly every probe misses the cache: the
// left rows are hashed a few at a time, and those whose key the index may
// hold gather until a block is full; the block then fetches its slots, and
// unless the index is small enough for the first level of the cache, the
// first entry of each group, which holds its packed key, and for a key
// compared in its cells (one that does not pack, or any key of an index of
// hashes) also the entry's row, then its key cell. Each step waits for the one before, so
// all probes of the block take each step together, and a block stays full
// even where the index's filter turns most keys away. (An index of a few
// thousand rows, kept for many rules, is seldom still in the cache when the
// next rule probes it.)
template <typename Row>
void probe(const View& left, const View& right, const JoinColumns& columns, const RightIndex& index,
           std::size_t first, std::size_t last, Row row) {
  constexpr std::size_t kBlock = 32;
  const bool fetch = trickOn(Trick::kProbePrefetch);
  const bool deep = fetch && right.rows >= RightIndex::deepFrom();
  const bool packed = index.packed();
  const std::size_t nk = columns.rightKeys.size();
  // The hashes of the left rows being hashed.
  std::uint64_t rowHashes[kBlock];
  // The block: left rows whose key the index may hold, with their key's
  // hash, their keys and their likely group. One round of hashing adds at
  // most kBlock rows to a block of fewer than kBlock.
  std::size_t at[2 * kBlock];
  std::uint64_t hashes[2 * kBlock];
  std::vector<std::string_view> keys(2 * kBlock * nk);
  WidePacked packedKeys[2 * kBlock];
  std::uint32_t groups[2 * kBlock];
  std::size_t live = 0;

  // In a packed index, a left key that does not pack is looked for in the
  // cells, as in an index of hashes.
  auto inCells = [&](std::size_t j) { return !packed || packedKeys[j].low == kUnpacked; };
  auto probeBlock = [&] {
    for (std::size_t j = 0; j < live; ++j) {
      if (packed) packedKeys[j] = index.pack(left.slot(at[j], columns.leftKeys[0]));
      if (inCells(j))
        for (std::size_t k = 0; k < nk; ++k)
          keys[j * nk + k] = slotValue(left.slot(at[j], columns.leftKeys[k]));
    }
    if (deep) {
      for (std::size_t j = 0; j < live; ++j) {
        groups[j] = index.likelyGroup(hashes[j]);
        if (groups[j] != RightIndex::kEnd) index.prefetchGroup(groups[j]);
      }
      if (!packed || index.holdsLongKeys()) {
        for (std::size_t j = 0; j < live; ++j)
          if (groups[j] != RightIndex::kEnd && inCells(j)) index.prefetchGroupRow(groups[j]);
        for (std::size_t j = 0; j < live; ++j)
          if (groups[j] != RightIndex::kEnd && inCells(j)) index.prefetchGroupKey(groups[j]);
      }
    }
    for (std::size_t j = 0; j < live; ++j) {
      const std::uint32_t found = inCells(j) ? index.find(hashes[j], &keys[j * nk])
                                             : index.findPacked(hashes[j], packedKeys[j]);
      if (found != RightIndex::kEnd)
        index.forEachRow(found, [&](std::uint32_t b) { row(at[j], b); });
    }
    live = 0;
  };

  for (std::size_t a0 = first; a0 < last; a0 += kBlock) {
    const std::size_t n = std::min(kBlock, last - a0);
    for (std::size_t i = 0; i < n; ++i) {
      // The next round's key cells, fetched a round early, and the slots of
      // the round after it, unless the cells are found without them: a left
      // relation's cells are seldom still in the cache, and the processor's
      // own fetching ahead stops at each page's end.
      if (fetch && left.dense == nullptr && a0 + 2 * kBlock + i < last)
        __builtin_prefetch(left.slotRow(a0 + 2 * kBlock + i));
      if (fetch && a0 + kBlock + i < last)
        if (const Field* ahead = left.slot(a0 + kBlock + i, columns.leftKeys[0]))
          __builtin_prefetch(ahead);
      std::uint64_t h = 0;
      for (std::size_t k = 0; k < nk; ++k)
        h = mix(h, slotValue(left.slot(a0 + i, columns.leftKeys[k])));
      rowHashes[i] = h;
      index.prefetchFilter(h);
    }
    // Rows join the block with no branch on whether the index may hold
    // their key, which a join that finds few keys cannot foresee; their
    // slots are then fetched.
    const std::size_t before = live;
    for (std::size_t i = 0; i < n; ++i) {
      at[live] = a0 + i;
      hashes[live] = rowHashes[i];
      live += index.mayHold(rowHashes[i]) ? 1 : 0;
    }
    for (std::size_t j = before; j < live; ++j) index.prefetch(hashes[j]);
    if (live >= kBlock) probeBlock();
  }
  probeBlock();
}

}  // namespace

View crossProduct(const View& left, const View& right, const JoinColumns& columns,
                  const JoinOptions& options, Workers& workers) {
  View out;
  out.schema = columns.schema;
  const std::size_t width = out.width();
  // The whole product is set aside at once: one too large to address, or to
  // map, fails here, before any of it is formed.
  std::size_t rows = 0, slots = 0;
  if (__builtin_mul_overflow(left.rows, right.rows, &rows) ||
      __builtin_mul_overflow(rows, width, &slots) || slots > out.cells.max_size())
    throw std::bad_alloc();
  out.cells.resize(slots);
  out.rows = rows;
  const std::size_t n =
      workers.chunks(left.rows, std::max<std::size_t>(Workers::rowGrain() / (right.rows + 1), 1));
  workers.forEach(n, [&](std::size_t i) {
    const auto [first, last] = chunkRange(left.rows, n, i);
    const Field** to = out.cells.data() + first * right.rows * width;
    for (std::size_t a = first; a < last; ++a)
      for (std::size_t b = 0; b < right.rows; ++b) {
        for (std::size_t k = 0; k < left.width(); ++k) *to++ = filledSlot(left.slot(a, k));
        for (std::size_t j : columns.carried) *to++ = filledSlot(right.slot(b, j));
      }
  });
  if (options.formedRows != nullptr) *options.formedRows = rows;
  if (options.rowFilter != nullptr) filterView(out, *options.rowFilter, false, workers);
  return out;
}

namespace {

// Gives buffer room for at least n values, twice its room at least. The
// values it holds are copied into pages prefaulted first (see prefault),
// rather than faulted in one by one as the copy reaches them.
template <typename Out>
void growMapped(Out& buffer, std::size_t n) {
  Out bigger;
  bigger.reserve(std::max(n, 2 * buffer.capacity()));
  prefault(bigger.data(), buffer.size());
  bigger.insert(bigger.end(), buffer.begin(), buffer.end());
  buffer.swap(bigger);
}

template <typename Out>
struct ProbedParts {
  std::vector<Out> parts;
  std::vector<std::size_t> rows;  // the rows each part holds
};

// The hash join of left with the right rows that index holds, probed in
// parts of consecutive left rows side by side: each joined row that passes
// the row filter is stored in its part as perRow entries that put(a, b, to)
// writes at to (giving the place behind them), where a is the left row and b
// the right one. The parts, in left-row order, hold the rows in join order.
template <typename Out, typename Put>
ProbedParts<Out> probeParts(const View& left, const View& right, const RightIndex& index,
                            const JoinColumns& columns, const JoinOptions& options,
                            Workers& workers, std::size_t perRow, Put put) {
  const JoinedRows joined(left, columns, options);
  // Probes the left rows [first, last) into buffer, with room for one result
  // row per left row, the common case, and an eighth more, since a part of a
  // join that gives about one row per left row often gives a few more (large
  // blocks are mapped lazily, so room that stays unused costs no memory);
  // gives the rows formed and the rows stored.
  auto probeRows = [&](std::size_t first, std::size_t last, Out& buffer) {
    std::size_t formed = 0, stored = 0;
    buffer.reserve((last - first + (last - first) / 8) * perRow);
    // The room is prefaulted a step (join-prefault-step, 8,192 values) ahead of the rows that
    // fill it.
    const std::size_t step = sizeOf(Size::kJoinPrefaultStep);
    std::size_t mapped = 0;
    probe(left, right, columns, index, first, last, [&](std::size_t a, std::uint32_t b) {
      ++formed;
      if (!joined.rowPasses(left, a, right, b)) return;
      const std::size_t at = buffer.size();
      if (at + perRow > buffer.capacity()) growMapped(buffer, at + perRow);
      if (at + perRow > mapped) {
        mapped = std::min(buffer.capacity(), at + perRow + step);
        prefault(buffer.data() + at, mapped - at);
      }
      buffer.resize(at + perRow);
      put(a, b, buffer.data() + at);
      ++stored;
    });
    return std::pair(formed, stored);
  };

  const std::size_t n = workers.chunks(left.rows, Workers::rowGrain());
  ProbedParts<Out> probed{std::vector<Out>(n), std::vector<std::size_t>(n, 0)};
  std::vector<std::size_t> formed(n, 0);
  workers.forEach(n, [&](std::size_t c) {
    const auto [first, last] = chunkRange(left.rows, n, c);
    std::tie(formed[c], probed.rows[c]) = probeRows(first, last, probed.parts[c]);
  });
  if (options.formedRows != nullptr) {
    std::size_t all = 0;
    for (std::size_t f : formed) all += f;
    *options.formedRows = all;
  }
  return probed;
}

// The same join as probeParts, stored in out as one array: the parts are
// copied into their place side by side, each freed once copied. Gives the
// number of rows stored.
template <typename Out, typename Put>
std::size_t probeInto(const View& left, const View& right, const RightIndex& index,
                      const JoinColumns& columns, const JoinOptions& options, Workers& workers,
                      Out& out, std::size_t perRow, Put put) {
  ProbedParts<Out> probed =
      probeParts<Out>(left, right, index, columns, options, workers, perRow, put);
  std::vector<Out>& parts = probed.parts;
  std::vector<std::size_t> first(parts.size() + 1, 0);
  for (std::size_t c = 0; c < parts.size(); ++c) first[c + 1] = first[c] + probed.rows[c];
  if (parts.size() == 1) {
    out = std::move(parts[0]);
    return first.back();
  }
  out.resize(first.back() * perRow);
  workers.forEach(parts.size(), [&](std::size_t c) {
    prefault(out.data() + first[c] * perRow, parts[c].size());
    std::copy(parts[c].begin(), parts[c].end(),
              out.begin() + static_cast<std::ptrdiff_t>(first[c] * perRow));
    parts[c] = Out();
  });
  return first.back();
}

View probeJoin(const View& left, const View& right, const RightIndex& index,
               const JoinColumns& columns, const JoinOptions& options, Workers& workers) {
  const JoinedRows joined(left, columns, options);
  View out;
  out.schema = columns.schema;
  out.rows = probeInto(left, right, index, columns, options, workers, out.cells, out.width(),
                       [&](std::size_t a, std::uint32_t b, const Field** to) {
                         return joined.write(left, a, right, b, to);
                       });
  return out;
}

// A joined row as the numbers of its left and right row.
struct RowPair {
  std::uint32_t left, right;
};
using RowPairs = std::vector<RowPair, BigAllocator<RowPair>>;

// The rows of the hash join of left with the right rows that index holds,
// as pairs of row numbers (left must have fewer than RightIndex::kEnd rows),
// in parts that hold them in join order.
std::vector<RowPairs> pairRows(const View& left, const View& right, const RightIndex& index,
                               const JoinColumns& columns, const JoinOptions& options,
                               Workers& workers) {
  return probeParts<RowPairs>(left, right, index, columns, options, workers, 1,
                              [](std::size_t a, std::uint32_t b, RowPair* to) {
                                *to = RowPair{static_cast<std::uint32_t>(a), b};
                                return to + 1;
                              })
      .parts;
}

// Appends the joined rows that the parts of pairs name to into, in order,
// projected as projectView projects a joined view's rows. The parts are read
// where they are rather than first gathered in one array.
void projectPairs(const View& left, const View& right, const JoinColumns& columns,
                  const std::vector<RowPairs>& pairs, const std::vector<int>& projection,
                  Table& into, Workers& workers) {
  // Where each projected cell comes from: a left column, a carried right
  // column, or neither.
  struct Source {
    bool fromLeft;
    std::size_t column;
  };
  constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);
  std::vector<Source> sources;
  bool anyRight = false;
  for (int p : projection) {
    const auto column = static_cast<std::size_t>(p);
    if (p < 0 || column >= columns.schema.size()) {
      sources.push_back(Source{true, kNowhere});
    } else if (column < left.width()) {
      sources.push_back(Source{true, column});
    } else {
      sources.push_back(Source{false, columns.carried[column - left.width()]});
      anyRight = true;
    }
  }
  auto slot = [&](const RowPair& pair, const Source& source) -> const Field* {
    if (source.column == kNowhere) return nullptr;
    return source.fromLeft ? left.slot(pair.left, source.column)
                           : right.slot(pair.right, source.column);
  };
  std::vector<std::size_t> partRows;
  partRows.reserve(pairs.size());
  for (const RowPairs& part : pairs) partRows.push_back(part.size());
  const bool fetch = trickOn(Trick::kScanPrefetch);
  into.appendRowParts(
      partRows, sources.size(),
      [&](std::size_t p, std::size_t r, std::size_t k) -> const Field& {
        // The right rows lie anywhere: fetch the slots of a later row (unless
        // the cells are found without them), then nearer on, the cells they
        // point to.
        const RowPairs& part = pairs[p];
        constexpr std::size_t kAhead = 8;
        if (fetch && k == 0) {
          if (anyRight && right.dense == nullptr && r + 2 * kAhead < part.size())
            __builtin_prefetch(right.slotRow(part[r + 2 * kAhead].right));
          if (r + kAhead < part.size())
            for (const Source& source : sources)
              if (const Field* cell = slot(part[r + kAhead], source)) __builtin_prefetch(cell);
        }
        return *filledSlot(slot(part[r], sources[k]));
      },
      workers);
}

}  // namespace

View hashJoin(const View& left, const View& right, const JoinColumns& columns,
              const JoinOptions& options, Workers& workers) {
  const std::vector<bool> keep = rightRowsKept(right, columns);
  RightIndex index(right, columns.rightKeys, keep, workers);
  View joined = probeJoin(left, right, index, columns, options, workers);
  index.release(workers);
  return joined;
}

struct JoinIndex::Parts {
  Parts(View v, std::vector<std::size_t> k, Workers& workers)
      : view(std::move(v)), keys(std::move(k)), index(view, keys, {}, workers) {}
  View view;
  std::vector<std::size_t> keys;
  RightIndex index;  // refers to view and keys
};

JoinIndex::JoinIndex(View right, std::vector<std::size_t> keys, Workers& workers)
    : parts_(std::make_unique<Parts>(std::move(right), std::move(keys), workers)) {}
JoinIndex::~JoinIndex() = default;

const View& JoinIndex::view() const {
  return parts_->view;
}
const std::vector<std::size_t>& JoinIndex::keys() const {
  return parts_->keys;
}
std::size_t JoinIndex::bytes() const {
  return sizeof(Parts) + parts_->view.cells.capacity() * sizeof(void*) + parts_->index.bytes();
}

View hashJoin(const View& left, const JoinIndex& right, const JoinColumns& columns,
              const JoinOptions& options, Workers& workers) {
  return probeJoin(left, right.parts_->view, right.parts_->index, columns, options, workers);
}

View join(const View& left, const View& right, const JoinColumns& columns,
          const JoinOptions& options, Workers& workers) {
  return columns.crossProduct() ? crossProduct(left, right, columns, options, workers)
                                : hashJoin(left, right, columns, options, workers);
}

namespace {

// The rows of a view projected as projectView takes them, appended to into.
Table projectInto(const View& view, const std::vector<int>& projection, Table into,
                  Workers& workers) {
  Table projected = projectView(view, projection, into.getSchema(), into.getName(), workers);
  into.mergeTable(std::move(projected));
  return into;
}

// Pairs of row numbers must fit the left rows.
bool fitsPairs(const View& left) {
  return left.rows < RightIndex::kEnd;
}

}  // namespace

Table joinProjected(const View& left, const View& right, const JoinColumns& columns,
                    const std::vector<int>& projection, Table into, const JoinOptions& options,
                    Workers& workers) {
  if (columns.crossProduct() || !fitsPairs(left))
    return projectInto(join(left, right, columns, options, workers), projection, std::move(into),
                       workers);
  std::vector<RowPairs> pairs;
  {
    // The index goes before the cells are copied, to keep the peak low.
    const std::vector<bool> keep = rightRowsKept(right, columns);
    RightIndex index(right, columns.rightKeys, keep, workers);
    pairs = pairRows(left, right, index, columns, options, workers);
    index.release(workers);
  }
  projectPairs(left, right, columns, pairs, projection, into, workers);
  return into;
}

Table joinProjected(const View& left, const JoinIndex& right, const JoinColumns& columns,
                    const std::vector<int>& projection, Table into, const JoinOptions& options,
                    Workers& workers) {
  if (!fitsPairs(left))
    return projectInto(hashJoin(left, right, columns, options, workers), projection,
                       std::move(into), workers);
  const View& view = right.parts_->view;
  projectPairs(left, view, columns,
               pairRows(left, view, right.parts_->index, columns, options, workers), projection,
               into, workers);
  return into;
}

}  // namespace relrule
