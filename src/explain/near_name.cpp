#include "explain/near_name.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <utility>

namespace relrule {
namespace {

// The edits a name of this length may be from a near one. Names of one or
// two letters are near everything: only case and blanks count.
std::size_t editLimit(std::size_t length) {
  return length <= 2 ? 0 : length <= 4 ? 1 : length <= 8 ? 2 : 3;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Edit distance counting insertions, deletions, substitutions and swaps of
// two neighbours; anything above limit is reported as limit + 1. The rows
// of the table live in rows, kept from call to call.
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
  std::size_t i = 0, j = 0, letters = 0;
  while (true) {
    while (i < a.size() && isBlank(a[i])) ++i;
    while (j < b.size() && isBlank(b[j])) ++j;
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size() && letters > 0;
    if (lower(a[i++]) != lower(b[j++])) return false;
    ++letters;
  }
}

using Keyed = NearNames::Keyed;

Keyed keyed(const Table& table) {
  const std::string_view name = table.getName();
  unsigned char bytes[8] = {};
  std::memcpy(bytes, name.data(), std::min<std::size_t>(8, name.size()));
  std::uint64_t key = 0;
  for (unsigned char b : bytes) key = key << 8 | b;
  return Keyed{key, &table};
}

// Sorts names in byte order: by their keys, with a radix sort of four
// passes of two bytes each (leaving out a pass whose two bytes all names
// share), then names that share those eight bytes by the rest. A comparison
// sort of two million names takes several times as long.
void sortKeyed(std::vector<Keyed>& names) {
  std::vector<Keyed> spare(names.size());
  std::vector<std::size_t> at(std::size_t{1} << 16);
  for (unsigned shift = 0; shift < 64; shift += 16) {
    std::fill(at.begin(), at.end(), 0);
    for (const Keyed& k : names) ++at[(k.key >> shift) & 0xFFFF];
    if (std::find(at.begin(), at.end(), names.size()) != at.end()) continue;
    std::size_t sum = 0;
    for (std::size_t& count : at) sum += std::exchange(count, sum);
    for (const Keyed& k : names) spare[at[(k.key >> shift) & 0xFFFF]++] = k;
    names.swap(spare);
  }
  for (std::size_t i = 0; i < names.size();) {
    std::size_t j = i + 1;
    while (j < names.size() && names[j].key == names[i].key) ++j;
    if (j - i > 1)
      std::sort(names.begin() + static_cast<std::ptrdiff_t>(i),
                names.begin() + static_cast<std::ptrdiff_t>(j),
                [](const Keyed& a, const Keyed& b) { return a.name() < b.name(); });
    i = j;
  }
}

}  // namespace

// One search: the name looked for, its limit, and the best names found so
// far, all of one score. The sorted names are walked as a tree of prefixes:
// the names of [lo, hi) share their first depth bytes, a name of just those
// bytes first.
struct NearNames::Search {
  const std::vector<Keyed>& names;
  std::string_view name;
  std::size_t limit;
  std::size_t best;  // the best score so far; limit + 1 while none
  std::vector<std::string_view> ties;
  // The edit distances of the prefixes on the walk's path to the prefixes
  // of name: row i, for the path's prefix of i bytes, holds the band of
  // prefixes of name within limit bytes of i in length (see at).
  std::vector<std::uint8_t> rows;

  void offer(std::string_view candidate, std::size_t score) {
    if (score > best || score > limit) return;
    if (score < best) {
      best = score;
      ties.clear();
    }
    ties.push_back(candidate);
  }

  // The range of [lo, hi), all longer than depth bytes, whose byte at depth
  // is c.
  std::pair<std::size_t, std::size_t> child(std::size_t lo, std::size_t hi, std::size_t depth,
                                            char c) const {
    // Compares a name's byte at depth with a byte, as unsigned bytes.
    struct ByteAt {
      std::size_t depth;
      bool operator()(const Keyed& x, unsigned char y) const {
        return static_cast<unsigned char>(x.name()[depth]) < y;
      }
      bool operator()(unsigned char x, const Keyed& y) const {
        return x < static_cast<unsigned char>(y.name()[depth]);
      }
    };
    const auto first = names.begin() + static_cast<std::ptrdiff_t>(lo);
    const auto last = names.begin() + static_cast<std::ptrdiff_t>(hi);
    const auto [from, to] =
        std::equal_range(first, last, static_cast<unsigned char>(c), ByteAt{depth});
    return {static_cast<std::size_t>(from - names.begin()),
            static_cast<std::size_t>(to - names.begin())};
  }

  // The names that read as name but for blanks and case, from where
  // name's first `at` bytes have been matched by depth bytes of names,
  // letters of them letters.
  void sameButBlanksAndCase(std::size_t lo, std::size_t hi, std::size_t depth, std::size_t at,
                            std::size_t letters) {
    while (at < name.size() && isBlank(name[at])) ++at;
    if (lo < hi && names[lo].name().size() == depth) {
      if (at == name.size() && letters > 0 && names[lo].name() != name) offer(names[lo].name(), 0);
      ++lo;
    }
    if (lo == hi) return;
    for (char blank : {' ', '\t'}) {
      const auto [from, to] = child(lo, hi, depth, blank);
      if (from != to) sameButBlanksAndCase(from, to, depth + 1, at, letters);
    }
    if (at == name.size()) return;
    const char a = lower(name[at]), b = upper(name[at]);
    for (char c : {a, b}) {
      const auto [from, to] = child(lo, hi, depth, c);
      if (from != to) sameButBlanksAndCase(from, to, depth + 1, at + 1, letters + 1);
      if (a == b) break;
    }
  }

