// The rule plan: how a rule line is cut into items (their kinds and where
// they stand, which diagnostics point at), the schema of each join-chain
// entry and join step, and where each head column comes from.
#include "rules/rule_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/test_files.h"

namespace relrule {
namespace {

using testfiles::loadText;

// The plan of the first rule of the input.
RulePlan firstPlan(testfiles::Loaded& loaded) {
  ensureHead(loaded.catalogue, loaded.rules[0]);
  return planRule(loaded.catalogue, loaded.rules[0], 1);
}

// An item as "kind@column:text".
std::vector<std::string> itemsOf(const RulePlan& plan) {
  const char* kinds[] = {"atom", "condition", "binding", "ignored"};
  std::vector<std::string> out;
  for (const BodyItem& item : plan.items)
    out.push_back(std::string(kinds[static_cast<int>(item.kind)]) + "@" +
                  std::to_string(item.span.begin + 1) + ":" +
                  std::string(plan.line.substr(item.span.begin, item.span.size)));
  return out;
}

std::vector<std::string> namesOf(const Schema& schema) {
  std::vector<std::string> names;
  for (const Column& c : schema) names.push_back(c.first);
  return names;
}

TEST(RulePlanTest, ItemsKeepTheirKindAndPlace) {
  struct Case {
    const char* rule;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"h(X)<-p(X,Y),q(Y)", {"atom@7:p(X,Y)", "ignored@13:", "atom@14:q(Y)"}},
      {"h(X)<-p(X)q(X)", {"atom@7:p(X)", "atom@11:q(X)"}},
      {"h(X)<-p(X),X>1,W=2,n>3",
       {"atom@7:p(X)", "ignored@11:", "condition@12:X>1", "binding@16:W=2", "ignored@20:n>3"}},
      {"h(X)<-p(X),,X<2", {"atom@7:p(X)", "ignored@11:", "ignored@12:", "condition@13:X<2"}},
      // An unclosed "(" takes the rest of the body with it.
      {"h(X)<-p(X),q(X,Y", {"atom@7:p(X)", "ignored@11:", "ignored@12:q(X,Y"}},
      {"h(X)<-p(X),q(X,r(Y),s(Z)",
       {"atom@7:p(X)", "ignored@11:", "atom@12:q(X,r(Y)", "ignored@20:", "atom@21:s(Z)"}},
      {"h(X)", {}},
      {"h(X)<-", {}},
  };
  for (const Case& c : cases) {
    testfiles::Loaded loaded = loadText(std::string(c.rule) + "\n\np(A,B)\n1,2\n");
    EXPECT_EQ(itemsOf(firstPlan(loaded)), c.items) << c.rule;
  }
}

TEST(RulePlanTest, SchemasJoinKeysAndHeadSources) {
  testfiles::Loaded loaded =
      loadText("h(X,Z,Q)<-p(X,Y),q(Y,Z),W='w'\n\np(A,B)\n1,2\n\nq(C,D)\n2,3\n");
  RulePlan plan = firstPlan(loaded);
  ASSERT_EQ(plan.chain.size(), 3u);
  EXPECT_EQ(namesOf(plan.chain[0].schema), (std::vector<std::string>{"X", "Y"}));
  EXPECT_EQ(namesOf(plan.chain[1].schema), (std::vector<std::string>{"Y", "Z"}));
  ASSERT_EQ(plan.joins.size(), 2u);
  EXPECT_EQ(plan.joins[0].rightKeys, std::vector<std::size_t>{0});
  EXPECT_EQ(plan.joins[0].leftKeys, std::vector<std::size_t>{1});
  EXPECT_TRUE(plan.joins[1].crossProduct());
  EXPECT_EQ(namesOf(plan.joinSchema(0)), (std::vector<std::string>{"X", "Y", "Z"}));
  EXPECT_EQ(namesOf(plan.joined),
            (std::vector<std::string>{"X", "Y", "Z", "ExtremalisClumnName0"}));
  EXPECT_EQ(plan.joinSchema(1), plan.joined);
  EXPECT_EQ(namesOf(plan.renamed), (std::vector<std::string>{"X", "Y", "Z", "W"}));
  // Q is named by no column and takes the last one.
  EXPECT_EQ(plan.projection, (std::vector<int>{0, 2, 3}));
}

TEST(RulePlanTest, AVariableThatAColumnAlreadyBearsRenamesNothing) {
  testfiles::Loaded loaded = loadText("h(B,Y)<-p(B,Y)\n\np(A,B)\n1,2\n");
  RulePlan plan = firstPlan(loaded);
  ASSERT_EQ(plan.atoms.size(), 1u);
  const std::vector<Argument>& args = plan.atoms[0].arguments;
  EXPECT_EQ(args[0].renamed, -1);
  EXPECT_EQ(args[0].named, 1);
  EXPECT_EQ(args[1].renamed, 1);
  EXPECT_EQ(namesOf(plan.chain[0].schema), (std::vector<std::string>{"A", "Y"}));
}

}  // namespace
}  // namespace relrule
