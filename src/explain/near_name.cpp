#include "explain/near_name.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace relrule {
namespace {

// Edit distance counting insertions, deletions, substitutions and swaps of
// two neighbours; anything above limit is reported as limit + 1. The rows
// of the table live in rows, kept from call to call: a run may compare a
// name with every relation of a large catalogue.
std::size_t editDistance(std::string_view a, std::string_view b, std::size_t limit,
                         std::vector<std::size_t>& rows) {
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return limit + 1;
  const std::size_t n = a.size(), m = b.size();
  rows.assign(3 * (m + 1), 0);
  std::size_t* prev2 = rows.data();
  std::size_t* prev = prev2 + (m + 1);
  std::size_t* cur = prev + (m + 1);
  for (std::size_t j = 0; j <= m; ++j) prev[j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    cur[0] = i;
    std::size_t best = cur[0];
    for (std::size_t j = 1; j <= m; ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        cur[j] = std::min(cur[j], prev2[j - 2] + 1);
      best = std::min(best, cur[j]);
    }
    if (best > limit) return limit + 1;
    std::swap(prev2, prev);
    std::swap(prev, cur);
  }
  return std::min(prev[m], limit + 1);
}

// Do a and b read the same once blanks are dropped and letter case ignored?
bool sameButBlanksAndCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t i = 0, j = 0, letters = 0;
  while (true) {
    while (i < a.size() && blank(a[i])) ++i;
    while (j < b.size() && blank(b[j])) ++j;
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size() && letters > 0;
    if (lower(a[i++]) != lower(b[j++])) return false;
    ++letters;
  }
}

// The characters of a text, each as one of 64 bits (several may share one).
std::uint64_t characterBits(std::string_view text) {
  std::uint64_t bits = 0;
  for (char c : text) bits |= std::uint64_t{1} << (static_cast<unsigned char>(c) & 63);
  return bits;
}

}  // namespace

std::optional<std::string> nearName(std::string_view name, const Catalogue& catalogue) {
  // Names of one or two letters are near everything: only case and blanks count.
  const std::size_t limit = name.size() <= 2 ? 0 : name.size() <= 4 ? 1 : name.size() <= 8 ? 2 : 3;
  std::optional<std::string> best;
  std::size_t bestScore = limit + 1;
  std::vector<std::size_t> rows;
  // An edit brings at most one character in: a candidate that lacks more of
  // the name's characters than the limit is too far, with no table worked out.
  const std::uint64_t nameBits = characterBits(name);
  // A name that several relations bear scores the same each time; only a
  // better score replaces the best, so the first of them stays.
  for (const Table& table : catalogue) {
    std::string_view candidate = table.getName();
    if (candidate == name) continue;
    // The same name but for blanks or case beats any misspelling.
    std::size_t score = limit + 1;
    if (sameButBlanksAndCase(name, candidate))
      score = 0;
    else if (static_cast<std::size_t>(std::popcount(nameBits & ~characterBits(candidate))) <= limit)
      score = editDistance(name, candidate, limit, rows);
    if (score < bestScore) {
      bestScore = score;
      best = std::string(candidate);
    }
  }
  return best;
}

}  // namespace relrule
