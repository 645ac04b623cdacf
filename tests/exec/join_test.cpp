// The natural join operator+, checked on hand-picked cases and against a
// nested-loop join written straight from its definition, and the View
// functions the rule phase builds on.
#include "exec/join.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/tuning.h"
#include "base/workers.h"
#include "exec/hash_index.h"
#include "exec/packed_value.h"
#include "exec/view.h"
#include "store/field.h"
#include "store/selection.h"
#include "store/store_test_util.h"
#include "store/table.h"

namespace relrule {

namespace {

using testutil::cells;
using testutil::columns;
using testutil::relation;
using testutil::rowsOf;

std::string describe(const Table& t) {
  std::ostringstream out;
  out << t.getName() << "(";
  for (const Column& c : t.getSchema()) out << c.first << ":" << c.second << " ";
  out << ")\n";
  for (std::size_t r = 0; r < t.rowCount(); ++r) {
    out << "  [";
    for (const Field& f : t.row(r)) out << f.getType() << "'" << f.getValue() << "' ";
    out << "]\n";
  }
  return out.str();
}

TEST(JoinTest, SharedColumn) {
  const Table left = relation("l", {"X", "Y"}, {{"1", "a"}, {"2", "b"}});
  const Table right = relation("r", {"Y", "Z"}, {{"a", "p"}, {"a", "q"}, {"c", "r"}});
  const Table j = left + right;
  EXPECT_EQ(j.getName(), "tmp");
  EXPECT_FALSE(j.isLocked());
  EXPECT_EQ(j.getSchema(), columns({"X", "Y", "Z"}));
  EXPECT_EQ(rowsOf(j), (std::vector<Row>{cells({"1", "a", "p"}), cells({"1", "a", "q"})}));
  EXPECT_EQ(left.rowCount(), 2u);
  EXPECT_EQ(right.rowCount(), 3u);
}

TEST(JoinTest, NoSharedNameGivesTheProductLeftMajor) {
  const Table j = relation("l", {"X"}, {{"1"}, {"2"}}) + relation("r", {"Y"}, {{"a"}, {"b"}});
  EXPECT_EQ(j.getSchema(), columns({"X", "Y"}));
  EXPECT_EQ(rowsOf(j), (std::vector<Row>{cells({"1", "a"}), cells({"1", "b"}), cells({"2", "a"}),
                                         cells({"2", "b"})}));
}

TEST(JoinTest, EmptySides) {
  struct Case {
    Table left, right;
    Schema schema;
  };
  const Case cases[] = {
      {relation("l", {"X"}, {}), relation("r", {"X", "Y"}, {{"1", "2"}}), columns({"X", "Y"})},
      {relation("l", {"X"}, {{"1"}}), relation("r", {"X", "Y"}, {}), columns({"X", "Y"})},
      {relation("l", {"X"}, {}), relation("r", {"Y"}, {{"1"}}), columns({"X", "Y"})},
      {relation("l", {"X"}, {{"1"}}), relation("r", {"Y"}, {}), columns({"X", "Y"})},
      {relation("l", {}, {}), relation("r", {}, {}), Schema{}},
  };
  for (const Case& c : cases) {
    const Table j = c.left + c.right;
    EXPECT_EQ(j.getSchema(), c.schema) << describe(c.left) << describe(c.right);
    EXPECT_EQ(j.rowCount(), 0u) << describe(c.left) << describe(c.right);
  }
}

TEST(JoinTest, LeftWithoutColumnsRepeatsTheRightRows) {
  const Table left = relation("l", {}, {{}, {}});
  const Table right = relation("r", {"A", "B"}, {{"1", "2"}, {"3", "4"}});
  const Table j = left + right;
  EXPECT_EQ(j.getSchema(), columns({"A", "B"}));
  EXPECT_EQ(rowsOf(j), (std::vector<Row>{cells({"1", "2"}), cells({"3", "4"}), cells({"1", "2"}),
                                         cells({"3", "4"})}));

  // The other way round too; the right cells beyond the (absent) columns are cut.
  const Table k = relation("l", {"A"}, {{"1"}}) + relation("r", {}, {{"x", "y"}, {}});
  EXPECT_EQ(k.getSchema(), columns({"A"}));
  EXPECT_EQ(rowsOf(k), (std::vector<Row>{cells({"1"}), cells({"1"})}));
}

TEST(JoinTest, SelfJoinMultipliesDuplicates) {
  const Table t = relation("t", {"A", "B"}, {{"1", "a"}, {"2", "b"}, {"1", "a"}});
  const Table j = t + t;
  EXPECT_EQ(j.getSchema(), t.getSchema());
  EXPECT_EQ(rowsOf(j), (std::vector<Row>{cells({"1", "a"}), cells({"1", "a"}), cells({"2", "b"}),
                                         cells({"1", "a"}), cells({"1", "a"})}));
}

TEST(JoinTest, ValuesJoinOnlyOnEqualTexts) {
  const Table left = relation("l", {"X"}, {{"1"}, {"a"}, {""}, {"1 "}});
  const Table right = relation("r", {"X", "Y"}, {{"01", "p"}, {"A", "q"}, {"1", "r"}, {"", "s"}});
  EXPECT_EQ(rowsOf(left + right), (std::vector<Row>{cells({"1", "r"}), cells({"", "s"})}));
}

// Keys of up to seven bytes are compared as packed words, longer ones as
// texts: values around that length, with a shared prefix, a NUL byte and a
// missing cell, on a right side whose keys are all short and on one that
// holds a long key too.
TEST(JoinTest, KeysJoinOnEqualTextsOnEitherSideOfSevenBytes) {
  const std::string nul("a\0", 2);
  const Table left =
      relation("l", {"X"}, {{"abcdefg"}, {"abcdefgh"}, {"a"}, {nul}, {""}, {"abcdefghij"}});
  const Table shortKeys =
      relation("r", {"X", "Y"}, {{"abcdefg", "p"}, {"a", "q"}, {nul, "r"}, {"", "s"}});
  EXPECT_EQ(rowsOf(left + shortKeys), (std::vector<Row>{cells({"abcdefg", "p"}), cells({"a", "q"}),
                                                        cells({nul, "r"}), cells({"", "s"})}));
  Table withLongKey = shortKeys;
  withLongKey.insert(cells({"abcdefgh", "t"}));
  withLongKey.insert(cells({"abcdefghij", "u"}));
  withLongKey.insert(Row{});  // a missing key cell reads as an empty value
  EXPECT_EQ(rowsOf(left + withLongKey),
            (std::vector<Row>{cells({"abcdefg", "p"}), cells({"abcdefgh", "t"}), cells({"a", "q"}),
                              cells({nul, "r"}), cells({"", "s"}), cells({"", ""}),
                              cells({"abcdefghij", "u"})}));
}

TEST(JoinTest, TwoLeftColumnsOfOneNameUseTheLaterValue) {
  const Table left = relation("l", {"X", "X"}, {{"1", "2"}, {"2", "2"}});
  const Table right = relation("r", {"X", "Y"}, {{"1", "a"}, {"2", "b"}});
  const Table j = left + right;
  EXPECT_EQ(j.getSchema(), columns({"X", "X", "Y"}));
  EXPECT_EQ(rowsOf(j), (std::vector<Row>{cells({"1", "2", "b"}), cells({"2", "2", "b"})}));

  const Table only = left + relation("r", {"X"}, {{"1"}, {"2"}});
  EXPECT_EQ(only.getSchema(), columns({"X", "X"}));
  EXPECT_EQ(rowsOf(only), (std::vector<Row>{cells({"1", "2"}), cells({"2", "2"})}));
}

TEST(JoinTest, SecondRightColumnOfOneNameIsUnconstrained) {
  const Table left = relation("l", {"X"}, {{"1"}, {"2"}});
  const Table right = relation("r", {"X", "X"}, {{"1", "5"}, {"2", "6"}, {"1", "1"}});
  const Table j = left + right;
  EXPECT_EQ(j.getSchema(), columns({"X", "X"}));
  EXPECT_EQ(rowsOf(j), (std::vector<Row>{cells({"1", "5"}), cells({"1", "1"}), cells({"2", "6"})}));
}

TEST(JoinTest, TwelveRightColumnsWithOnlyTheLastMatched) {
  Table left("l");
  left.addColumn("K", "L");
  left.insert(cells({"k"}));
  left.insert(cells({"z"}));
  Table right("r");
  Row match, other;
  Schema expected{{"K", "L"}};
  // prefix followed by i, built by appending (GCC 12 misreads "c" + string).
  auto numbered = [](const char* prefix, int i) {
    std::string s = prefix;
    s += std::to_string(i);
    return s;
  };
  for (int i = 0; i < 11; ++i) {
    const std::string name = numbered("c", i);
    right.addColumn(name, numbered("T", i));
    expected.emplace_back(name, numbered("T", i));
    match.emplace_back("I", numbered("v", i));
    other.emplace_back("I", numbered("w", i));
  }
  right.addColumn("K", "S");
  match.emplace_back("S", "k");
  other.emplace_back("S", "y");
  right.insert(Row(other));
  right.insert(Row(match));

  const Table j = left + right;
  EXPECT_EQ(j.getSchema(), expected);
  Row want = cells({"k"});
  want.insert(want.end(), match.begin(), match.end() - 1);
  EXPECT_EQ(rowsOf(j), (std::vector<Row>{want}));
}

TEST(JoinTest, CellsKeepTheirTypeCodes) {
  Table left("l");
  left.setSchema(Schema{{"X", "LX"}, {"Y", "LY"}});
  left.insert(Row{Field("S", "1"), Field("I", "a")});
  Table right("r");
  right.setSchema(Schema{{"Z", "RZ"}, {"X", "RX"}});
  right.insert(Row{Field("I", "p"), Field("I", "1")});
  right.insert(Row{Field("S", "q"), Field("S", "1")});
  const Table j = left + right;
  EXPECT_EQ(j.getSchema(), (Schema{{"X", "LX"}, {"Y", "LY"}, {"Z", "RZ"}}));
  EXPECT_EQ(rowsOf(j), (std::vector<Row>{Row{Field("S", "1"), Field("I", "a"), Field("I", "p")},
                                         Row{Field("S", "1"), Field("I", "a"), Field("S", "q")}}));
}

TEST(JoinTest, ShortRowsReadMissingCellsAsEmptyUnquotedValues) {
  const Field empty("I", "");
  Table left("l");
  left.setSchema(columns({"X", "Y"}));
  // Y missing: matches an empty Y
  left.insert(cells({"1"}));
  // an empty Y of its own
  left.insert(Row{Field("S", "2"), Field("S", "")});
  left.insert(Row{Field("S", "3"), Field("S", "a"), Field("S", "cut")});
  Table right("r");
  right.setSchema(columns({"Y", "Z"}));
  right.insert(Row{Field("S", ""), Field("S", "p")});
  // Y and Z missing
  right.insert(Row{});
  // Z missing
  right.insert(Row{Field("S", "a")});
  right.insert(Row{Field("S", "b"), Field("S", "q"), Field("S", "cut")});

  const Table j = left + right;
  EXPECT_EQ(j.getSchema(), columns({"X", "Y", "Z"}));
  EXPECT_EQ(rowsOf(j), (std::vector<Row>{
                           Row{Field("I", "1"), empty, Field("S", "p")},
                           Row{Field("I", "1"), empty, empty},
                           Row{Field("S", "2"), Field("S", ""), Field("S", "p")},
                           Row{Field("S", "2"), Field("S", ""), empty},
                           Row{Field("S", "3"), Field("S", "a"), empty},
                       }));

  // The product pads and cuts the same way.
  const Table p = relation("l", {"X", "Y"}, {{"1"}}) + relation("r", {"Z"}, {{}, {"z", "cut"}});
  EXPECT_EQ(rowsOf(p), (std::vector<Row>{Row{Field("I", "1"), empty, empty},
                                         Row{Field("I", "1"), empty, Field("I", "z")}}));
}

TEST(JoinTest, ColumnTypesThatAreConditionCodesFilterTheRightRows) {
  // An unmatched right column whose type is a condition code tests its cells against the column's
  // name, as the per-row selection would.
  Table right("r");
  right.setSchema(Schema{{"K", "S"}, {"3", "<"}});
  right.insert(cells({"k", "1"}));
  right.insert(cells({"k", "5"}));
  // the missing cell reads as 0
  right.insert(cells({"k"}));
  right.insert(cells({"j", "2"}));
  const Table j = relation("l", {"K"}, {{"k"}}) + right;
  EXPECT_EQ(rowsOf(j), (std::vector<Row>{cells({"k", "1"}), Row{Field("I", "k"), Field("I", "")}}));

  // Without a shared name there is no selection, and so no such test.
  EXPECT_EQ((relation("l", {"X"}, {{"x"}}) + right).rowCount(), 4u);
}

// An index of a few thousand rows turns away probes for keys it lacks before
// they reach its table, and the probes it lets through gather into full
// blocks across many left rows; every key it holds must still be found, with
// all its rows in order, whether the index is built for the join or kept, on
// any number of threads, and with keys of one column or of two. A
// partitioned index of short keys compares them packed, and one long key
// among them takes a path of its own.
TEST(JoinTest, MidSizedAndPartitionedIndexesFindEveryKeyTheyHold) {
  auto keyOf = [](int n) {
    std::string key = "k";
    key += std::to_string(n);
    return key;
  };
  struct Case {
    const char* what;
    bool twoKeys;
    int rightRows;
    int longKeyAt;  // the right row given a key of more than seven bytes, or -1
  };
  for (const Case& c :
       {Case{"keys of one column", false, 6000, -1}, Case{"keys of two columns", true, 6000, -1},
        Case{"partitioned, short keys", false, 70000, -1},
        Case{"partitioned, one long key", false, 70000, 50000}}) {
    SCOPED_TRACE(c.what);
    const bool twoKeys = c.twoKeys;
    Table left("l"), right("r");
    left.setSchema(twoKeys ? columns({"X", "K", "J"}) : columns({"X", "K"}));
    right.setSchema(twoKeys ? columns({"K", "J", "Y"}) : columns({"K", "Y"}));
    // With two key columns, a left row's J is its number modulo 7, and every
    // fourth right row has a J its K's left row lacks.
    auto secondKey = [](int n) {
      std::string key = "j";
      key += std::to_string(n % 7);
      return key;
    };
    std::multimap<std::pair<std::string, std::string>, std::string> held;
    for (int i = 0; i < c.rightRows; ++i) {
      // Every third key; of 6,000 rows, every 50th key twice.
      const int n = 3 * (i % 5880);
      const std::string key = i == c.longKeyAt ? "a-long-key" : keyOf(n),
                        second = secondKey(i % 4 == 0 ? n + 1 : n);
      right.insert(twoKeys ? cells({key, second, std::to_string(i)})
                           : cells({key, std::to_string(i)}));
      held.emplace(std::pair(key, twoKeys ? second : ""), std::to_string(i));
    }
    Table expected("p");
    expected.setSchema(columns({"X", "Y"}));
    for (int j = 0; j < 20000; ++j) {
      const std::string key = keyOf(j), second = secondKey(j);
      left.insert(twoKeys ? cells({std::to_string(j), key, second})
                          : cells({std::to_string(j), key}));
      auto [first, last] = held.equal_range(std::pair(key, twoKeys ? second : ""));
      for (auto it = first; it != last; ++it)
        expected.insert(cells({std::to_string(j), it->second}));
    }
    if (c.longKeyAt >= 0) {
      // The long key is found; another of the same length is not.
      left.insert(cells({"20000", "a-long-key"}));
      expected.insert(cells({"20000", std::to_string(c.longKeyAt)}));
      left.insert(cells({"20001", "b-long-key"}));
    }
    // Each right row is found once, by fewer than a third of the probes;
    // with two keys, a quarter of them are not.
    const auto rightRows = static_cast<std::size_t>(c.rightRows);
    ASSERT_EQ(expected.rowCount(), twoKeys ? rightRows / 4 * 3 : rightRows);

    const View l = viewOf(left), r = viewOf(right);
    const JoinColumns pairs = pairColumns(l.schema, r.schema);
    const std::vector<int> projection = {0, twoKeys ? 3 : 2};
    Workers two(2);
    two.splitEverything(true);
    for (Workers* workers : {&Workers::serial(), &two}) {
      auto into = [] {
        Table t("p");
        t.setSchema(columns({"X", "Y"}));
        return t;
      };
      EXPECT_EQ(rowsOf(joinProjected(l, r, pairs, projection, into(), {}, *workers)),
                rowsOf(expected));
      const JoinIndex kept(r, pairs.rightKeys, *workers);
      EXPECT_EQ(rowsOf(joinProjected(l, kept, pairs, projection, into(), {}, *workers)),
                rowsOf(expected));
    }
  }
}

// The filter of an index of a few thousand rows lets every key it holds
// through, and few that it lacks: with one bit per key, about one in
// fourteen of them came through to the slots. Short keys are kept packed,
// long ones by their hash.
TEST(JoinTest, IndexFilterPassesItsKeysAndFewOthers) {
  // The filter belongs to an index of this size at the normal sizes; under
  // the small ones the index is partitioned and has none.
  setTuningForTesting("", false);
  for (const char* prefix : {"k", "a-key-too-long-to-pack-"}) {
    SCOPED_TRACE(prefix);
    Table right("r");
    right.setSchema(columns({"K", "Y"}));
    constexpr int kRows = 20000;
    for (int i = 0; i < kRows; ++i) {
      std::string key = prefix;
      key += std::to_string(i);
      right.insert(cells({key, "y"}));
    }
    const View view = viewOf(right);
    const std::vector<std::size_t> keys = {0};
    const RightIndex index(view, keys, {}, Workers::serial());
    for (int i = 0; i < kRows; ++i)
      ASSERT_TRUE(index.mayHold(mix(0, slotValue(view.slot(static_cast<std::size_t>(i), 0)))));
    int passed = 0;
    constexpr int kAbsent = 100000;
    for (int i = 0; i < kAbsent; ++i) {
      std::string key = prefix;
      key += "x";
      key += std::to_string(i);
      passed += index.mayHold(mix(0, key)) ? 1 : 0;
    }
    EXPECT_LT(passed, kAbsent / 25);
  }
}

// Values that differ only past a shorter value's end, in their eighth byte
// or by a zero byte; values too long to pack, and eight bytes of 0xFF.
const std::vector<std::string>& shortAndLongKeys() {
  using namespace std::string_literals;
  static const std::vector<std::string> keys = {"",
                                                "a",
                                                "ab",
                                                "ab\0"s,
                                                "ab\0c"s,
                                                "\0"s,
                                                "abcdefg",
                                                "abcdefgh",
                                                "abcdefgi",
                                                "bbcdefgh",
                                                "abcdefgh\0"s,
                                                "abcdefghi",
                                                "abcdefghijk",
                                                "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF",
                                                "\xFF\xFF\xFF\xFF\xFF\xFF\xFF"};
  return keys;
}

bool packs(const std::string& key) {
  return key.size() <= 8 && key.find('\0') == std::string::npos && key != std::string(8, '\xFF');
}

TEST(PackedValueTest, TwoValuesPackAlikeExactlyWhenEqual) {
  for (const std::string& a : shortAndLongKeys()) {
    const Field fa(kUnquoted, a);
    EXPECT_EQ(packValue(&fa) == kUnpacked, !packs(a)) << testing::PrintToString(a);
    if (!packs(a)) continue;
    for (const std::string& b : shortAndLongKeys()) {
      const Field fb(kQuoted, b);
      EXPECT_EQ(packValue(&fa) == packValue(&fb), a == b)
          << testing::PrintToString(a) << " and " << testing::PrintToString(b);
    }
  }
  // A missing cell is the empty value.
  const Field empty(kUnquoted, "");
  EXPECT_EQ(packValue(nullptr), packValue(&empty));
}

// A join whose keys pack finds each key's own rows and no others.
TEST(JoinTest, ShortKeysMatchExactlyTheirOwnValue) {
  const std::vector<std::string>& keys = shortAndLongKeys();
  // The right relation holds every key but one, either all of them or only
  // those that pack, so that its keys are compared as words; the left one
  // probes every key.
  for (const bool onlyPacking : {false, true})
    for (std::size_t missing = 0; missing < keys.size(); ++missing) {
      Table left("l"), right("r"), expected("p");
      left.setSchema(columns({"X", "K"}));
      right.setSchema(columns({"K", "Y"}));
      expected.setSchema(columns({"X", "Y"}));
      for (std::size_t i = 0; i < keys.size(); ++i)
        if (i != missing && (!onlyPacking || packs(keys[i])))
          right.insert(cells({keys[i], std::to_string(i)}));
      for (std::size_t i = 0; i < keys.size(); ++i) {
        left.insert(cells({std::to_string(i), keys[i]}));
        for (std::size_t r = 0; r < right.rowCount(); ++r)
          if (right.row(r)[0].getValue() == keys[i])
            expected.insert(cells({std::to_string(i), right.row(r)[1].getValue()}));
      }
      const View l = viewOf(left), r = viewOf(right);
      const JoinColumns pairs = pairColumns(l.schema, r.schema);
      Table into("p");
      into.setSchema(columns({"X", "Y"}));
      EXPECT_EQ(rowsOf(joinProjected(l, r, pairs, {0, 2}, std::move(into), {}, Workers::serial())),
                rowsOf(expected))
          << "without key " << missing << (onlyPacking ? ", keys that pack only" : "");
    }
}

// Two-word packing: values of up to sixteen bytes pack alike exactly when
// they are equal, around the eight-byte word, the inline field's end and
// the sixteen-byte end, with zero bytes and a first word of 0xFF; what packs
// unpacks to its own bytes, and a value of up to eight bytes packs as one
// word does.
TEST(PackedValueTest, WideValuesPackAlikeExactlyWhenEqualAndUnpackToThemselves) {
  using namespace std::string_literals;
  const std::vector<std::string> keys = {
      "",
      "abcdefg",
      "abcdefgh",
      "abcdefghi",
      "abcdefgxi",
      "abcdefghij",
      "abcdefghijklm",
      "abcdefghijklmn",
      "abcdefghijklmo",
      "abcdefghijklmnop",
      "abcdefghijklmnoq",
      "bbcdefghijklmnop",
      "abcdefghijklmnopq",
      "abcdefgh\0jk"s,
      "abcdefghijk\0"s,
      "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF",
      "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFFz",
      "\xFF\xFF\xFF\xFF\xFF\xFF\xFFzz",
  };
  auto packsWide = [](const std::string& key) {
    return key.size() <= 16 && key.find('\0') == std::string::npos &&
           !(key.size() >= 8 && key.compare(0, 8, std::string(8, '\xFF')) == 0);
  };
  for (const std::string& a : keys) {
    SCOPED_TRACE(testing::PrintToString(a));
    const Field fa(kUnquoted, a);
    const WidePacked pa = packWideValue(&fa);
    ASSERT_EQ(pa.low == kUnpacked, !packsWide(a));
    if (!packsWide(a)) continue;
    if (a.size() <= 8) {
      EXPECT_EQ(pa, (WidePacked{packValue(&fa), 0}));
    }
    char bytes[16];
    EXPECT_EQ(std::string(bytes, unpackWide(pa, bytes)), a);
    for (const std::string& b : keys) {
      const Field fb(kQuoted, b);
      EXPECT_EQ(pa == packWideValue(&fb), a == b) << "and " << testing::PrintToString(b);
    }
  }
  EXPECT_EQ(packWideValue(nullptr), (WidePacked{0, 0}));
}

// A large partitioned index chooses from its keys' lengths how to hold them:
// packed in one word with the few longer keys set aside, packed in two words
// when most keys need them, or as hashes when most fit neither. Whatever it
// chooses, and with each choice switched off, every left key finds exactly
// the right rows of its own text, in right order, near misses (the same
// first word, a different second, or a long key cut to eight bytes) find
// none, on any number of threads, for an index built for the join or kept.
TEST(JoinTest, LongKeysAmongShortOnesFindExactlyTheirOwnRows) {
  using namespace std::string_literals;
  struct Shape {
    const char* what;
    int longPerMille;                // of the key numbers, those given long texts
    std::vector<std::size_t> long_;  // the long texts' lengths, in turn
    bool zeroBytes;                  // does every seventh long text pad with zero bytes?
    bool packed, longKeysAside;      // the form chosen with every trick on
  };
  // Lengths 9 to 16 in turn, and one in a hundred of 20.
  std::vector<std::size_t> withOneOf20;
  for (std::size_t k = 0; k < 99; ++k) withOneOf20.push_back(9 + k % 8);
  withOneOf20.push_back(20);
  const Shape shapes[] = {
      {"short keys only", 0, {}, false, true, false},
      {"1 % long, 9 to 20 bytes", 10, {9, 13, 14, 16, 17, 20}, false, true, true},
      {"10 % long, some with zero bytes", 100, {8, 9, 12, 16}, true, true, true},
      {"all 9 to 16 bytes", 1000, {9, 10, 13, 14, 15, 16}, false, true, false},
      {"9 to 16 bytes, 1 % of 20", 1000, withOneOf20, false, true, true},
      {"all 20 bytes", 1000, {20}, false, false, false},
  };
  constexpr int kKeys = 60000, kRightRows = 70000, kLeftRows = 24000;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    // Key number n's text: k and its digits, or for a long one those padded
    // with x (or zero bytes) to its length.
    auto text = [&](int n) {
      std::string key = "k";
      key += std::to_string(n);
      const auto u = static_cast<std::size_t>(n);
      if (static_cast<int>(u * 7919 % 1000) >= shape.longPerMille) return key;
      const std::size_t length = shape.long_[u % shape.long_.size()];
      const char pad = shape.zeroBytes && n % 7 == 0 ? '\0' : 'x';
      if (key.size() < length) key.append(length - key.size(), pad);
      return key;
    };
    Table left("l"), right("r"), expected("p");
    left.setSchema(columns({"X", "K"}));
    right.setSchema(columns({"K", "Y"}));
    expected.setSchema(columns({"X", "Y"}));
    std::multimap<std::string, std::string> held;
    for (int i = 0; i < kRightRows; ++i) {
      // Key numbers 0 to 9,999 twice, the rows of each in right order.
      const std::string key = text((i * 7) % kKeys);
      right.insert(cells({key, std::to_string(i)}));
      held.emplace(key, std::to_string(i));
    }
    for (int j = 0; j < kLeftRows; ++j) {
      // Keys the index holds, keys of numbers it lacks, and near misses.
      const int n = j % 3 == 0 ? kKeys + j : 5 * j % kKeys;
      std::string key = text(n);
      if (j % 11 == 0 && key.size() > 8) key = j % 2 == 0 ? key.substr(0, 8) : key + "y";
      if (j % 13 == 0 && key.size() > 8) key.back() = 'y';
      left.insert(cells({std::to_string(j), key}));
      auto [first, last] = held.equal_range(key);
      for (auto it = first; it != last; ++it)
        expected.insert(cells({std::to_string(j), it->second}));
    }
    ASSERT_GT(expected.rowCount(), static_cast<std::size_t>(kLeftRows) / 2);

    const View l = viewOf(left), r = viewOf(right);
    const JoinColumns pairs = pairColumns(l.schema, r.schema);
    auto into = [] {
      Table t("p");
      t.setSchema(columns({"X", "Y"}));
      return t;
    };
    Workers two(2), seven(7);
    two.splitEverything(true);
    for (const char* off : {"", "long-keys-aside", "wide-keys", "long-keys-aside,wide-keys"}) {
      SCOPED_TRACE(std::string("tricks off: ") + off);
      setTuningForTesting(off, false);
      if (*off == '\0') {
        const RightIndex index(r, pairs.rightKeys, {}, Workers::serial());
        EXPECT_EQ(index.packed(), shape.packed);
        EXPECT_EQ(index.holdsLongKeys(), shape.longKeysAside);
      }
      for (Workers* workers : {&Workers::serial(), &two, &seven}) {
        SCOPED_TRACE(workers->threads());
        EXPECT_EQ(rowsOf(joinProjected(l, r, pairs, {0, 2}, into(), {}, *workers)),
                  rowsOf(expected));
        const JoinIndex kept(r, pairs.rightKeys, *workers);
        EXPECT_EQ(rowsOf(joinProjected(l, kept, pairs, {0, 2}, into(), {}, *workers)),
                  rowsOf(expected));
      }
    }
    setTuningForTesting("", false);
  }
}

// ---------------------------------------------------------------------------
// The join written out from its definition: for every left row one selection on the right relation,
// with cells a row lacks read as empty unquoted values.

Row padded(RowView row, std::size_t width) {
  Row out;
  for (std::size_t k = 0; k < width; ++k) out.push_back(k < row.size() ? row[k] : missingCell());
  return out;
}

Table nestedLoopJoin(const Table& left, const Table& right) {
  const std::size_t L = left.getSchema().size(), R = right.getSchema().size();
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  std::vector<bool> matched(R, false);
  for (std::size_t i = 0; i < L; ++i) {
    for (std::size_t j = 0; j < R; ++j) {
      if (left.getColumnName(static_cast<int>(i)) == right.getColumnName(static_cast<int>(j))) {
        pairs.emplace_back(i, j);
        matched[j] = true;
        break;
      }
    }
  }

  Table result("tmp");
  for (const Column& c : left.getSchema()) result.addColumn(c.first, c.second);
  for (std::size_t j = 0; j < R; ++j)
    if (!matched[j]) result.addColumn(right.getSchema()[j].first, right.getSchema()[j].second);

  Table paddedRight("r");
  paddedRight.setSchema(right.getSchema());
  for (std::size_t b = 0; b < right.rowCount(); ++b) paddedRight.insert(padded(right.row(b), R));

  for (std::size_t a = 0; a < left.rowCount(); ++a) {
    const Row l = padded(left.row(a), L);
    Table agreeing("agreeing");
    if (pairs.empty()) {
      agreeing = paddedRight;
    } else {
      SelectionPattern pattern;
      for (const Column& c : right.getSchema()) pattern.emplace_back(c.second, c.first);
      for (const auto& [i, j] : pairs) {
        pattern[j].setType("V");
        pattern[j].setValue(l[i].getValue());
      }
      agreeing = paddedRight.select(pattern);
    }
    for (std::size_t b = 0; b < agreeing.rowCount(); ++b) {
      Row out = l;
      for (std::size_t j = 0; j < R; ++j)
        if (!matched[j]) out.push_back(agreeing.row(b)[j]);
      result.insert(std::move(out));
    }
  }
  return result;
}

class RandomRelations {
 public:
  explicit RandomRelations(unsigned seed) : rng_(seed) {}

