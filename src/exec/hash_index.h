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
#include "base/workers.h"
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
  static constexpr std::size_t kPartitioned = std::size_t{1} << 16;
  // From this many right rows on, probes fetch ahead; below it the index
  // fits the first level of the cache.
  static constexpr std::size_t kDeepFrom = 4096;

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
           filter_.capacity() * sizeof(std::uint64_t) +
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
  std::vector<std::uint64_t> filter_;  // see makeFilter; empty when there is none
  std::uint64_t filterMask_ = 0;
};

}  // namespace relrule
