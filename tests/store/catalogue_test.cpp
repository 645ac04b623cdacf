// The catalogue and its lookups: exact-name search that finds the first of
// several namesakes, independent copies from getTable, and the order after
// relations are moved to the end.
#include "store/catalogue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/table.h"

namespace relrule {
namespace {

// A relation whose only column tells namesakes apart.
Table tagged(std::string name, std::string tag) {
  Table t(std::move(name));
  t.addColumn(std::move(tag), "S");
  return t;
}

std::string tagOf(const Table& t) {
  return t.getColumnCount() ? t.getColumnName(0) : "";
}

// The relations in iteration order as "name/tag".
std::vector<std::string> order(const Catalogue& catalogue) {
  std::vector<std::string> all;
  for (const Table& t : catalogue) all.push_back(t.getName() + "/" + tagOf(t));
  return all;
}

// R, S, R: two relations of one name with a different one between them.
class NamesakesTest : public testing::Test {
 protected:
  NamesakesTest() {
    Table first = tagged("R", "first");
    first.insert(Row{Field("I", "1")});
    first.lockTable();
    catalogue_.append(std::move(first));
    catalogue_.append(tagged("S", "s"));
    catalogue_.append(tagged("R", "second"));
  }
  Catalogue catalogue_;
};

TEST(CatalogueTest, Empty) {
  const Catalogue catalogue;
  EXPECT_TRUE(catalogue.empty());
  EXPECT_EQ(catalogue.size(), 0u);
  EXPECT_TRUE(catalogue.begin() == catalogue.end());
  for (const char* name : {"R", "", "tmp"}) {
    EXPECT_FALSE(isElement(catalogue, name)) << name;
    EXPECT_EQ(getTableIndex(catalogue, name), 0u) << name;
    EXPECT_EQ(catalogue.find(name), nullptr) << name;
  }
  Catalogue mutableCatalogue;
  mutableCatalogue.moveToEnd("R");
  EXPECT_TRUE(mutableCatalogue.empty());
}

TEST_F(NamesakesTest, FirstNamesakeWins) {
  EXPECT_EQ(catalogue_.size(), 3u);
  EXPECT_TRUE(isElement(catalogue_, "R"));
  EXPECT_TRUE(isElement(catalogue_, "S"));
  EXPECT_EQ(getTableIndex(catalogue_, "R"), 0u);
  EXPECT_EQ(getTableIndex(catalogue_, "S"), 1u);
  EXPECT_EQ(getTableIndex(catalogue_, "T"), 3u);
  EXPECT_FALSE(isElement(catalogue_, "T"));

  const Catalogue& constCatalogue = catalogue_;
  EXPECT_EQ(constCatalogue.find("R"), &*catalogue_.begin());
  EXPECT_EQ(catalogue_.find("R"), &*catalogue_.begin());

  Table r = getTable(catalogue_, "R");
  EXPECT_EQ(r.getName(), "R");
  EXPECT_EQ(tagOf(r), "first");
  EXPECT_EQ(r.getColumnCount(), 1);
  ASSERT_EQ(r.rowCount(), 1u);
  EXPECT_EQ(r.row(0)[0], Field("I", "1"));
  EXPECT_TRUE(r.isLocked());
  EXPECT_FALSE(getTable(catalogue_, "S").isLocked());
}

TEST_F(NamesakesTest, NamesMatchExactly) {
  catalogue_.append(tagged("R ", "blank"));
  catalogue_.append(tagged("", "unnamed"));
  struct Case {
    std::string name;
    bool found;
    std::size_t index;
    std::string tag;
  };
  const std::vector<Case> cases = {
      {"R", true, 0, "first"},
      {"r", false, 5, ""},
      {"s", false, 5, ""},
      {" R", false, 5, ""},
      {"R\t", false, 5, ""},
      {"RR", false, 5, ""},
      {"R ", true, 3, "blank"},
      {"R  ", false, 5, ""},
      {"", true, 4, "unnamed"},
      {" ", false, 5, ""},
      {std::string("R\0", 2), false, 5, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isElement(catalogue_, c.name), c.found) << "'" << c.name << "'";
    EXPECT_EQ(getTableIndex(catalogue_, c.name), c.index) << "'" << c.name << "'";
    EXPECT_EQ(catalogue_.find(c.name) != nullptr, c.found) << "'" << c.name << "'";
    if (c.found) {
      EXPECT_EQ(tagOf(getTable(catalogue_, c.name)), c.tag) << "'" << c.name << "'";
    }
  }
}

TEST_F(NamesakesTest, GetTableGivesAnIndependentCopy) {
  Table copy = getTable(catalogue_, "S");
  copy.insert(Row{Field("S", "new")});
  copy.addColumn("extra", "S");
  copy.renameColumn(0, "renamed");
  copy.setName("T");
  copy.lockTable();

  const Table* original = catalogue_.find("S");
  ASSERT_NE(original, nullptr);
  EXPECT_EQ(original->getName(), "S");
  EXPECT_EQ(original->getColumnCount(), 1);
  EXPECT_EQ(tagOf(*original), "s");
  EXPECT_EQ(original->rowCount(), 0u);
  EXPECT_FALSE(original->isLocked());
  EXPECT_FALSE(isElement(catalogue_, "T"));

  // Nor does a change to the catalogue reach a copy taken before it.
  Table before = getTable(catalogue_, "R");
  catalogue_.find("R")->insert(Row{Field("I", "2")});
  EXPECT_EQ(before.rowCount(), 1u);
  EXPECT_EQ(getTable(catalogue_, "R").rowCount(), 2u);
}

TEST_F(NamesakesTest, GetTableForAMissingNameGivesAnEmptyRelation) {
  Table missing = getTable(catalogue_, "T");
  EXPECT_EQ(missing.getName(), "T");
  EXPECT_EQ(missing.getColumnCount(), 0);
  EXPECT_EQ(missing.rowCount(), 0u);
  EXPECT_EQ(catalogue_.size(), 3u);
  EXPECT_FALSE(isElement(catalogue_, "T"));
}

TEST_F(NamesakesTest, MoveToEndMovesTheFirstNamesake) {
  catalogue_.moveToEnd("R");
  EXPECT_EQ(order(catalogue_), (std::vector<std::string>{"S/s", "R/second", "R/first"}));
  EXPECT_EQ(tagOf(*catalogue_.find("R")), "second");
  EXPECT_EQ(tagOf(getTable(catalogue_, "R")), "second");
  EXPECT_EQ(getTableIndex(catalogue_, "R"), 1u);
  EXPECT_EQ(getTableIndex(catalogue_, "S"), 0u);

  catalogue_.moveToEnd("R");
  EXPECT_EQ(order(catalogue_), (std::vector<std::string>{"S/s", "R/first", "R/second"}));
  EXPECT_EQ(tagOf(*catalogue_.find("R")), "first");
  EXPECT_EQ(getTableIndex(catalogue_, "R"), 1u);

  // A name no relation bears changes nothing.
  catalogue_.moveToEnd("T");
  catalogue_.moveToEnd("r");
  EXPECT_EQ(order(catalogue_), (std::vector<std::string>{"S/s", "R/first", "R/second"}));
  EXPECT_EQ(catalogue_.size(), 3u);

  // With three namesakes, each move hands the first place to the next.
  catalogue_.append(tagged("R", "third"));
  const std::vector<std::vector<std::string>> after = {
      {"S/s", "R/second", "R/third", "R/first"},
      {"S/s", "R/third", "R/first", "R/second"},
      {"S/s", "R/first", "R/second", "R/third"},
  };
  for (const std::vector<std::string>& expected : after) {
    catalogue_.moveToEnd("R");
    EXPECT_EQ(order(catalogue_), expected);
    EXPECT_EQ(tagOf(*catalogue_.find("R")), expected[1].substr(2));
  }
}

TEST(CatalogueTest, OrderAfterSeveralMovesAndAppends) {
  Catalogue catalogue;
  for (const char* name : {"A", "B", "C", "D"}) catalogue.append(tagged(name, "1"));
  const Table* a = catalogue.find("A");

  catalogue.moveToEnd("B");  // A C D B
  catalogue.moveToEnd("A");  // C D B A
  catalogue.moveToEnd("B");  // C D A B
  catalogue.moveToEnd("X");
  catalogue.append(tagged("E", "1"));  // C D A B E
  catalogue.append(tagged("A", "2"));  // C D A B E A
  catalogue.moveToEnd("C");            // D A B E A C
  catalogue.moveToEnd("A");            // D B E A C A
  catalogue.moveToEnd("D");            // B E A C A D

  const std::vector<std::string> expected = {"B/1", "E/1", "A/2", "C/1", "A/1", "D/1"};
  EXPECT_EQ(order(catalogue), expected);
  EXPECT_EQ(tagOf(*catalogue.find("A")), "2");
  const std::vector<std::pair<const char*, std::size_t>> positions = {{"B", 0}, {"E", 1}, {"A", 2},
                                                                      {"C", 3}, {"D", 5}, {"X", 6}};
  for (const auto& [name, index] : positions)
    EXPECT_EQ(getTableIndex(catalogue, name), index) << name;

  // The first A was moved twice and still lives at the same address.
  EXPECT_EQ(a->getName(), "A");
  EXPECT_EQ(tagOf(*a), "1");
  EXPECT_EQ(a, &*std::next(catalogue.begin(), 4));
}

TEST_F(NamesakesTest, MovedCatalogueKeepsWorking) {
  Catalogue moved = std::move(catalogue_);
  EXPECT_EQ(order(moved), (std::vector<std::string>{"R/first", "S/s", "R/second"}));
  EXPECT_EQ(moved.find("R"), &*moved.begin());
  moved.moveToEnd("R");
  EXPECT_EQ(order(moved), (std::vector<std::string>{"S/s", "R/second", "R/first"}));
  EXPECT_EQ(getTableIndex(moved, "R"), 1u);
}

// The name index points into the relation list: a copy would look things up
// in the original, so catalogues can only be moved.
// orderOf compares names as the places of their first relations do, and
// names() counts them, through appends of new names and of namesakes and
// moves of names with and without namesakes behind them.
TEST(CatalogueTest, OrderOfNamesFollowsTheirFirstRelations) {
  Catalogue catalogue;
  const char* const names[] = {"a", "b", "c", "d"};
  std::set<std::string> seen;
  for (int step = 0; step < 60; ++step) {
    const std::string name = names[(step * 7 + step / 5) % 4];
    if (step % 3 == 0) {
      catalogue.moveToEnd(name);
    } else {
      catalogue.append(Table(name));
      seen.insert(name);
    }
    ASSERT_EQ(catalogue.names(), seen.size()) << "step " << step;
    for (const std::string& x : seen)
      for (const std::string& y : seen)
        ASSERT_EQ(catalogue.orderOf(x) < catalogue.orderOf(y),
                  getTableIndex(catalogue, x) < getTableIndex(catalogue, y))
            << x << " and " << y << " at step " << step;
  }
  EXPECT_EQ(catalogue.orderOf("absent"), UINT64_MAX);
}

static_assert(!std::is_copy_constructible_v<Catalogue>);
static_assert(!std::is_copy_assignable_v<Catalogue>);

}  // namespace
}  // namespace relrule
