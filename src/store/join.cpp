#include "store/join.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "store/packed_value.h"

namespace relrule {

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

// Maps in count values from first on, as bigPopulate does, each worker a
// slice of 8 MiB at least: the kernel's work for a large array's pages is
// then not left to one thread while the others wait.
template <typename T>
void populateSideBySide(T* first, std::size_t count, Workers& workers) {
  const std::size_t n = workers.chunks(count * sizeof(T), std::size_t{8} << 20);
  workers.forEach(n, [&](std::size_t c) {
    const auto [from, to] = chunkRange(count, n, c);
    bigPopulate(first + from, to - from);
  });
}

// The hash of one key value. Keys are mostly short (ids, numbers): a value of
// up to 16 bytes is read as two possibly overlapping words, which together
// with its length tell it from any other, and mixed; a longer one goes to the
// standard hash.
std::uint64_t hashValue(std::string_view v) {
  const std::size_t n = v.size();
  if (n > 16) return std::hash<std::string_view>{}(v);
  const char* p = v.data();
  std::uint64_t a = 0, b = 0;
  if (n >= 8) {
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
  } else if (n >= 4) {
    std::uint32_t x = 0, y = 0;
    std::memcpy(&x, p, 4);
    std::memcpy(&y, p + n - 4, 4);
    a = x;
    b = y;
  } else if (n > 0) {
    a = std::uint64_t{static_cast<unsigned char>(p[0])} << 16 |
        std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
        static_cast<unsigned char>(p[n - 1]);
  }
  std::uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b + n) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 33);
}

std::uint64_t mix(std::uint64_t h, std::string_view v) {
  return (h ^ hashValue(v)) * 0x9E3779B97F4A7C15ull + (h >> 29);
}

// Groups the right rows by the values of their key columns, each group
// keeping its rows in right order. The rows are first spread over partitions
// by the top bits of their key's hash, so that each partition's table is
// small enough to stay in the cache while it is built, and the partitions
// are built side by side. A partition's table uses open addressing over
// groups. Each group's entries lie side by side, in right order, in the part
// of entries_ that belongs to the partition: an entry holds a right row and
// its packed key, so that a probe reads a slot and the group's first entry,
// and finds there the key to compare, the row, and whether more follow.
class RightIndex {
 public:
  static constexpr std::uint32_t kEnd = UINT32_MAX;
  // From this many right rows on, the index is partitioned; below it, each
  // table is small enough for the cache anyway.
  static constexpr std::size_t kPartitioned = std::size_t{1} << 16;
  // From this many right rows on, probes fetch ahead; below it the index
  // fits the first level of the cache.
  static constexpr std::size_t kDeepFrom = 4096;

