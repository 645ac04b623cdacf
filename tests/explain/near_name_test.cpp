// The near-name index, checked against a search written straight from its
// definition: every relation's name scored in catalogue order, the first of
// the best kept.
#include "explain/near_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "store/catalogue.h"
#include "store/table.h"

namespace relrule {
namespace {

// Insertions, deletions, substitutions and swaps of neighbours, each one
// edit, by the plain table.
std::size_t plainDistance(std::string_view a, std::string_view b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1, 0));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[n][m];
}

// The text without blanks, in lower case.
std::string folded(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

std::optional<std::string> scanned(std::string_view name, const Catalogue& catalogue) {
  const std::size_t limit = name.size() <= 2 ? 0 : name.size() <= 4 ? 1 : name.size() <= 8 ? 2 : 3;
  std::optional<std::string> best;
  std::size_t bestScore = limit + 1;
  for (const Table& table : catalogue) {
    const std::string& candidate = table.getName();
    if (candidate == name) continue;
    const bool same = !folded(name).empty() && folded(name) == folded(candidate);
    const std::size_t score = same ? 0 : plainDistance(name, candidate);
    if (score < bestScore) {
      bestScore = score;
      best = candidate;
    }
  }
  return best;
}

// Names over a few letters of both cases, a blank and a digit, many of them
// a few edits from each other; the queries are edits of them.
class Names {
 public:
  explicit Names(unsigned seed) : random_(seed) {}

  std::string fresh() {
    std::string name;
    const std::size_t length = pick(11);
    for (std::size_t i = 0; i < length; ++i) name += kLetters[pick(sizeof kLetters - 1)];
    return name;
  }
  std::string edited(std::string name) {
    for (std::size_t edits = pick(5); edits > 0; --edits) {
      const std::size_t at = name.empty() ? 0 : pick(name.size());
      const char c = kLetters[pick(sizeof kLetters - 1)];
      switch (pick(5)) {
        case 0:
          name.insert(name.begin() + static_cast<std::ptrdiff_t>(at), c);
          break;
        case 1:
          if (!name.empty()) name.erase(at, 1);
          break;
        case 2:
          if (!name.empty()) name[at] = c;
          break;
        case 3:
          if (at + 1 < name.size()) std::swap(name[at], name[at + 1]);
          break;
        default:
          if (!name.empty()) name[at] = name[at] >= 'a' ? name[at] - 'a' + 'A' : name[at];
      }
    }
    return name;
  }
  std::size_t pick(std::size_t below) { return random_() % below; }

 private:
  static constexpr char kLetters[] = "abcaAB 1";
  std::mt19937 random_;
};

// One index follows a catalogue through appends of new names and of
// namesakes and moves to the end, past the point where it sorts its new
// names in, and finds what a scan finds for names near those of the
// catalogue and far from them.
TEST(NearNamesTest, FindsWhatAScanFindsAsTheCatalogueGrowsAndMoves) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    Names names(seed);
    Catalogue catalogue;
    std::vector<std::string> appended;
    for (int i = 0; i < 300; ++i) {
      appended.push_back(names.fresh());
      catalogue.append(Table(appended.back()));
    }
    NearNames index;
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE(round);
      for (int q = 0; q < 25; ++q) {
        const std::string query =
            q % 5 == 0 ? names.fresh() : names.edited(appended[names.pick(appended.size())]);
        ASSERT_EQ(index.find(query, catalogue), scanned(query, catalogue))
            << testing::PrintToString(query);
      }
      // Between searches, as rules do: new names (in one round more than
      // the index looks through one by one), namesakes, and moves.
      const int fresh = round == 20 ? 1200 : static_cast<int>(names.pick(4));
      for (int i = 0; i < fresh; ++i) {
        appended.push_back(names.edited(appended[names.pick(appended.size())]) + "x");
        catalogue.append(Table(appended.back()));
      }
      catalogue.append(Table(appended[names.pick(appended.size())]));
      for (int i = 0; i < 3; ++i) catalogue.moveToEnd(appended[names.pick(appended.size())]);
    }
  }
}

// Among names equally near, the first in catalogue order wins, as the
// order stands at the search: a name moved behind the others loses its
// tie, and a name whose first relation moved behind a namesake takes the
// namesake's place.
TEST(NearNamesTest, TiesGoToTheFirstInCatalogueOrderAtTheSearch) {
  Catalogue catalogue;
  for (const char* name : {"paren1", "paren2", "PAREN2", "prent"}) catalogue.append(Table(name));
  NearNames index;
  EXPECT_EQ(index.find("paren", catalogue), "paren1");   // one letter from the first two
  EXPECT_EQ(index.find("Paren2", catalogue), "paren2");  // case alone, from two
  catalogue.moveToEnd("paren1");
  EXPECT_EQ(index.find("paren", catalogue), "paren2");
  catalogue.moveToEnd("paren2");
  EXPECT_EQ(index.find("Paren2", catalogue), "PAREN2");
  EXPECT_EQ(index.find("paren", catalogue), "paren1");
  catalogue.append(Table("paren1"));
  catalogue.moveToEnd("paren1");  // its namesake, behind paren2, is now its first
  EXPECT_EQ(index.find("paren", catalogue), "paren2");
  catalogue.append(Table("paren"));  // a name is never its own near name
  EXPECT_EQ(index.find("paren", catalogue), "paren2");
  EXPECT_EQ(index.find("qqqqqq", catalogue), std::nullopt);
}

}  // namespace
}  // namespace relrule
