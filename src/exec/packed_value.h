// Short values as single words: a join compares keys of up to eight bytes
// as one word per row, without reading the cells they came from, which lie
// anywhere in a large relation.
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

}  // namespace relrule