  RightIndex(const View& right, const std::vector<std::size_t>& keyCols,
             const std::vector<bool>& keep, Workers& workers)
      : right_(right), keyCols_(keyCols) {
    const std::size_t rows = right.rows;
    if (rows >= kEnd) throw std::bad_alloc();
    // An index of up to 64K rows stays in the cache whole; a larger one gets
    // partitions of about 16K rows, at most 4,096 of them.
    if (rows >= kPartitioned)
      while (bits_ < 12 && (rows >> (bits_ + 14)) != 0) ++bits_;
    const std::size_t parts = std::size_t{1} << bits_;

    // Hash every row and count the rows of each partition per chunk of
    // right rows; then list the rows in partition order, chunks in order, so
    // that each partition lists its rows in right order. The hashes are
    // worked out again as the rows are listed rather than kept: an array of
    // them would cost more to fill than hashing twice.
    const std::size_t n = workers.chunks(rows, Workers::kRowGrain);
    std::vector<std::size_t> at(n * parts, 0);
    // A key of one column whose values all pack (see packValue) is kept
    // packed in each row's entry, so that a probe or an insert that meets a
    // group compares the key without reading the group's row, which lies
    // anywhere in the relation; its hash is then worked out again from the
    // packed key. Any other key's entries hold its hash.
    const bool mayPack = keyCols.size() == 1;
    std::vector<std::uint8_t> unpacked(n, 0);
    workers.forEach(n, [&](std::size_t c) {
      std::size_t* count = &at[c * parts];
      bool longValue = false;
      const auto [first, last] = chunkRange(rows, n, c);
      for (std::size_t r = first; r < last; ++r) {
        if (mayPack && !longValue) longValue = packValue(right.slot(r, keyCols[0])) == kUnpacked;
        if (keep.empty() || keep[r]) ++count[partOf(hashOf(r))];
      }
      unpacked[c] = longValue;
    });
    packed_ = mayPack && std::find(unpacked.begin(), unpacked.end(), 1) == unpacked.end();
    buildFilter(rows, keep);
    partBegin_.assign(parts + 1, 0);
    std::size_t placed = 0;
    for (std::size_t p = 0; p < parts; ++p) {
      partBegin_[p] = placed;
      for (std::size_t c = 0; c < n; ++c) {
        const std::size_t count = at[c * parts + p];
        at[c * parts + p] = placed;
        placed += count;
      }
    }
    partBegin_[parts] = placed;
    // The entries list each partition's rows in right order, with their
    // packed keys; one partition lists its rows as they come.
    entries_.resize(placed);
    populateSideBySide(entries_.data(), placed, workers);
    auto entryOf = [&](std::size_t r) {
      return Entry{packed_ ? packValue(right.slot(r, keyCols[0])) : hashOf(r),
                   static_cast<std::uint32_t>(r), 0};
    };
    if (parts == 1) {
      std::size_t to = 0;
      for (std::size_t r = 0; r < rows; ++r)
        if (keep.empty() || keep[r]) entries_[to++] = entryOf(r);
    } else {
      workers.forEach(n, [&](std::size_t c) {
        std::size_t* cursor = &at[c * parts];
        const auto [first, last] = chunkRange(rows, n, c);
        for (std::size_t r = first; r < last; ++r) {
          if (!keep.empty() && !keep[r]) continue;
          const Entry e = entryOf(r);
          entries_[cursor[partOf(hashOfEntry(e))]++] = e;
        }
      });
    }

    // Each partition's table holds twice its rows (see Slots).
    slotBegin_.assign(parts + 1, 0);
    for (std::size_t p = 0; p < parts; ++p)
      slotBegin_[p + 1] =
          slotBegin_[p] + std::max<std::size_t>(8, 2 * (partBegin_[p + 1] - partBegin_[p]));
    slots_.resize(slotBegin_[parts]);
    populateSideBySide(slots_.data(), slots_.size(), workers);
    // Each partition's rows are inserted into its table in right order:
    // a row whose key is new starts a group, any other goes behind its
    // group's last row (rows' last fields link each group's first row to its
    // last as yet). Unless the keys are packed, the row and key cell that
    // the insert of a row a few places ahead reads, which lie anywhere, are
    // fetched early.
    struct Scratch {
      std::vector<Entry> rows;
      std::vector<std::uint32_t> next;  // the row behind each in its group, or kEnd
    };
    auto build = [&](std::size_t p, Scratch& scratch) {
      const std::size_t begin = partBegin_[p], size = partBegin_[p + 1] - begin;
      constexpr std::size_t kAhead = 8;
      const bool fetch = !packed_ && parts > 1;
      scratch.rows.assign(entries_.begin() + static_cast<std::ptrdiff_t>(begin),
                          entries_.begin() + static_cast<std::ptrdiff_t>(begin + size));
      if (scratch.next.size() < size) scratch.next.resize(size);
      Entry* const rowsHere = scratch.rows.data();
      std::uint32_t* const next = scratch.next.data();
      std::fill(slots_.begin() + static_cast<std::ptrdiff_t>(slotBegin_[p]),
                slots_.begin() + static_cast<std::ptrdiff_t>(slotBegin_[p + 1]), Slot{0, kEnd});
      for (std::size_t i = 0; i < size; ++i) {
        if (fetch && i + 2 * kAhead < size && right.dense == nullptr)
          __builtin_prefetch(right.slotRow(rowsHere[i + 2 * kAhead].row));
        if (fetch && i + kAhead < size) prefetchKey(rowsHere[i + kAhead].row);
        const std::uint64_t h = hashOfEntry(rowsHere[i]);
        rowsHere[i].last = static_cast<std::uint32_t>(i);
        next[i] = kEnd;
        const std::uint32_t first = add(p, rowsHere, static_cast<std::uint32_t>(i), h);
        if (first != kEnd) {
          next[rowsHere[first].last] = static_cast<std::uint32_t>(i);
          rowsHere[first].last = static_cast<std::uint32_t>(i);
        }
      }
      // Then each group's rows are laid out side by side, groups in the
      // order of their slots, and each slot points at its group's first.
      std::size_t to = begin;
      for (std::size_t k = slotBegin_[p]; k < slotBegin_[p + 1]; ++k) {
        Slot& s = slots_[k];
        if (s.head == kEnd) continue;
        std::uint32_t i = s.head;
        s.head = static_cast<std::uint32_t>(to);
        for (; i != kEnd; i = next[i]) entries_[to++] = Entry{rowsHere[i].key, rowsHere[i].row, 0};
        entries_[to - 1].last = 1;
      }
    };
    // Partitions are built in runs, each run reusing its scratch space; a
    // small index is built on the caller's thread alone.
    const std::size_t runs = std::min(parts, n);
    if (runs == 1) {
      Scratch scratch;
      for (std::size_t p = 0; p < parts; ++p) build(p, scratch);
    } else {
      workers.forEach(runs, [&](std::size_t c) {
        Scratch scratch;
        const auto [first, last] = chunkRange(parts, runs, c);
        for (std::size_t p = first; p < last; ++p) build(p, scratch);
      });
    }
  }

