#include "explain/near_name.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace relrule {
namespace {

// Edit distance counting insertions, deletions, substitutions and swaps of
// two neighbours; anything above limit is reported as limit + 1.
std::size_t editDistance(std::string_view a, std::string_view b, std::size_t limit) {
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return limit + 1;
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::size_t> prev2(m + 1), prev(m + 1), cur(m + 1);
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

}  // namespace

std::optional<std::string> nearName(std::string_view name, const Catalogue& catalogue) {
  // Names of one or two letters are near everything: only case and blanks count.
  const std::size_t limit = name.size() <= 2 ? 0 : name.size() <= 4 ? 1 : name.size() <= 8 ? 2 : 3;
  std::optional<std::string> best;
  std::size_t bestScore = limit + 1;
  std::unordered_set<std::string_view> seen;
  for (const Table& table : catalogue) {
    std::string_view candidate = table.getName();
    if (candidate == name || !seen.insert(candidate).second) continue;
    // The same name but for blanks or case beats any misspelling.
    std::size_t score =
        sameButBlanksAndCase(name, candidate) ? 0 : editDistance(name, candidate, limit);
    if (score < bestScore) {
      bestScore = score;
      best = std::string(candidate);
    }
  }
  return best;
}

}  // namespace relrule
