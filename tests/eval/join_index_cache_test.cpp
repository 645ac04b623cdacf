// Join indexes kept across rules: when one is kept, that the joins that use
// it see exactly the rows a fresh index would give, and that none outlives a
// change to its relation or the memory budget.
#include "eval/join_index_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/output_buffer.h"
#include "driver/modes.h"
#include "driver/result_writer.h"
#include "driver/test_files.h"
#include "eval/rule_phase.h"
#include "store/catalogue.h"

namespace relrule {
namespace {

Table relation(const char* name, std::size_t rows) {
  Table t(name);
  t.addColumn("A", "S");
  t.addColumn("B", "S");
  for (std::size_t r = 0; r < rows; ++r) {
    t.appendCell(kQuoted, std::to_string(r % 7));
    t.appendCell(kQuoted, std::to_string(r));
    t.endRow();
  }
  return t;
}

TEST(JoinIndexCacheTest, KeepsASmallIndexAtOnceAndALargerOneOnceASecondJoinAsks) {
  Table p = relation("p", 100), q = relation("q", 100);
  JoinIndexCache roomy;
  const std::shared_ptr<const JoinIndex> small = roomy.find(p, {0}, Workers::serial());
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(roomy.find(p, {0}, Workers::serial()), small);

  // Under this budget an index of p is large.
  JoinIndexCache cache(std::size_t{64} << 10);
  const std::vector<std::size_t> first{0}, second{1};
  EXPECT_EQ(cache.find(p, first, Workers::serial()), nullptr);
  const std::shared_ptr<const JoinIndex> kept = cache.find(p, first, Workers::serial());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->view().rows, 100u);
  EXPECT_EQ(kept->keys(), first);
  EXPECT_EQ(cache.find(p, first, Workers::serial()), kept);
  // Other key columns, or another relation, are asked for on their own.
  EXPECT_EQ(cache.find(p, second, Workers::serial()), nullptr);
  EXPECT_EQ(cache.find(q, first, Workers::serial()), nullptr);
  EXPECT_EQ(cache.size(), 1u);

  // Forgetting a relation drops its indexes and what was asked of it; an
  // index handed out before lives on for its holder.
  cache.forget(p);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
  EXPECT_EQ(kept->view().rows, 100u);
  EXPECT_EQ(cache.find(p, first, Workers::serial()), nullptr);
  ASSERT_NE(cache.find(p, first, Workers::serial()), nullptr);

  // A relation that grew without being forgotten does not get its old index.
  p.appendCell(kQuoted, "x");
  p.endRow();
  EXPECT_EQ(cache.find(p, first, Workers::serial()), nullptr);
  const std::shared_ptr<const JoinIndex> rebuilt = cache.find(p, first, Workers::serial());
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(rebuilt->view().rows, 101u);
}

TEST(JoinIndexCacheTest, StaysWithinItsBudgetDroppingTheLeastRecentlyUsed) {
  Table a = relation("a", 1000), b = relation("b", 1000), c = relation("c", 1000);
  const std::vector<std::size_t> keys{0};
  auto keep = [&](JoinIndexCache& cache, const Table& t) {
    cache.find(t, keys, Workers::serial());
    return cache.find(t, keys, Workers::serial());
  };
  JoinIndexCache probe;
  ASSERT_NE(keep(probe, a), nullptr);
  const std::size_t one = probe.bytes();

  JoinIndexCache cache(2 * one + one / 2);
  const std::shared_ptr<const JoinIndex> ofA = keep(cache, a);
  ASSERT_NE(ofA, nullptr);
  ASSERT_NE(keep(cache, b), nullptr);
  EXPECT_EQ(cache.find(a, keys, Workers::serial()), ofA);  // a is now the most recent
  ASSERT_NE(keep(cache, c), nullptr);                      // b goes
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_LE(cache.bytes(), 2 * one + one / 2);
  EXPECT_EQ(cache.find(a, keys, Workers::serial()), ofA);

  // An index larger than the whole budget is never kept, nor one larger
  // than the largest kept, however large the budget.
  JoinIndexCache tiny(one / 2);
  EXPECT_EQ(keep(tiny, a), nullptr);
  EXPECT_EQ(tiny.size(), 0u);
  JoinIndexCache capped(100 * one, one / 2);
  EXPECT_EQ(keep(capped, a), nullptr);
  EXPECT_EQ(capped.size(), 0u);
}

// Rules side by side ask at once, and an entry is built with the cache
// unlocked: every index and every column of numbers handed out is whole,
// and each relation keeps one per key columns or column, whichever thread
// built it.
TEST(JoinIndexCacheTest, ThreadsAskingAtOnceShareOneIndexPerKey) {
  constexpr std::size_t kRows = 3000;
  const Table p = relation("p", kRows), q = relation("q", kRows);
  JoinIndexCache cache;
  // Four threads ask by turns for p and q and for columns 0 and 1; whether
  // every answer was whole.
  auto askAtOnce = [&](auto whole) {
    std::atomic<bool> all{true};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (std::size_t i = 0; i < 200; ++i)
          if (!whole((i + t) % 2 == 0 ? p : q, i / 2 % 2)) all = false;
      });
    for (std::thread& thread : threads) thread.join();
    return all.load();
  };
  EXPECT_TRUE(askAtOnce([&](const Table& source, std::size_t column) {
    const auto index = cache.find(source, {column}, Workers::serial());
    return index == nullptr || index->view().rows == kRows;
  }));
  EXPECT_EQ(cache.size(), 4u);
  // The same for the numbers of a column, which wait for a second request.
  EXPECT_TRUE(askAtOnce([&](const Table& source, std::size_t column) {
    const auto numbers = cache.numberColumn(source, column, Workers::serial());
    return numbers == nullptr || numbers->size() == kRows;
  }));
  EXPECT_EQ(cache.size(), 8u);
  for (const Table* source : {&p, &q})
    for (std::size_t key : {0, 1}) {
      const auto index = cache.find(*source, {key}, Workers::serial());
      ASSERT_NE(index, nullptr);
      EXPECT_EQ(cache.find(*source, {key}, Workers::serial()), index);
    }
}

