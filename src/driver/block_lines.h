// Walks over the lines of a block of the input, for the loader's threads.
// Each walk takes a range of a block that starts where a line starts and ends
// after a line feed, except in the file's last chunk, whose last line may
// lack one. A line's text leaves out its line feed and a carriage return
// before it. forEachLine reads any bytes; the walks that compare 64 bytes at
// a time (a relation's lines are short and many, so that searching each one
// on its own costs more) need bytes without a NUL, which ends a line's text.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace relrule {

// Calls line(text, offset, unterminated) for each line of [begin, end) of
// the block until it gives false: a line feed ends a line and a carriage
// return before it belongs to the line end; in the file's last chunk, bytes
// after the last line feed are a last line of their own, which keeps a
// carriage return at its end. A NUL ends a line's text.
template <typename Line>
void forEachLine(const char* data, std::size_t begin, std::size_t end, bool last, Line line) {
  while (begin < end) {
    const auto* feed = static_cast<const char*>(std::memchr(data + begin, '\n', end - begin));
    std::size_t stop = feed != nullptr ? static_cast<std::size_t>(feed - data) : end;
    std::string_view text(data + begin, stop - begin);
    const bool unterminated = feed == nullptr;
    if (unterminated && !last) break;  // cannot happen: chunks end at line feeds
    if (!unterminated && !text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (const void* nul = text.empty() ? nullptr : std::memchr(text.data(), '\0', text.size()))
      text = text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
    if (!line(text, begin, unterminated)) return;
    begin = stop + 1;
  }
}

// The number of bits set in x, by sums of pairs, then of nibbles, then of
// bytes.
inline std::size_t bitCountInSteps(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<std::size_t>((x * 0x0101010101010101ull) >> 56);
}

// The number of bits set in x. Where the build may not assume the
// processor's own instruction, std::popcount is a library call, made here
// for every line; the few steps inline cost less.
inline std::size_t bitCount(std::uint64_t x) {
#if defined(__POPCNT__)
  return static_cast<std::size_t>(std::popcount(x));
#else
  return bitCountInSteps(x);
#endif
}

// The line feeds and the commas among the 64 bytes from p, one bit per byte.
struct ByteMasks {
  std::uint64_t feeds = 0, commas = 0;
};
inline ByteMasks masksOf(const char* p) {
  ByteMasks m;
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i comma = _mm_set1_epi8(',');
  for (std::size_t i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const auto bits = [&](__m128i c) {
      return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, c)))}
             << (16 * i);
    };
    m.feeds |= bits(feed);
    m.commas |= bits(comma);
  }
#else
  for (std::size_t i = 0; i < 64; ++i) {
    m.feeds |= std::uint64_t{p[i] == '\n'} << i;
    m.commas |= std::uint64_t{p[i] == ','} << i;
  }
#endif
  return m;
}

// The masks of the bytes from at, up to 64 of them but none from end on.
inline ByteMasks masksAt(const char* data, std::size_t at, std::size_t end) {
  if (end - at >= 64) return masksOf(data + at);
  char tail[64] = {};  // zero bytes are neither line feeds nor commas
  std::memcpy(tail, data + at, end - at);
  return masksOf(tail);
}

// forEachLine for bytes without a NUL, giving each line's commas as well
// (line(text, offset, unterminated, commas)): 64 bytes at a time are compared
// at once, rather than each line searched and counted on its own, as the
// lines of a relation are short and many.
template <typename Line>
void forEachLineWithCommas(const char* data, std::size_t begin, std::size_t end, bool last,
                           Line line) {
  std::size_t start = begin, commas = 0;
  for (std::size_t at = begin; at < end; at += 64) {
    ByteMasks m = masksAt(data, at, end);
    for (; m.feeds != 0; m.feeds &= m.feeds - 1) {
      const int bit = std::countr_zero(m.feeds);
      const std::uint64_t before = (std::uint64_t{1} << bit) - 1;
      commas += bitCount(m.commas & before);
      m.commas &= ~before;
      std::string_view text(data + start, at + static_cast<std::size_t>(bit) - start);
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      if (!line(text, start, false, commas)) return;
      start = at + static_cast<std::size_t>(bit) + 1;
      commas = 0;
    }
    commas += bitCount(m.commas);
  }
  // In the file's last chunk, bytes after the last line feed are a last line.
  if (start < end && last) line(std::string_view(data + start, end - start), start, true, commas);
}

// For every line of [begin, end), bytes without a NUL, from the same 64-byte
// masks: piece(text) for each piece of the line as cutAtCommas cuts it (a ","
// at the line's very end adds no piece, an empty line gives none), then
// rowEnd(), which gives false to stop.
template <typename Piece, typename RowEnd>
void forEachPiece(const char* data, std::size_t begin, std::size_t end, bool last, Piece piece,
                  RowEnd rowEnd) {
  std::size_t start = begin;      // where the current piece begins
  std::size_t lineStart = begin;  // and its line
  for (std::size_t at = begin; at < end; at += 64) {
    ByteMasks m = masksAt(data, at, end);
    for (std::uint64_t stops = m.feeds | m.commas; stops != 0; stops &= stops - 1) {
      const int bit = std::countr_zero(stops);
      const std::size_t stop = at + static_cast<std::size_t>(bit);
      std::string_view text(data + start, stop - start);
      start = stop + 1;
      if ((m.commas >> bit & 1) != 0) {
        piece(text);
        continue;
      }
      // The line's last piece: a carriage return before the line feed
      // belongs to the line end; empty, it is no piece.
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      if (!text.empty()) piece(text);
      lineStart = start;
      if (!rowEnd()) return;
    }
  }
  // In the file's last chunk, bytes after the last line feed are a last
  // line, which keeps a carriage return at its end.
  if (lineStart < end && last) {
    if (start < end) piece(std::string_view(data + start, end - start));
    rowEnd();
  }
}

}  // namespace relrule
