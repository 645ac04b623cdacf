#include "store/view.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <string_view>
#include <unordered_map>

namespace relrule {
namespace {

std::string_view valueOf(const Field* slot) {
  return slot ? std::string_view(slot->getValue()) : "";
}
const Field* filled(const Field* slot) {
  return slot ? slot : &missingCell();
}

std::uint64_t mix(std::uint64_t h, std::string_view v) {
  std::uint64_t x = std::hash<std::string_view>{}(v);
  return (h ^ x) * 0x9E3779B97F4A7C15ull + (h >> 29);
}

// Groups the right rows by the values of their matched columns, each group
// keeping its rows in right order. Open addressing over group heads; the
// slots of the next few rows are prefetched, since on large relations nearly
// every probe misses the cache.
class RightIndex {
 public:
  static constexpr std::uint32_t kEnd = UINT32_MAX;
  static constexpr std::size_t kAhead = 8;

  RightIndex(const View& right, const std::vector<std::size_t>& keyCols,
             const std::vector<bool>& keep)
      : right_(right), keyCols_(keyCols), next_(right.rows, kEnd) {
    if (right.rows >= kEnd) throw std::bad_alloc();
    std::size_t cap = 16;
    while (cap < right.rows * 2) cap <<= 1;
    mask_ = cap - 1;
    slots_.assign(cap, Slot{0, kEnd, kEnd});
    // Hashes run kAhead rows in front of the insertions, in a ring.
    std::uint64_t ahead[kAhead];
    for (std::size_t r = 0; r < right.rows + kAhead; ++r) {
      // Row r - kAhead is inserted before row r's hash takes its place.
      if (r >= kAhead) {
        std::size_t row = r - kAhead;
        if (keep.empty() || keep[row]) add(static_cast<std::uint32_t>(row), ahead[row % kAhead]);
      }
      if (r < right.rows) {
        ahead[r % kAhead] = hashOf(right.row(r));
        prefetch(ahead[r % kAhead]);
      }
    }
  }

  void prefetch(std::uint64_t h) const { __builtin_prefetch(&slots_[h & mask_]); }

  // The first right row whose key, of hash h, equals values; or kEnd.
  std::uint32_t find(std::uint64_t h, const std::string_view* values) const {
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.head == kEnd) return kEnd;
      if (s.hash == h && equals(right_.row(s.head), values)) return s.head;
    }
  }
  std::uint32_t next(std::uint32_t r) const { return next_[r]; }

 private:
  struct Slot {
    std::uint64_t hash;
    std::uint32_t head, tail;
  };

  void add(std::uint32_t r, std::uint64_t h) {
    const Field* const* row = right_.row(r);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.head == kEnd) {
        s = Slot{h, r, r};
        return;
      }
      if (s.hash == h && sameKey(right_.row(s.head), row)) {
        next_[s.tail] = r;
        s.tail = r;
        return;
      }
    }
  }
  std::uint64_t hashOf(const Field* const* row) const {
    std::uint64_t h = 0;
    for (std::size_t j : keyCols_) h = mix(h, valueOf(row[j]));
    return h;
  }
  bool sameKey(const Field* const* a, const Field* const* b) const {
    for (std::size_t j : keyCols_)
      if (valueOf(a[j]) != valueOf(b[j])) return false;
    return true;
  }
  bool equals(const Field* const* row, const std::string_view* values) const {
    for (std::size_t k = 0; k < keyCols_.size(); ++k)
      if (valueOf(row[keyCols_[k]]) != values[k]) return false;
    return true;
  }

  const View& right_;
  const std::vector<std::size_t>& keyCols_;
  std::vector<std::uint32_t, BigAllocator<std::uint32_t>> next_;
  std::vector<Slot, BigAllocator<Slot>> slots_;
  std::size_t mask_ = 0;
};

// Right columns that are not matched but whose type is a condition code test
// every right row against the column's name, as the join's per-row selection
// would. Every column the system makes has type "S", so this is normally empty.
std::vector<bool> rightRowsKept(const View& right, const std::vector<bool>& matched) {
  SelectionPattern pattern;
  bool any = false;
  for (std::size_t j = 0; j < right.width(); ++j) {
    const Column& c = right.schema[j];
    pattern.emplace_back(matched[j] ? std::string_view("N") : std::string_view(c.second), c.first);
    char code = matched[j] ? '\0' : TypeCode(c.second).singleChar();
    any = any || code == 'V' || code == '=' || code == '<' || code == '>';
  }
  if (!any) return {};
  CompiledPattern compiled(pattern);
  std::vector<bool> keep(right.rows, true);
  for (std::size_t r = 0; r < right.rows; ++r) {
    const Field* const* row = right.row(r);
    for (std::size_t j = 0; j < right.width() && keep[r]; ++j)
      keep[r] = compiled.passes(j, valueOf(row[j]));
  }
  return keep;
}

// Does a view row, given by its slots, pass the pattern? Its walk ends at the
// first null slot, or reads it as an empty value when padded.
template <typename Slot>
bool slotsPass(Slot slot, std::size_t width, const CompiledPattern& pattern, bool padded) {
  const std::size_t n = width < pattern.size() ? width : pattern.size();
  for (std::size_t k = 0; k < n; ++k) {
    const Field* cell = slot(k);
    if (cell == nullptr && !padded) return true;
    if (!pattern.passes(k, valueOf(cell))) return false;
  }
  return true;
}

}  // namespace