// A column's numbers are kept once a second selection asks for them, apart
// from an index by that column, and go with their relation's other entries.
TEST(JoinIndexCacheTest, KeepsAColumnsNumbersBesideItsIndexes) {
  Table p = relation("p", 100);
  JoinIndexCache cache;
  EXPECT_EQ(cache.numberColumn(p, 1, Workers::serial()), nullptr);
  const std::shared_ptr<const NumberColumn> numbers = cache.numberColumn(p, 1, Workers::serial());
  ASSERT_NE(numbers, nullptr);
  ASSERT_EQ(numbers->size(), 100u);
  EXPECT_EQ((*numbers)[42], 42);
  EXPECT_EQ(cache.numberColumn(p, 1, Workers::serial()), numbers);
  ASSERT_NE(cache.find(p, {1}, Workers::serial()), nullptr);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.numberColumn(p, 1, Workers::serial()), numbers);
  // A column that the rows lack, or that some row lacks, has none.
  EXPECT_EQ(cache.numberColumn(p, 2, Workers::serial()), nullptr);
  Table uneven = relation("u", 10);
  uneven.appendCell(kQuoted, "7");
  uneven.endRow();
  EXPECT_EQ(cache.numberColumn(uneven, 0, Workers::serial()), nullptr);

  // A relation that grows, whether it is forgotten first or not, gets new
  // numbers at the second request after.
  auto grow = [&](const char* value) {
    p.appendCell(kQuoted, "0");
    p.appendCell(kQuoted, value);
    p.endRow();
  };
  auto askTwice = [&] {
    EXPECT_EQ(cache.numberColumn(p, 1, Workers::serial()), nullptr);
    return cache.numberColumn(p, 1, Workers::serial());
  };
  cache.forget(p);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ((*numbers)[42], 42);  // still alive for its holder
  grow("100");
  const std::shared_ptr<const NumberColumn> grown = askTwice();
  ASSERT_NE(grown, nullptr);
  ASSERT_EQ(grown->size(), 101u);
  EXPECT_EQ(grown->back(), 100);
  grow("101");
  const std::shared_ptr<const NumberColumn> regrown = askTwice();
  ASSERT_NE(regrown, nullptr);
  EXPECT_EQ(regrown->size(), 102u);
}

