#include "exec/hash_index.h"

#include <algorithm>
#include <stdexcept>

#include "exec/packed_value.h"

namespace relrule {
namespace {

// Maps in an array the index is about to fill, when it is built on one
// thread. On several, the threads that fill it fault its pages in side by
// side, sooner than they could map them in one at a time (see
// bigPopulateBytes).
template <typename T>
void mapInAhead(T* first, std::size_t count, const Workers& workers) {
  if (workers.threads() == 1) bigPopulate(first, count);
}

}  // namespace

RightIndex::RightIndex(const View& right, const std::vector<std::size_t>& keyCols,
                       const std::vector<bool>& keep, Workers& workers)
    : right_(right), keyCols_(keyCols) {
  const std::size_t rows = right.rows;
  if (rows >= kEnd) throw std::length_error("a join of 4,294,967,295 right rows or more");
  // An index of up to 64K rows stays in the cache whole; a larger one gets
  // partitions of about 16K rows, at most 4,096 of them.
  if (rows >= kPartitioned)
    while (bits_ < 12 && (rows >> (bits_ + 14)) != 0) ++bits_;
  const std::size_t parts = std::size_t{1} << bits_;

  // Count the rows of each partition per chunk of right rows, hashing them
  // only where there are several partitions; then list the rows in
  // partition order, chunks in order, so that each partition lists its
  // rows in right order. The hashes are worked out again as the rows are
  // listed rather than kept: an array of them would cost more to fill than
  // hashing twice.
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
      // One partition needs no hash to be counted.
      if (keep.empty() || keep[r]) ++count[bits_ == 0 ? 0 : partOf(hashOf(r))];
    }
    unpacked[c] = longValue;
  });
  packed_ = mayPack && std::find(unpacked.begin(), unpacked.end(), 1) == unpacked.end();
  makeFilter(rows);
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
  mapInAhead(entries_.data(), placed, workers);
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
  mapInAhead(slots_.data(), slots_.size(), workers);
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
      if (!filter_.empty()) filter_[filterWord(h)] |= filterBits(h);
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

void RightIndex::release(Workers& workers) {
  bigDiscardSideBySide(slots_.data(), slots_.size() * sizeof(Slot), workers);
  bigDiscardSideBySide(entries_.data(), entries_.size() * sizeof(Entry), workers);
  decltype(slots_)().swap(slots_);
  decltype(entries_)().swap(entries_);
}

void RightIndex::makeFilter(std::size_t rows) {
  // Its bits are set while one thread builds the one partition.
  if (rows < kDeepFrom || rows >= kPartitioned || bits_ != 0) return;
  std::size_t bits = 64;
  while (bits < 8 * rows) bits <<= 1;
  filter_.assign(bits / 64, 0);
  filterMask_ = bits - 1;
}

}  // namespace relrule