  // Row i's distance to name's prefix of j bytes; more than limit outside
  // the band.
  std::size_t at(std::size_t i, std::size_t j) const {
    if (j + limit < i || j > i + limit || j > name.size()) return limit + 1;
    return rows[i * (2 * limit + 1) + (j + limit - i)];
  }

  // Edits: the names of [lo, hi), which share their first depth bytes, the
  // path's prefix, whose row is there.
  void edits(std::size_t lo, std::size_t hi, std::size_t depth) {
    const std::size_t width = 2 * limit + 1, n = name.size();
    if (rows.size() < (depth + 2) * width) rows.resize((depth + 2) * width);
    // The path's last byte, for swaps of neighbours.
    const char before = depth > 0 ? names[lo].name()[depth - 1] : '\0';
    if (names[lo].name().size() == depth) ++lo;
    for (std::size_t from = lo; from < hi;) {
      const char c = names[from].name()[depth];
      const std::size_t to = child(from, hi, depth, c).second;
      // Row depth + 1, for the path's prefix and c.
      const std::size_t i = depth + 1;
      std::size_t rowBest = limit + 1;
      for (std::size_t j = i > limit ? i - limit : 0; j <= std::min(n, i + limit); ++j) {
        std::size_t v = i;
        if (j > 0) {
          v = std::min(
              {at(depth, j) + 1, at(i, j - 1) + 1, at(depth, j - 1) + (name[j - 1] == c ? 0 : 1)});
          if (depth > 0 && j > 1 && c == name[j - 2] && before == name[j - 1])
            v = std::min(v, at(depth - 1, j - 2) + 1);
        }
        v = std::min(v, limit + 1);
        rows[i * width + (j + limit - i)] = static_cast<std::uint8_t>(v);
        rowBest = std::min(rowBest, v);
      }
      const std::size_t bound = std::min(best, limit);
      if (rowBest <= bound) {
        if (names[from].name().size() == i) {
          const std::size_t score = at(i, n);
          if (score != 0 && score <= bound) offer(names[from].name(), score);
        }
        if (to - from > 1 || names[from].name().size() > i) edits(from, to, i);
      }
      from = to;
    }
  }
};

bool NearNames::known(std::string_view name) const {
  const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), name,
                                   [](const Keyed& k, std::string_view n) { return k.name() < n; });
  return (it != sorted_.end() && it->name() == name) ||
         std::any_of(recent_.begin(), recent_.end(),
                     [&](const Table* t) { return t->getName() == name; });
}

void NearNames::sortIn(const Catalogue& catalogue) {
  sorted_.clear();
  recent_.clear();
  sorted_.reserve(catalogue.size());
  for (const Table& table : catalogue) sorted_.push_back(keyed(table));
  sortKeyed(sorted_);
  // Namesakes, side by side now, are one name; names of different keys
  // differ without a comparison.
  sorted_.erase(std::unique(sorted_.begin(), sorted_.end(),
                            [](const Keyed& a, const Keyed& b) {
                              return a.key == b.key && a.name() == b.name();
                            }),
                sorted_.end());
  seen_ = catalogue.names();
  built_ = true;
}

void NearNames::follow(const Catalogue& catalogue) {
  if (!built_) return sortIn(catalogue);
  if (catalogue.names() == seen_) return;
  // A new name's first relation was appended behind every relation there
  // was, and only relations appended or moved since lie behind it: walking
  // back from the end finds the new names past no more than those.
  std::size_t missing = catalogue.names() - seen_;
  for (auto it = catalogue.end(); missing > 0 && it != catalogue.begin();) {
    const Table& table = *--it;
    if (known(table.getName())) continue;
    recent_.push_back(&table);
    --missing;
  }
  seen_ = catalogue.names();
  // Looked through one by one, many new names would grow into a scan; a
  // thousand cost a search less than a millisecond.
  if (recent_.size() > kRecent) sortIn(catalogue);
}

std::optional<std::string> NearNames::find(std::string_view name, const Catalogue& catalogue) {
  follow(catalogue);
  const std::size_t limit = editLimit(name.size());
  Search search{sorted_, name, limit, limit + 1, {}, {}};
  if (!sorted_.empty()) search.sameButBlanksAndCase(0, sorted_.size(), 0, 0, 0);
  std::vector<std::size_t> rows;
  for (const Table* table : recent_)
    if (const std::string_view candidate = table->getName(); candidate != name) {
      const bool same = sameButBlanksAndCase(name, candidate);
      if (same || search.best != 0)
        search.offer(candidate, same ? 0 : editDistance(name, candidate, limit, rows));
    }
  // The sorted names are searched one edit further at a time, as long as
  // nothing nearer has been found: most misspellings are one edit away,
  // and a search for those walks far fewer prefixes than one for three.
  for (std::size_t edits = 1; edits <= limit && search.best > edits - 1; ++edits) {
    if (sorted_.empty()) break;
    search.limit = edits;
    search.rows.assign(2 * edits + 1, 0);
    for (std::size_t j = 0; j <= std::min(edits, name.size()); ++j)
      search.rows[j + edits] = static_cast<std::uint8_t>(j);
    search.edits(0, sorted_.size(), 0);
  }
  if (search.ties.empty()) return std::nullopt;
  std::string_view first = search.ties.front();
  for (std::string_view tie : search.ties)
    if (catalogue.orderOf(tie) < catalogue.orderOf(first)) first = tie;
  return std::string(first);
}

std::optional<std::string> nearName(std::string_view name, const Catalogue& catalogue) {
  return NearNames().find(name, catalogue);
}

}  // namespace relrule