// A small index asked for once is built and used, but kept only where it
// fits beside the indexes kept already, none of which it sends away.
TEST(JoinIndexCacheTest, ASmallIndexAskedForOnceSendsNoKeptOneAway) {
  Table a = relation("a", 1000), b = relation("b", 1000), c = relation("c", 1000);
  const Table t = relation("t", 10);
  const std::vector<std::size_t> keys{0};
  JoinIndexCache probe;
  ASSERT_NE(probe.find(a, keys, Workers::serial()), nullptr);
  const std::size_t one = probe.bytes();

  JoinIndexCache full(3 * one);
  std::vector<std::shared_ptr<const JoinIndex>> kept;
  for (const Table* source : {&a, &b, &c}) {
    EXPECT_EQ(full.find(*source, keys, Workers::serial()), nullptr);  // large here
    kept.push_back(full.find(*source, keys, Workers::serial()));
    ASSERT_NE(kept.back(), nullptr);
  }
  const std::shared_ptr<const JoinIndex> once = full.find(t, keys, Workers::serial());
  ASSERT_NE(once, nullptr);
  EXPECT_EQ(once->view().rows, 10u);
  EXPECT_EQ(full.size(), 3u);
  EXPECT_EQ(full.find(a, keys, Workers::serial()), kept[0]);
  EXPECT_EQ(full.find(c, keys, Workers::serial()), kept[2]);
  // Asked for again, it is kept, the least recently used going.
  ASSERT_NE(full.find(t, keys, Workers::serial()), nullptr);
  EXPECT_EQ(full.find(t, keys, Workers::serial()), full.find(t, keys, Workers::serial()));
  EXPECT_EQ(full.size(), 3u);
}

// The budget grows with the cells of the relations: twice their memory, or
// the default where that is more.
TEST(JoinIndexCacheTest, BudgetFollowsTheRelations) {
  Catalogue small;
  small.append(relation("a", 1000));
  EXPECT_EQ(JoinIndexCache::budgetFor(small), JoinIndexCache::kDefaultBudget);
  Catalogue large;
  const std::size_t rows = JoinIndexCache::kDefaultBudget / sizeof(Field);
  large.append(relation("a", rows / 4));
  large.append(relation("b", rows / 4));
  const std::size_t cells = large.find("a")->cellCount() + large.find("b")->cellCount();
  EXPECT_EQ(JoinIndexCache::budgetFor(large), 2 * cells * sizeof(Field));
  EXPECT_GT(JoinIndexCache::budgetFor(large), JoinIndexCache::kDefaultBudget);
}

// A program whose joins and comparisons read q before and after q grows,
// several times over:
// the run with kept indexes must leave every relation as the run without.
TEST(JoinIndexCacheTest, JoinsSeeTheRowsAppendedBetweenRules) {
  const std::string input =
      "r(X,Z)<-p(X,Y),q(Y,Z)\n"
      "s(X,Z)<-p(X,Y),q(Y,Z)\n"
      "c(Y,Z)<-q(Y,Z),Z>2\n"
      "c(Y,Z)<-q(Y,Z),Z>2\n"
      "q(Y,Z)<-p(Y,Z)\n"
      "d(Y,Z)<-q(Y,Z),Z>2\n"
      "d(Y,Z)<-q(Y,Z),Z>2\n"
      "t(X,Z)<-p(X,Y),q(Y,Z)\n"
      "u(X,Z)<-p(X,Y),q(Y,Z)\n"
      "p(X,Y)<-q(X,Y)\n"
      "v(X,Z)<-p(X,Y),q(Y,Z),q(Z,W)\n"
      "w(X,Z)<-p(X,Y),q(Y,Z),q(Z,W)\n"
      "\n"
      "p(X,Y)\n1,2\n2,3\n3,1\n\n"
      "q(Y,Z)\n2,5\n3,2\n";
  auto relations = [](const Catalogue& catalogue) {
    OutputBuffer out;
    writeResult(out, RuleList(), catalogue);
    return out.contents();
  };

  Catalogue kept, fresh;
  RuleList rules, same;
  testfiles::loadText(input, kept, rules);
  testfiles::loadText(input, fresh, same);
  std::ostringstream warnings;
  evaluateProgram(kept, rules, RuleReporting{"in.txt", warnings});
  forEachRule(fresh, same, [](const RulePlan& plan, Catalogue& c) { evaluatePlan(plan, c); });
  EXPECT_EQ(relations(kept), relations(fresh));
  // u joins the grown q: three rows more than s, which read it before.
  EXPECT_NE(relations(kept).find("s(X,Z)\n1,5\n2,2\n\n"), std::string::npos) << relations(kept);
  EXPECT_NE(relations(kept).find("u(X,Z)\n1,5\n1,2\n2,2\n2,3\n3,1\n\n"), std::string::npos)
      << relations(kept);
  // d compares the grown q: one row more than c, each time.
  EXPECT_NE(relations(kept).find("d(Y,Z)\n2,5\n3,3\n2,5\n3,3\n\n"), std::string::npos)
      << relations(kept);
}

}  // namespace
}  // namespace relrule
