#include "exec/hash_index.h"

#include <algorithm>
#include <stdexcept>

#include "base/pages.h"
#include "base/tuning.h"

namespace relrule {

// The index is built in six phases: the number of partitions; the rows of
// each partition per chunk of right rows counted, and how the keys are
// held; each chunk's place in each partition; the rows listed in
// partition order; the tables set aside; and each partition's table built.
RightIndex::RightIndex(const View& right, const std::vector<std::size_t>& keyCols,
                       const std::vector<bool>& keep, Workers& workers)
    : right_(right), keyCols_(keyCols) {
  const std::size_t rows = right.rows;
  if (rows >= kEnd) throw std::length_error("a join of 4,294,967,295 right rows or more");
  choosePartitions(rows);
  const std::size_t chunks = workers.chunks(rows, Workers::rowGrain());
  std::vector<std::size_t> at = countRows(keep, chunks, workers);
  makeFilter(rows);
  const std::size_t placed = placeRows(at, chunks);
  listRows(keep, at, chunks, placed, workers);
  setAsideSlots(workers);
  buildPartitions(chunks, workers);
}

// An index of up to 64K rows stays in the cache whole; a larger one gets
// partitions of about 16K rows, at most 4,096 of them.
void RightIndex::choosePartitions(std::size_t rows) {
  if (rows < partitionedFrom() || !trickOn(Trick::kIndexPartitions)) return;
  const std::size_t rowsLog2 = sizeOf(Size::kIndexPartitionRowsLog2);
  while (bits_ < 12 && (rows >> (bits_ + rowsLog2)) != 0) ++bits_;
}

// Counts the rows of each partition per chunk of right rows (chunk c's
// counts at [c * partitions, (c + 1) * partitions)), hashing them only
// where there are several partitions. The hashes are worked out again as the
// rows are listed rather than kept: an array of them would cost more to
// fill than hashing twice. On the way, it counts the keys that would not
// pack, for chooseKeyForm.
std::vector<std::size_t> RightIndex::countRows(const std::vector<bool>& keep, std::size_t chunks,
                                               Workers& workers) {
  const std::size_t parts = std::size_t{1} << bits_;
  std::vector<std::size_t> at(chunks * parts, 0);
  const bool mayPack = keyCols_.size() == 1;
  // Per chunk: the rows kept, and those of them whose key packs in neither
  // one word nor two, and in two words but not one.
  struct Census {
    std::size_t kept = 0, forNone = 0, forTwo = 0;
  };
  std::vector<Census> census(chunks);
  workers.forEach(chunks, [&](std::size_t c) {
    std::size_t* count = &at[c * parts];
    Census here;
    const auto [first, last] = chunkRange(right_.rows, chunks, c);
    for (std::size_t r = first; r < last; ++r) {
      if (!keep.empty() && !keep[r]) continue;
      ++here.kept;
      if (mayPack) {
        const WidePacked key = packWideValue(right_.slot(r, keyCols_[0]));
        here.forNone += key.low == kUnpacked ? 1 : 0;
        here.forTwo += key.low != kUnpacked && key.high != 0 ? 1 : 0;
      }
      // One partition needs no hash to be counted.
      ++count[bits_ == 0 ? 0 : partOf(hashOf(r))];
    }
    census[c] = here;
  });
  Census all;
  for (const Census& here : census) {
    all.kept += here.kept;
    all.forNone += here.forNone;
    all.forTwo += here.forTwo;
  }
  if (mayPack) chooseKeyForm(all.kept, all.forNone + all.forTwo, all.forNone);
  return at;
}

// Decides from the keys' lengths how the entries hold them, of kept rows
// whose keys longForOne do not pack in one word and longForTwo not in two.
// A key of one column is kept packed in each row's entry, so that a probe or
// an insert that meets a group compares the key without reading the group's
// row, which lies anywhere in the relation; its hash is then worked out
// again from the packed key. The few keys that do not pack are set aside:
// they take the slow path of their own, comparing their cells, so that a few
// long keys cost only their own probes. An index whose keys mostly need two
// words packs them in two; one whose keys mostly fit neither gains nothing
// from packing and holds hashes, as does any key of several columns.
void RightIndex::chooseKeyForm(std::size_t kept, std::size_t longForOne, std::size_t longForTwo) {
  const bool aside = trickOn(Trick::kLongKeysAside);
  auto fits = [&](std::size_t longOnes) {
    return longOnes == 0 || (aside && 2 * longOnes <= kept);
  };
  if (fits(longForOne)) {
    packed_ = true;
    longKeys_ = longForOne != 0;
  } else if (trickOn(Trick::kWideKeys) && fits(longForTwo)) {
    packed_ = wide_ = true;
    longKeys_ = longForTwo != 0;
  }
}

// Turns the counts into each chunk's first place in each partition, lists
// each partition's first row in partBegin_, and gives the rows placed. Each
// partition lists its rows chunk by chunk, so in right order.
std::size_t RightIndex::placeRows(std::vector<std::size_t>& at, std::size_t chunks) {
  const std::size_t parts = std::size_t{1} << bits_;
  partBegin_.assign(parts + 1, 0);
  std::size_t placed = 0;
  for (std::size_t p = 0; p < parts; ++p) {
    partBegin_[p] = placed;
    for (std::size_t c = 0; c < chunks; ++c) {
      const std::size_t count = at[c * parts + p];
      at[c * parts + p] = placed;
      placed += count;
    }
  }
  partBegin_[parts] = placed;
  return placed;
}

RightIndex::Entry RightIndex::listed(std::size_t r, std::uint64_t& high) const {
  high = 0;
  if (!packed_) return Entry{hashOf(r), static_cast<std::uint32_t>(r), 0};
  const WidePacked key = pack(right_.slot(r, keyCols_[0]));
  if (key.low == kUnpacked) return Entry{hashOf(r), static_cast<std::uint32_t>(r), 1};
  high = key.high;
  return Entry{key.low, static_cast<std::uint32_t>(r), 0};
}

// Lists the kept rows in entries_ (and high_), each partition's in right
// order, with their packed keys or hashes (see Entry); one partition lists
// its rows as they come.
void RightIndex::listRows(const std::vector<bool>& keep, std::vector<std::size_t>& at,
                          std::size_t chunks, std::size_t placed, Workers& workers) {
  entries_.resize(placed);
  prefaultForOne(entries_.data(), placed, workers.threads());
  if (wide_) {
    high_.resize(placed);
    prefaultForOne(high_.data(), placed, workers.threads());
  }
  auto put = [&](std::size_t to, const Entry& e, std::uint64_t high) {
    entries_[to] = e;
    if (wide_) high_[to] = high;
  };
  std::uint64_t high = 0;
  if (bits_ == 0) {
    std::size_t to = 0;
    for (std::size_t r = 0; r < right_.rows; ++r)
      if (keep.empty() || keep[r]) {
        const Entry e = listed(r, high);
        put(to++, e, high);
      }
    return;
  }
  const std::size_t parts = std::size_t{1} << bits_;
  workers.forEach(chunks, [&](std::size_t c) {
    std::size_t* cursor = &at[c * parts];
    const auto [first, last] = chunkRange(right_.rows, chunks, c);
    std::uint64_t highHere = 0;
    for (std::size_t r = first; r < last; ++r) {
      if (!keep.empty() && !keep[r]) continue;
      const Entry e = listed(r, highHere);
      put(cursor[partOf(hashOfListed(e, highHere))]++, e, highHere);
    }
  });
}

// Each partition's table holds twice its rows (see Slots).
void RightIndex::setAsideSlots(const Workers& workers) {
  const std::size_t parts = std::size_t{1} << bits_;
  slotBegin_.assign(parts + 1, 0);
  for (std::size_t p = 0; p < parts; ++p)
    slotBegin_[p + 1] =
        slotBegin_[p] + std::max<std::size_t>(8, 2 * (partBegin_[p + 1] - partBegin_[p]));
  slots_.resize(slotBegin_[parts]);
  prefaultForOne(slots_.data(), slots_.size(), workers.threads());
}

// Partitions are built in runs, each run reusing its scratch space; a small
// index is built on the caller's thread alone.
void RightIndex::buildPartitions(std::size_t chunks, Workers& workers) {
  const std::size_t parts = std::size_t{1} << bits_;
  const std::size_t runs = std::min(parts, chunks);
  if (runs == 1) {
    Scratch scratch;
    for (std::size_t p = 0; p < parts; ++p) buildPartition(p, scratch);
    return;
  }
  workers.forEach(runs, [&](std::size_t c) {
    Scratch scratch;
    const auto [first, last] = chunkRange(parts, runs, c);
    for (std::size_t p = first; p < last; ++p) buildPartition(p, scratch);
  });
}

// Inserts partition p's rows into its table in right order: a row whose key
// is new starts a group, any other goes behind its group's last row (rows'
// last fields link each group's first row to its last as yet). Where the
// keys are compared in their cells, the row and key cell that the insert of
// a row a few places ahead reads, which lie anywhere, are fetched early.
// Then each group's rows are laid out side by side, groups in the order of
// their slots, and each slot points at its group's first.
void RightIndex::buildPartition(std::size_t p, Scratch& scratch) {
  const std::size_t begin = partBegin_[p], size = partBegin_[p + 1] - begin;
  constexpr std::size_t kAhead = 8;
  const bool fetch = !packed_ && bits_ != 0 && trickOn(Trick::kProbePrefetch);
  scratch.rows.assign(entries_.begin() + static_cast<std::ptrdiff_t>(begin),
                      entries_.begin() + static_cast<std::ptrdiff_t>(begin + size));
  if (wide_)
    scratch.high.assign(high_.begin() + static_cast<std::ptrdiff_t>(begin),
                        high_.begin() + static_cast<std::ptrdiff_t>(begin + size));
  if (scratch.next.size() < size) scratch.next.resize(size);
  Entry* const rowsHere = scratch.rows.data();
  std::uint32_t* const next = scratch.next.data();
  std::fill(slots_.begin() + static_cast<std::ptrdiff_t>(slotBegin_[p]),
            slots_.begin() + static_cast<std::ptrdiff_t>(slotBegin_[p + 1]), Slot{0, kEnd});
  for (std::size_t i = 0; i < size; ++i) {
    if (fetch && i + 2 * kAhead < size && right_.dense == nullptr)
      __builtin_prefetch(right_.slotRow(rowsHere[i + 2 * kAhead].row));
    if (fetch && i + kAhead < size) prefetchKey(rowsHere[i + kAhead].row);
    Entry& e = rowsHere[i];
    const std::uint64_t h = hashOfListed(e, wide_ ? scratch.high[i] : 0);
    // A key that does not pack is compared in its cells from here on.
    if (packed_ && e.last != 0) e.key = kUnpacked;
    if (!filter_.empty()) filter_[filterWord(h)] |= filterBits(h);
    e.last = static_cast<std::uint32_t>(i);
    next[i] = kEnd;
    const std::uint32_t first = add(p, scratch, static_cast<std::uint32_t>(i), h);
    if (first != kEnd) {
      next[rowsHere[first].last] = static_cast<std::uint32_t>(i);
      rowsHere[first].last = static_cast<std::uint32_t>(i);
    }
  }
  std::size_t to = begin;
  for (std::size_t k = slotBegin_[p]; k < slotBegin_[p + 1]; ++k) {
    Slot& s = slots_[k];
    if (s.head == kEnd) continue;
    std::uint32_t i = s.head;
    s.head = static_cast<std::uint32_t>(to);
    for (; i != kEnd; i = next[i]) {
      if (wide_) high_[to] = scratch.high[i];
      entries_[to++] = Entry{rowsHere[i].key, rowsHere[i].row, 0};
    }
    entries_[to - 1].last = 1;
  }
}

void RightIndex::release(Workers& workers) {
  discardInParallel(slots_.data(), slots_.size() * sizeof(Slot), workers);
  discardInParallel(entries_.data(), entries_.size() * sizeof(Entry), workers);
  discardInParallel(high_.data(), high_.size() * sizeof(std::uint64_t), workers);
  decltype(slots_)().swap(slots_);
  decltype(entries_)().swap(entries_);
  decltype(high_)().swap(high_);
}

void RightIndex::makeFilter(std::size_t rows) {
  // Its bits are set while one thread builds the one partition.
  if (rows < deepFrom() || rows >= partitionedFrom() || bits_ != 0 || !trickOn(Trick::kIndexFilter))
    return;
  std::size_t bits = 64;
  while (bits < 8 * rows) bits <<= 1;
  filter_.assign(bits / 64, 0);
  filterMask_ = bits - 1;
}

}  // namespace relrule
