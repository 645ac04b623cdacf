#include "store/join.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <string_view>
#include <unordered_map>

namespace relrule {
namespace {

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
    for (std::size_t j : keyCols_) h = mix(h, slotValue(row[j]));
    return h;
  }
  bool sameKey(const Field* const* a, const Field* const* b) const {
    for (std::size_t j : keyCols_)
      if (slotValue(a[j]) != slotValue(b[j])) return false;
    return true;
  }
  bool equals(const Field* const* row, const std::string_view* values) const {
    for (std::size_t k = 0; k < keyCols_.size(); ++k)
      if (slotValue(row[keyCols_[k]]) != values[k]) return false;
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
      keep[r] = compiled.passes(j, slotValue(row[j]));
  }
  return keep;
}

}  // namespace

JoinColumns pairColumns(const Schema& left, const Schema& right) {
  std::unordered_map<std::string_view, std::size_t> firstRight;
  for (std::size_t j = 0; j < right.size(); ++j) firstRight.try_emplace(right[j].first, j);
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> leftFor(right.size(), kNone);
  for (std::size_t i = 0; i < left.size(); ++i) {
    auto it = firstRight.find(left[i].first);
    if (it != firstRight.end()) leftFor[it->second] = i;
  }
  JoinColumns columns;
  columns.schema = left;
  for (std::size_t j = 0; j < right.size(); ++j) {
    if (leftFor[j] == kNone) {
      columns.carried.push_back(j);
      columns.schema.push_back(right[j]);
    } else {
      columns.rightKeys.push_back(j);
      columns.leftKeys.push_back(leftFor[j]);
    }
  }
  return columns;
}

namespace {

// Appends one result row: all left slots, then the carried right slots.
struct RowEmitter {
  const View& left;
  const JoinColumns& columns;
  View& out;
  void operator()(const Field* const* l, const Field* const* r) const {
    for (std::size_t i = 0; i < left.width(); ++i) out.cells.push_back(filledSlot(l[i]));
    for (std::size_t j : columns.carried) out.cells.push_back(filledSlot(r[j]));
    ++out.rows;
  }
};

}  // namespace

View crossProduct(const View& left, const View& right, const JoinColumns& columns) {
  View out;
  out.schema = columns.schema;
  // A product too large to address cannot fit in memory either.
  std::size_t rows = 0, slots = 0;
  if (__builtin_mul_overflow(left.rows, right.rows, &rows) ||
      __builtin_mul_overflow(rows, out.width(), &slots) || slots > out.cells.max_size())
    throw std::bad_alloc();
  out.cells.reserve(slots);
  RowEmitter emit{left, columns, out};
  for (std::size_t a = 0; a < left.rows; ++a)
    for (std::size_t b = 0; b < right.rows; ++b) emit(left.row(a), right.row(b));
  return out;
}

View hashJoin(const View& left, const View& right, const JoinColumns& columns) {
  View out;
  out.schema = columns.schema;
  std::vector<bool> matched(right.width(), false);
  for (std::size_t j : columns.rightKeys) matched[j] = true;
  std::vector<bool> keep = rightRowsKept(right, matched);
  RightIndex index(right, columns.rightKeys, keep);
  // Room for one result row per left row, the common case; large blocks are
  // mapped lazily, so room that stays unused costs no memory.
  out.cells.reserve(left.rows * out.width());
  RowEmitter emit{left, columns, out};

  // Left rows go in blocks: hash a block and prefetch its slots, then probe.
  constexpr std::size_t kBlock = 16;
  const std::size_t nk = columns.rightKeys.size();
  std::vector<std::string_view> keys(kBlock * nk);
  std::uint64_t hashes[kBlock];
  for (std::size_t a0 = 0; a0 < left.rows; a0 += kBlock) {
    const std::size_t n = std::min(kBlock, left.rows - a0);
    for (std::size_t i = 0; i < n; ++i) {
      const Field* const* l = left.row(a0 + i);
      std::uint64_t h = 0;
      for (std::size_t k = 0; k < nk; ++k) {
        keys[i * nk + k] = slotValue(l[columns.leftKeys[k]]);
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

View join(const View& left, const View& right, const JoinColumns& columns) {
  return columns.crossProduct() ? crossProduct(left, right, columns)
                                : hashJoin(left, right, columns);
}

Table operator+(const Table& left, const Table& right) {
  return materialize(join(viewOf(left), viewOf(right)), "tmp");
}

}  // namespace relrule