  std::size_t bytes() const {
    return slots_.capacity() * sizeof(Slot) + entries_.capacity() * sizeof(Entry) +
           filter_.capacity() * sizeof(std::uint64_t) +
           (partBegin_.capacity() + slotBegin_.capacity()) * sizeof(std::size_t);
  }

  void prefetch(std::uint64_t h) const { __builtin_prefetch(&slots_[slotOf(h)]); }
  void prefetchFilter(std::uint64_t h) const {
    if (!filter_.empty()) __builtin_prefetch(&filter_[(tagOf(h) & filterMask_) >> 6]);
  }

  // False when no right row's key has a hash like h, so that the key is
  // surely missing; true when it may be there.
  bool mayHold(std::uint64_t h) const {
    if (filter_.empty()) return true;
    const std::uint64_t bit = tagOf(h) & filterMask_;
    return (filter_[bit >> 6] >> (bit & 63) & 1) != 0;
  }

  // The first entry of the first group whose tag matches h (its key may
  // still differ), or kEnd: what a lookup of h will most likely read, so
  // that it can be fetched ahead.
  std::uint32_t likelyGroup(std::uint64_t h) const {
    const std::uint32_t tag = tagOf(h);
    for (Slots run(*this, partOf(h), h);; run.step()) {
      const Slot& s = slots_[run.at()];
      if (s.head == kEnd || s.tag == tag) return s.head;
    }
  }
  // Fetch group g's first entry, then its row's slots (unless the view
  // finds its cells without them), then the row's first key cell into the
  // cache, each once the one before is there.
  void prefetchGroup(std::uint32_t g) const { __builtin_prefetch(&entries_[g]); }
  void prefetchGroupRow(std::uint32_t g) const {
    if (right_.dense == nullptr) __builtin_prefetch(right_.slotRow(entries_[g].row));
  }
  void prefetchGroupKey(std::uint32_t g) const { prefetchKey(entries_[g].row); }

