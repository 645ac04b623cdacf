// Short values as single words, or pairs of words: a join compares keys of
// up to eight (or sixteen) bytes as one word (or two) per row, without
// reading the cells they came from, which lie anywhere in a large relation.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "store/field.h"

namespace relrule {

// What packValue gives a value that does not pack; no packed value equals it.
inline constexpr std::uint64_t kUnpacked = ~std::uint64_t{0};

// The value of a view slot (a null slot is the empty value), when it has up
// to eight bytes and no zero byte, as one word: its bytes, zeros above them.
// Such a value ends at its word's first zero byte, so two of them are equal
// exactly when their words are. Any other value gives kUnpacked (as do eight
// bytes of 0xFF, whose word it is). The bytes are read as one word, with no
// call for a copy of their length: a field holds at least Field::kInline
// readable bytes at its value's start.
inline std::uint64_t packValue(const Field* slot) {
  static_assert(Field::kInline >= sizeof(std::uint64_t));
  if (slot == nullptr || slot->valueSize() == 0) return 0;
  const std::size_t n = slot->valueSize();
  if (n > sizeof(std::uint64_t)) return kUnpacked;
  std::uint64_t w = 0;
  std::memcpy(&w, slot->valueStart(), sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  const std::uint64_t kept = ~std::uint64_t{0} >> (64 - 8 * n);
  w &= kept;
  // A zero byte within the value: a byte of w | ~kept that is zero gets its
  // top bit set by the subtraction, and it is clear in the word.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kTops = 0x8080808080808080ull;
  const std::uint64_t filled = w | ~kept;
  if (((filled - kOnes) & ~filled & kTops) != 0) return kUnpacked;
  return w;
}

// A value of up to sixteen bytes as two words: its first eight bytes (as
// packValue gives a value of up to eight), then the rest, zeros above them.
struct WidePacked {
  std::uint64_t low, high;
  friend bool operator==(const WidePacked&, const WidePacked&) = default;
};

// Does the word w, holding n bytes (1 to 8) from its low end, hold a zero
// byte among them?
inline bool holdsZeroByte(std::uint64_t w, std::size_t n) {
  const std::uint64_t kept = ~std::uint64_t{0} >> (64 - 8 * n);
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kTops = 0x8080808080808080ull;
  const std::uint64_t filled = (w & kept) | ~kept;
  return ((filled - kOnes) & ~filled & kTops) != 0;
}

// The value of a view slot, when it has up to sixteen bytes and no zero
// byte, as two words: two such values are equal exactly when their pairs
// are. Any other value gives low kUnpacked (as does a value whose first
// eight bytes are 0xFF). A value of up to eight bytes gives packValue's word
// and high 0.
inline WidePacked packWideValue(const Field* slot) {
  if (slot == nullptr || slot->valueSize() <= sizeof(std::uint64_t)) return {packValue(slot), 0};
  const std::size_t n = slot->valueSize();
  if (n > 2 * sizeof(std::uint64_t)) return {kUnpacked, 0};
  const char* p = slot->valueStart();
  std::uint64_t low = 0, high = 0;
  std::memcpy(&low, p, sizeof low);
  // The last eight bytes, overlapping the first eight, moved down past them.
  std::memcpy(&high, p + n - sizeof high, sizeof high);
  if constexpr (std::endian::native == std::endian::big) {
    low = __builtin_bswap64(low);
    high = __builtin_bswap64(high);
  }
  high >>= 8 * (2 * sizeof(std::uint64_t) - n);
  if (low == kUnpacked || holdsZeroByte(low, 8) || holdsZeroByte(high, n - 8))
    return {kUnpacked, 0};
  return {low, high};
}

// The bytes of a value packWideValue packed, written at out (room for
// sixteen); gives their number.
inline std::size_t unpackWide(WidePacked key, char* out) {
  auto length = [](std::uint64_t w) {
    return w == 0 ? 0 : (71 - static_cast<std::size_t>(std::countl_zero(w))) / 8;
  };
  const std::size_t n = key.high != 0 ? 8 + length(key.high) : length(key.low);
  if constexpr (std::endian::native == std::endian::big) {
    key.low = __builtin_bswap64(key.low);
    key.high = __builtin_bswap64(key.high);
  }
  std::memcpy(out, &key.low, sizeof key.low);
  std::memcpy(out + sizeof key.low, &key.high, sizeof key.high);
  return n;
}

}  // namespace relrule