  Table make(const char* name, int maxRows = 6) {
    static const char* const kNames[] = {"A", "B", "C"};
    // Mostly "S", as every column the system makes; sometimes a condition code.
    static const char* const kTypes[] = {"S", "S", "S", "S", "S", "I", "N", "V", "=", "<", ">"};
    static const char* const kValues[] = {"",  "1",  "01",      "a",       "A",
                                          "B", "-1", "abcdefg", "abcdefgh"};
    Table t(name);
    const int width = pick(0, 4);
    for (int c = 0; c < width; ++c)
      t.addColumn(kNames[pick(0, 2)], kTypes[pick(0, std::size(kTypes) - 1)]);
    const int rows = pick(0, maxRows);
    for (int r = 0; r < rows; ++r) {
      if (r > 0 && pick(0, 3) == 0) {
        RowView earlier = t.row(static_cast<std::size_t>(pick(0, r - 1)));
        t.insert(Row(earlier.begin(), earlier.end()));
        continue;
      }
      int length = width;
      const int shape = pick(0, 5);
      if (shape == 0) length = pick(0, width);
      if (shape == 1) length = width + pick(1, 2);
      Row row;
      for (int k = 0; k < length; ++k)
        row.emplace_back(pick(0, 1) ? "S" : "I", kValues[pick(0, std::size(kValues) - 1)]);
      t.insert(std::move(row));
    }
    return t;
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  int pick(int lo, std::size_t hi) { return pick(lo, static_cast<int>(hi)); }
  std::mt19937 rng_;
};

TEST(JoinPropertyTest, MatchesNestedLoopJoinOnRandomRelations) {
  RandomRelations gen(20240611u);
  int withPairs = 0, products = 0, nonEmpty = 0;
  for (int iteration = 0; iteration < 3000; ++iteration) {
    const Table left = gen.make("left");
    const Table right = gen.make("right");
    const Table expected = nestedLoopJoin(left, right);
    const Table actual = left + right;

    bool shared = false;
    for (const Column& l : left.getSchema())
      for (const Column& r : right.getSchema()) shared = shared || l.first == r.first;
    ++(shared ? withPairs : products);
    if (expected.rowCount() > 0) ++nonEmpty;

    const bool same = actual.getName() == "tmp" && actual.getSchema() == expected.getSchema() &&
                      rowsOf(actual) == rowsOf(expected);
    if (!same) {
      ADD_FAILURE() << "iteration " << iteration << "\nleft: " << describe(left)
                    << "right: " << describe(right) << "expected: " << describe(expected)
                    << "actual: " << describe(actual);
      break;
    }
  }
  // The generator must reach both ways of joining, with rows coming out.
  EXPECT_GT(withPairs, 500);
  EXPECT_GT(products, 300);
  EXPECT_GT(nonEmpty, 500);
}

// Relations of dozens of rows reach what small ones do not: the hash index
// works on rows well ahead of the one it inserts.
TEST(JoinPropertyTest, MatchesNestedLoopJoinOnLargerRelations) {
  RandomRelations gen(77u);
  for (int iteration = 0; iteration < 300; ++iteration) {
    const Table left = gen.make("left", 60);
    const Table right = gen.make("right", 60);
    const Table expected = nestedLoopJoin(left, right);
    const Table actual = left + right;
    ASSERT_TRUE(actual.getSchema() == expected.getSchema() && rowsOf(actual) == rowsOf(expected))
        << "iteration " << iteration << "\nleft: " << describe(left) << "right: " << describe(right)
        << "expected: " << describe(expected) << "actual: " << describe(actual);
  }
}

// Cut into chunks on several threads, every view operation gives the very
// slots, in the very order, that it gives on one thread. The workers split
// every loop here, however small, so that chunk edges fall everywhere.
TEST(ChunkedViewTest, EveryThreadCountGivesTheSameViews) {
  Workers two(2), seven(7);
  two.splitEverything(true);
  seven.splitEverything(true);
  RandomRelations gen(4242u);
  std::mt19937 rng(99u);
  auto pattern = [&](std::size_t width) {
    static const char* const kCodes[] = {"N", "V", "<", ">", "="};
    static const char* const kOperands[] = {"", "1", "a", "0"};
    SelectionPattern p;
    for (std::size_t k = 0; k < width; ++k) p.emplace_back(kCodes[rng() % 5], kOperands[rng() % 4]);
    return p;
  };
  // The same schema and slots, whether read in place or from slots of the
  // view's own.
  auto same = [](const View& a, const View& b) {
    if (a.schema != b.schema || a.rows != b.rows) return false;
    for (std::size_t r = 0; r < a.rows; ++r)
      for (std::size_t k = 0; k < a.width(); ++k)
        if (a.slot(r, k) != b.slot(r, k)) return false;
    return true;
  };
  for (int iteration = 0; iteration < 400; ++iteration) {
    const Table left = gen.make("left", 80);
    const Table right = gen.make("right", 80);
    const SelectionPattern select = pattern(3), filter = pattern(4);
    const CompiledPattern selectCompiled(select), filterCompiled(filter);
    SelectOptions options;
    options.rowFilter = &filterCompiled;
    options.padded = iteration % 2 == 0;
    std::size_t matchesOne = 0;
    options.rowsPassing = &matchesOne;
    const View one = selectView(left, selectCompiled, left.getSchema(), options);
    const View l = viewOf(left), r = viewOf(right);
    const JoinColumns pairs = pairColumns(l.schema, r.schema);
    std::size_t formedOne = 0;
    JoinOptions joinOptions;
    joinOptions.rowFilter = &filterCompiled;
    joinOptions.formedRows = &formedOne;
    const View joinedOne = join(l, r, pairs, joinOptions);
    View filteredOne = l;
    filterView(filteredOne, filterCompiled, options.padded);
    const Schema& onto = right.getSchema();
    const std::vector<int> projection = projectionColumns(joinedOne.schema, onto);
    const Table projectedOne = projectView(joinedOne, projection, onto, "p");
    // Joining and projecting in one step gives the rows the two steps give,
    // with or without a prepared index, on any number of threads.
    auto projectedJoins = [&](Workers& workers) {
      auto fresh = [&] {
        Table into("p");
        into.setSchema(onto);
        return into;
      };
      std::vector<Table> all;
      all.push_back(joinProjected(l, r, pairs, projection, fresh(), joinOptions, workers));
      if (!pairs.crossProduct() && !testsRightRows(r.schema, pairs))
        all.push_back(joinProjected(l, JoinIndex(r, pairs.rightKeys, workers), pairs, projection,
                                    fresh(), joinOptions, workers));
      return all;
    };

    for (Workers* workers : {&two, &seven}) {
      const std::string where = "iteration " + std::to_string(iteration) + ", " +
                                std::to_string(workers->threads()) +
                                " threads\nleft: " + describe(left) + "right: " + describe(right);
      std::size_t matches = 0;
      options.rowsPassing = &matches;
      ASSERT_TRUE(same(selectView(left, selectCompiled, left.getSchema(), options, *workers), one))
          << "selectView, " << where;
      EXPECT_EQ(matches, matchesOne) << where;
      std::size_t formed = 0;
      joinOptions.formedRows = &formed;
      const View joined = join(l, r, pairs, joinOptions, *workers);
      ASSERT_TRUE(same(joined, joinedOne)) << "join, " << where;
      EXPECT_EQ(formed, formedOne) << where;
      View filtered = l;
      filterView(filtered, filterCompiled, options.padded, *workers);
      ASSERT_TRUE(same(filtered, filteredOne)) << "filterView, " << where;
      const Table projected =
          projectView(joined, projectionColumns(joined.schema, onto), onto, "p", *workers);
      ASSERT_EQ(rowsOf(projected), rowsOf(projectedOne)) << "projectView, " << where;
      for (Workers* on : {&Workers::serial(), workers}) {
        for (const Table& fused : projectedJoins(*on)) {
          ASSERT_EQ(rowsOf(fused), rowsOf(projectedOne)) << "joinProjected, " << where;
          EXPECT_EQ(formed, formedOne) << where;
        }
      }
    }
  }
}

}  // namespace
}  // namespace relrule