  // Are the keys packed (see packValue)?
  bool packed() const { return packed_; }
  // The first entry of the group whose packed key, of hash h, is key; or kEnd.
  std::uint32_t findPacked(std::uint64_t h, std::uint64_t key) const {
    return findWhere(h, [&](std::uint32_t g) { return entries_[g].key == key; });
  }
  // The first entry of the group whose key, of hash h, equals values; or kEnd.
  std::uint32_t find(std::uint64_t h, const std::string_view* values) const {
    return findWhere(h, [&](std::uint32_t g) { return equals(entries_[g].row, values); });
  }
  // Calls row(b) for each right row b of the group whose first entry is g,
  // in right order.
  template <typename Row>
  void forEachRow(std::uint32_t g, Row row) const {
    for (;; ++g) {
      const Entry& e = entries_[g];
      row(e.row);
      if (e.last != 0) return;
    }
  }
  // Fetches the first key cell of right row r into the cache.
  void prefetchKey(std::uint32_t r) const {
    if (const Field* cell = right_.slot(r, keyCols_[0])) __builtin_prefetch(cell);
  }

 private:
  struct Slot {
    std::uint32_t tag;   // the upper half of the key's hash
    std::uint32_t head;  // the group's first entry, or kEnd for an empty slot
  };
  struct Entry {
    std::uint64_t key;   // the row's packed key when the keys are packed, else its hash
    std::uint32_t row;   // the right row
    std::uint32_t last;  // 1 for the last row of its group
  };

  // The first group head, among the slots of hash h, that has h's tag and
  // for which sameKey(head) holds; or kEnd.
  template <typename SameKey>
  std::uint32_t findWhere(std::uint64_t h, SameKey sameKey) const {
    const std::uint32_t tag = tagOf(h);
    for (Slots run(*this, partOf(h), h);; run.step()) {
      const Slot& s = slots_[run.at()];
      if (s.head == kEnd) return kEnd;
      if (s.tag == tag && sameKey(s.head)) return s.head;
    }
  }