View selectView(const Table& source, const CompiledPattern& pattern, Schema schema,
                const CompiledPattern* slotPattern, bool padded) {
  View v;
  v.schema = std::move(schema);
  const std::size_t width = v.width();
  if (slotPattern != nullptr && slotPattern->acceptsAll()) slotPattern = nullptr;
  bool all = pattern.acceptsAll() && slotPattern == nullptr;
  v.cells.reserve(source.rowCount() * width);
  for (std::size_t r = 0; r < source.rowCount(); ++r) {
    RowView row = source.row(r);
    if (!all && !pattern.matches(row)) continue;
    if (slotPattern != nullptr &&
        !slotsPass([&](std::size_t k) { return k < row.size() ? &row[k] : nullptr; }, width,
                   *slotPattern, padded))
      continue;
    for (std::size_t k = 0; k < width; ++k) v.cells.push_back(k < row.size() ? &row[k] : nullptr);
    ++v.rows;
  }
  return v;
}

View join(const View& left, const View& right) {
  const std::size_t L = left.width(), R = right.width();

  // Each left column pairs with the first right column of its name; when two
  // left columns pair with one right column, the later left column's value is
  // the one the right rows must equal.
  std::unordered_map<std::string_view, std::size_t> firstRight;
  for (std::size_t j = 0; j < R; ++j) firstRight.try_emplace(right.schema[j].first, j);
  std::vector<bool> matched(R, false);
  std::vector<std::size_t> leftFor(R, 0);
  bool anyPair = false;
  for (std::size_t i = 0; i < L; ++i) {
    auto it = firstRight.find(left.schema[i].first);
    if (it == firstRight.end()) continue;
    matched[it->second] = true;
    leftFor[it->second] = i;
    anyPair = true;
  }

  View out;
  out.schema = left.schema;
  std::vector<std::size_t> carried;  // right columns that enter the result
  for (std::size_t j = 0; j < R; ++j) {
    if (matched[j]) continue;
    carried.push_back(j);
    out.schema.push_back(right.schema[j]);
  }

  auto emit = [&](const Field* const* l, const Field* const* r) {
    for (std::size_t i = 0; i < L; ++i) out.cells.push_back(filled(l[i]));
    for (std::size_t j : carried) out.cells.push_back(filled(r[j]));
    ++out.rows;
  };

  if (!anyPair) {
    // A product too large to address cannot fit in memory either.
    std::size_t rows = 0, slots = 0;
    if (__builtin_mul_overflow(left.rows, right.rows, &rows) ||
        __builtin_mul_overflow(rows, out.width(), &slots) || slots > out.cells.max_size())
      throw std::bad_alloc();
    out.cells.reserve(slots);
    for (std::size_t a = 0; a < left.rows; ++a)
      for (std::size_t b = 0; b < right.rows; ++b) emit(left.row(a), right.row(b));
    return out;
  }

  std::vector<std::size_t> keyCols;
  for (std::size_t j = 0; j < R; ++j)
    if (matched[j]) keyCols.push_back(j);
  std::vector<bool> keep = rightRowsKept(right, matched);
  RightIndex index(right, keyCols, keep);
  // Room for one result row per left row, the common case; large blocks are
  // mapped lazily, so room that stays unused costs no memory.
  out.cells.reserve(left.rows * out.width());

  // Left rows go in blocks: hash a block and prefetch its slots, then probe.
  constexpr std::size_t kBlock = 16;
  const std::size_t nk = keyCols.size();
  std::vector<std::string_view> keys(kBlock * nk);
  std::uint64_t hashes[kBlock];
  for (std::size_t a0 = 0; a0 < left.rows; a0 += kBlock) {
    const std::size_t n = std::min(kBlock, left.rows - a0);
    for (std::size_t i = 0; i < n; ++i) {
      const Field* const* l = left.row(a0 + i);
      std::uint64_t h = 0;
      for (std::size_t k = 0; k < nk; ++k) {
        keys[i * nk + k] = valueOf(l[leftFor[keyCols[k]]]);
        h = mix(h, keys[i * nk + k]);
      }
      hashes[i] = h;
      index.prefetch(h);
    }
    for (std::size_t i = 0; i < n; ++i) {
      const Field* const* l = left.row(a0 + i);
      for (std::uint32_t b = index.find(hashes[i], &keys[i * nk]); b != RightIndex::kEnd;
           b = index.next(b))
        emit(l, right.row(b));
    }
  }
  return out;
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

Table projectView(const View& view, const Schema& schema, std::string name) {
  Table result(std::move(name));
  for (const Column& c : schema) result.addColumn(c.first, c.second);
  std::vector<int> positions;
  positions.reserve(schema.size());
  for (const Column& c : schema) positions.push_back(columnIndex(view.schema, c.first));
  result.reserveRows(view.rows, view.rows * positions.size());
  for (std::size_t r = 0; r < view.rows; ++r) {
    const Field* const* row = view.row(r);
    for (int p : positions) result.appendCell(*filled(p >= 0 ? row[p] : nullptr));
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

Table operator+(const Table& left, const Table& right) {
  return materialize(join(viewOf(left), viewOf(right)), "tmp");
}

}  // namespace relrule
