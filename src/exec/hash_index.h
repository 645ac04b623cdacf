// The hash index a join builds over its right view (RightIndex), and the
// hash of key values that building and probing it share. The joins of
// join.cpp build it and probe it in blocks, fetching ahead with the calls it
// offers for that.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "base/big_allocator.h"
#include "base/tuning.h"
#include "base/workers.h"
#include "exec/packed_value.h"
#include "exec/view.h"

namespace relrule {

// The hash of one key value. Keys are mostly short (ids, numbers): a value of
// up to 16 bytes is read as two possibly overlapping words, which together
// with its length tell it from any other, and mixed; a longer one goes to the
// standard hash.
inline std::uint64_t hashValue(std::string_view v) {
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

inline std::uint64_t mix(std::uint64_t h, std::string_view v) {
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
  static std::size_t partitionedFrom() { return sizeOf(Size::kIndexPartitionedFrom); }
  // From this many right rows on, probes fetch ahead; below it the index
  // fits the first level of the cache.
  static std::size_t deepFrom() { return sizeOf(Size::kIndexDeepFrom); }

  // Groups the rows of right by the cells of its columns keyCols, leaving
  // out the rows that keep marks false (an empty keep leaves out none).
  // right and keyCols must outlive the index.
  RightIndex(const View& right, const std::vector<std::size_t>& keyCols,
             const std::vector<bool>& keep, Workers& workers);

  // Gives the memory of the index's large arrays back on the workers, which
  // share the kernel's work for their pages; the index may then only be
  // destroyed.
  void release(Workers& workers);

  // The memory the index holds.
  std::size_t bytes() const {
    return slots_.capacity() * sizeof(Slot) + entries_.capacity() * sizeof(Entry) +
           high_.capacity() * sizeof(std::uint64_t) + filter_.capacity() * sizeof(std::uint64_t) +
           (partBegin_.capacity() + slotBegin_.capacity()) * sizeof(std::size_t);
  }

  // Fetch into the cache the slot where a lookup of h starts, and the word
  // of the filter (see makeFilter) that mayHold(h) reads.
  void prefetch(std::uint64_t h) const { __builtin_prefetch(&slots_[slotOf(h)]); }
  void prefetchFilter(std::uint64_t h) const {
    if (!filter_.empty()) __builtin_prefetch(&filter_[filterWord(h)]);
  }

  // False when no right row's key has a hash like h, so that the key is
  // surely missing; true when it may be there.
  bool mayHold(std::uint64_t h) const {
    if (filter_.empty()) return true;
    const std::uint64_t bits = filterBits(h);
    return (filter_[filterWord(h)] & bits) == bits;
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
  void prefetchGroup(std::uint32_t g) const {
    __builtin_prefetch(&entries_[g]);
    if (wide_) __builtin_prefetch(&high_[g]);
  }
  void prefetchGroupRow(std::uint32_t g) const {
    if (right_.dense == nullptr) __builtin_prefetch(right_.slotRow(entries_[g].row));
  }
  void prefetchGroupKey(std::uint32_t g) const { prefetchKey(entries_[g].row); }

  // Are the keys packed? A packed index keeps every key that packs in one
  // word (see packValue), or in two where most keys need them (see
  // packWideValue), and marks the few that do not (longer, or holding a zero
  // byte) as kUnpacked: those, and only those, are compared by reading their
  // cells.
  bool packed() const { return packed_; }
  // Does a packed index hold keys that do not pack?
  bool holdsLongKeys() const { return longKeys_; }
  // A key cell packed as this index packs its keys; low is kUnpacked for a
  // value that does not pack.
  WidePacked pack(const Field* slot) const {
    return wide_ ? packWideValue(slot) : WidePacked{packValue(slot), 0};
  }
  // The first entry of the group whose packed key, of hash h, is key (whose
  // low is not kUnpacked); or kEnd.
  std::uint32_t findPacked(std::uint64_t h, WidePacked key) const {
    return findWhere(h, [&](std::uint32_t g) {
      return entries_[g].key == key.low && (!wide_ || high_[g] == key.high);
    });
  }
  // The first entry of the group whose key, of hash h, equals values; or
  // kEnd. In a packed index, the key is one that does not pack.
  std::uint32_t find(std::uint64_t h, const std::string_view* values) const {
    if (packed_ && !longKeys_) return kEnd;
    return findWhere(h, [&](std::uint32_t g) {
      return (!packed_ || entries_[g].key == kUnpacked) && equals(entries_[g].row, values);
    });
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
  // An entry of a packed index holds the low word of its packed key, the
  // high word lying at the same place in high_ when the keys take two.
  // While the rows are listed by partition, an entry whose key does not pack
  // holds the key's hash instead, with last set to 1 to say so; once built,
  // it holds kUnpacked.
  struct Entry {
    std::uint64_t key;   // the row's packed key when the keys are packed, else its hash
    std::uint32_t row;   // the right row
    std::uint32_t last;  // 1 for the last row of its group
  };
  // The room a partition's build reuses from one partition to the next.
  struct Scratch {
    std::vector<Entry> rows;
    std::vector<std::uint64_t> high;  // each row's high word (see Entry), when there are two
    std::vector<std::uint32_t> next;  // the row behind each in its group, or kEnd
  };

  // The phases of building, in order; see the constructor.
  void choosePartitions(std::size_t rows);
  void chooseKeyForm(std::size_t kept, std::size_t longForOne, std::size_t longForTwo);
  std::vector<std::size_t> countRows(const std::vector<bool>& keep, std::size_t chunks,
                                     Workers& workers);
  std::size_t placeRows(std::vector<std::size_t>& at, std::size_t chunks);
  void listRows(const std::vector<bool>& keep, std::vector<std::size_t>& at, std::size_t chunks,
                std::size_t placed, Workers& workers);
  void setAsideSlots(const Workers& workers);
  void buildPartitions(std::size_t chunks, Workers& workers);
  void buildPartition(std::size_t p, Scratch& scratch);
  // Right row r's entry, and its high word, as the rows are listed by
  // partition.
  Entry listed(std::size_t r, std::uint64_t& high) const;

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
  // row: small enough for the first level of the cache, it turns away most
  // probes for keys the index lacks (a join of many small rules often finds
  // few) before they reach the slots. Each key's hash picks a word of it and
  // two bits of that word, from bits of the hash that neither picks the
  // other, so that one read tests both; with two bits a key the index lacks
  // passes a quarter to a half as often as with one. A large index does without:
  // its joins mostly find their keys. makeFilter sets aside the bitmap, all
  // clear; each row's bits are set as the row goes into its table, from the
  // hash worked out for that (such an index has one partition, built on one
  // thread).
  void makeFilter(std::size_t rows);
  std::size_t filterWord(std::uint64_t h) const { return (tagOf(h) & filterMask_) >> 6; }
  static std::uint64_t filterBits(std::uint64_t h) {
    return std::uint64_t{1} << (tagOf(h) & 63) | std::uint64_t{1} << (h & 63);
  }

  // Finds the group of the partition's row i, of hash h, in partition p's
  // table, where heads are indexes into rows as yet: gives the group's first
  // row, or kEnd when the row starts a new group.
  std::uint32_t add(std::size_t p, const Scratch& rows, std::uint32_t i, std::uint64_t h) {
    const std::uint32_t tag = tagOf(h);
    for (Slots run(*this, p, h);; run.step()) {
      Slot& s = slots_[run.at()];
      if (s.head == kEnd) {
        s = Slot{tag, i};
        return kEnd;
      }
      if (s.tag == tag && sameBuilt(rows, s.head, i)) return s.head;
    }
  }
  // Do the partition's rows a and b, as it is built, hold the same key?
  bool sameBuilt(const Scratch& rows, std::uint32_t a, std::uint32_t b) const {
    const Entry &x = rows.rows[a], &y = rows.rows[b];
    if (!packed_) return sameKey(x.row, y.row);
    if (x.key != y.key) return false;
    if (x.key == kUnpacked) return sameKey(x.row, y.row);
    return !wide_ || rows.high[a] == rows.high[b];
  }
  // The hash of a packed key: hashOf, from the key's bytes.
  static std::uint64_t hashOfPacked(WidePacked key) {
    char bytes[2 * sizeof(std::uint64_t)];
    return mix(0, std::string_view(bytes, unpackWide(key, bytes)));
  }
  // The hash of the key of the row a listed entry holds, of high word high
  // (see Entry).
  std::uint64_t hashOfListed(const Entry& e, std::uint64_t high) const {
    return !packed_ || e.last != 0 ? e.key : hashOfPacked(WidePacked{e.key, high});
  }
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
  std::vector<Entry, BigAllocator<Entry>> entries_;               // per partition, its groups' rows
  std::vector<std::uint64_t, BigAllocator<std::uint64_t>> high_;  // see Entry; empty unless wide_
  bool packed_ = false;                // do the entries hold each row's key as packValue gives it?
  bool wide_ = false;                  // do packed keys take two words?
  bool longKeys_ = false;              // does a packed index hold keys that do not pack?
  std::vector<std::uint64_t> filter_;  // see makeFilter; empty when there is none
  std::uint64_t filterMask_ = 0;
};

}  // namespace relrule