  std::size_t partOf(std::uint64_t h) const { return bits_ == 0 ? 0 : h >> (64 - bits_); }
  static std::uint32_t tagOf(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32); }
  // The slots a lookup of hash h in partition p visits, in order: from
  // where the lower half of h, scaled to the table's size, points, onwards,
  // wrapping at the table's end. A table holds twice its partition's rows;
  // sizes rounded up to a power of two would leave the tables of some sizes
  // of relation three-quarters empty, spread over many more pages.
  class Slots {
   public:
    Slots(const RightIndex& index, std::size_t p, std::uint64_t h)
        : base_(index.slotBegin_[p]),
          size_(index.slotBegin_[p + 1] - base_),
          i_(static_cast<std::size_t>((h & 0xFFFFFFFFu) * size_ >> 32)) {}
    std::size_t at() const { return base_ + i_; }
    void step() { i_ = i_ + 1 == size_ ? 0 : i_ + 1; }

   private:
    std::size_t base_, size_, i_;
  };
  std::size_t slotOf(std::uint64_t h) const { return Slots(*this, partOf(h), h).at(); }

  // An index of a few thousand rows gets a bitmap of eight bits or more per
  // row, one set for each key's hash: small enough for the first level of
  // the cache, it turns away most probes for keys the index lacks (a join of
  // many small rules often finds few) before they reach the slots. A large
  // index does without: its joins mostly find their keys.
  void buildFilter(std::size_t rows, const std::vector<bool>& keep) {
    if (rows < kDeepFrom || rows >= kPartitioned) return;
    std::size_t bits = 64;
    while (bits < 8 * rows) bits <<= 1;
    filter_.assign(bits / 64, 0);
    filterMask_ = bits - 1;
    for (std::size_t r = 0; r < rows; ++r) {
      if (!keep.empty() && !keep[r]) continue;
      const std::uint64_t bit = tagOf(hashOf(r)) & filterMask_;
      filter_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    }
  }

  // Finds the group of the partition's row i, of hash h, in partition p's
  // table, where heads are indexes into rows as yet: gives the group's first
  // row, or kEnd when the row starts a new group.
  std::uint32_t add(std::size_t p, const Entry* rows, std::uint32_t i, std::uint64_t h) {
    const std::uint32_t tag = tagOf(h);
    for (Slots run(*this, p, h);; run.step()) {
      Slot& s = slots_[run.at()];
      if (s.head == kEnd) {
        s = Slot{tag, i};
        return kEnd;
      }
      if (s.tag == tag &&
          (packed_ ? rows[s.head].key == rows[i].key : sameKey(rows[s.head].row, rows[i].row)))
        return s.head;
    }
  }
  // The hash of the key a row of a packed index holds as key: hashOf, from
  // the key's bytes, which end at the word's first zero byte.
  static std::uint64_t hashOfPacked(std::uint64_t key) {
    const std::size_t n = key == 0 ? 0 : (71 - static_cast<std::size_t>(std::countl_zero(key))) / 8;
    if constexpr (std::endian::native == std::endian::big) key = __builtin_bswap64(key);
    char bytes[sizeof key];
    std::memcpy(bytes, &key, sizeof key);
    return mix(0, std::string_view(bytes, n));
  }
  // The hash of the key of the row an entry holds.
  std::uint64_t hashOfEntry(const Entry& e) const { return packed_ ? hashOfPacked(e.key) : e.key; }
  // The hash of right row r's key.
  std::uint64_t hashOf(std::size_t r) const {
    std::uint64_t h = 0;
    for (std::size_t j : keyCols_) h = mix(h, slotValue(right_.slot(r, j)));
    return h;
  }
  // Do right rows a and b hold the same key?
  bool sameKey(std::uint32_t a, std::uint32_t b) const {
    for (std::size_t j : keyCols_)
      if (slotValue(right_.slot(a, j)) != slotValue(right_.slot(b, j))) return false;
    return true;
  }
  // Does right row r hold the key values?
  bool equals(std::uint32_t r, const std::string_view* values) const {
    for (std::size_t k = 0; k < keyCols_.size(); ++k)
      if (slotValue(right_.slot(r, keyCols_[k])) != values[k]) return false;
    return true;
  }

  const View& right_;
  const std::vector<std::size_t>& keyCols_;
  unsigned bits_ = 0;                   // partitions: 2 to the power bits_
  std::vector<std::size_t> partBegin_;  // per partition, its first row in hash order
  std::vector<std::size_t> slotBegin_;  // per partition, its first slot
  std::vector<Slot, BigAllocator<Slot>> slots_;
  std::vector<Entry, BigAllocator<Entry>> entries_;  // per partition, its groups' rows
  bool packed_ = false;                // do the entries hold each row's key as packValue gives it?
  std::vector<std::uint64_t> filter_;  // see buildFilter; empty when there is none
  std::uint64_t filterMask_ = 0;
};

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
      keep[r] = compiled.passes(j, slotValue(right.slot(r, j)));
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
        filter_(options.rowFilter != nullptr && !options.rowFilter->acceptsAll() ? options.rowFilter
                                                                                 : nullptr) {}

  // Does the row of left row a and right row b pass the row filter?
  bool passes(const View& left, std::size_t a, const View& right, std::size_t b) const {
    if (filter_ == nullptr) return true;
    // Every slot of a joined row is filled, so its walk never ends early.
    return filter_->passesFirst(width_, [&](std::size_t k) {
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
// first entry of each group, which holds its packed key, or else also the
// entry's row, then its key cell. Each step waits for the one before, so
// all probes of the block take each step together, and a block stays full
// even where the index's filter turns most keys away. (An index of a few
// thousand rows, kept for many rules, is seldom still in the cache when the
// next rule probes it.)
template <typename Row>
void probe(const View& left, const View& right, const JoinColumns& columns, const RightIndex& index,
           std::size_t first, std::size_t last, Row row) {
  constexpr std::size_t kBlock = 32;
  const bool deep = right.rows >= RightIndex::kDeepFrom;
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
  std::uint64_t packedKeys[2 * kBlock];
  std::uint32_t groups[2 * kBlock];
  std::size_t live = 0;

  auto probeBlock = [&] {
    for (std::size_t j = 0; j < live; ++j) {
      if (packed) {
        packedKeys[j] = packValue(left.slot(at[j], columns.leftKeys[0]));
      } else {
        for (std::size_t k = 0; k < nk; ++k)
          keys[j * nk + k] = slotValue(left.slot(at[j], columns.leftKeys[k]));
      }
    }
    if (deep) {
      for (std::size_t j = 0; j < live; ++j) {
        groups[j] = index.likelyGroup(hashes[j]);
        if (groups[j] != RightIndex::kEnd) index.prefetchGroup(groups[j]);
      }
      if (!packed) {
        for (std::size_t j = 0; j < live; ++j)
          if (groups[j] != RightIndex::kEnd) index.prefetchGroupRow(groups[j]);
        for (std::size_t j = 0; j < live; ++j)
          if (groups[j] != RightIndex::kEnd) index.prefetchGroupKey(groups[j]);
      }
    }
    for (std::size_t j = 0; j < live; ++j) {
      const std::uint32_t found = packed ? index.findPacked(hashes[j], packedKeys[j])
                                         : index.find(hashes[j], &keys[j * nk]);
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
      if (left.dense == nullptr && a0 + 2 * kBlock + i < last)
        __builtin_prefetch(left.slotRow(a0 + 2 * kBlock + i));
      if (a0 + kBlock + i < last)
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
      workers.chunks(left.rows, std::max<std::size_t>(Workers::kRowGrain / (right.rows + 1), 1));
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
// values it holds are copied into pages mapped in first (see bigPopulate),
// rather than faulted in one by one as the copy reaches them.
template <typename Out>
void growMapped(Out& buffer, std::size_t n) {
  Out bigger;
  bigger.reserve(std::max(n, 2 * buffer.capacity()));
  bigPopulate(bigger.data(), buffer.size());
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
    // The room is mapped in a step of 8,192 values ahead of the rows that
    // fill it.
    constexpr std::size_t kStep = std::size_t{8} << 10;
    std::size_t mapped = 0;
    probe(left, right, columns, index, first, last, [&](std::size_t a, std::uint32_t b) {
      ++formed;
      if (!joined.passes(left, a, right, b)) return;
      const std::size_t at = buffer.size();
      if (at + perRow > buffer.capacity()) growMapped(buffer, at + perRow);
      if (at + perRow > mapped) {
        mapped = std::min(buffer.capacity(), at + perRow + kStep);
        bigPopulate(buffer.data() + at, mapped - at);
      }
      buffer.resize(at + perRow);
      put(a, b, buffer.data() + at);
      ++stored;
    });
    return std::pair(formed, stored);
  };

  const std::size_t n = workers.chunks(left.rows, Workers::kRowGrain);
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
    bigPopulate(out.data() + first[c] * perRow, parts[c].size());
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
  into.appendRowParts(
      partRows, sources.size(),
      [&](std::size_t p, std::size_t r, std::size_t k) -> const Field& {
        // The right rows lie anywhere: fetch the slots of a later row (unless
        // the cells are found without them), then nearer on, the cells they
        // point to.
        const RowPairs& part = pairs[p];
        constexpr std::size_t kAhead = 8;
        if (k == 0) {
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

bool testsRightRows(const Schema& right, const JoinColumns& columns) {
  std::vector<bool> matched(right.size(), false);
  for (std::size_t j : columns.rightKeys) matched[j] = true;
  for (std::size_t j = 0; j < right.size(); ++j) {
    const char code = matched[j] ? '\0' : TypeCode(right[j].second).singleChar();
    if (code == 'V' || code == '=' || code == '<' || code == '>') return true;
  }
  return false;
}

View hashJoin(const View& left, const View& right, const JoinColumns& columns,
              const JoinOptions& options, Workers& workers) {
  const std::vector<bool> keep = rightRowsKept(right, columns);
  const RightIndex index(right, columns.rightKeys, keep, workers);
  return probeJoin(left, right, index, columns, options, workers);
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
    const RightIndex index(right, columns.rightKeys, keep, workers);
    pairs = pairRows(left, right, index, columns, options, workers);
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

Table operator+(const Table& left, const Table& right) {
  return materialize(join(viewOf(left), viewOf(right)), "tmp");
}

}  // namespace relrule
