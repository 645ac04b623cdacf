// --profile: row counts are those of the rule phase, and the report reads
// as text and as valid JSON.
#include "explain/profile_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/modes.h"
#include "driver/test_files.h"
#include "eval/rule_phase.h"
#include "explain/explanation.h"
#include "explain/json_check.h"
#include "explain/test_programs.h"

namespace relrule {
namespace {

using testfiles::loadText;
using testprograms::programs;

// Runs each program twice and compares the counts: once through evaluateProgram, which fills a
// ProgramProfile, and once by hand, rule by rule, through ensureHead, planRule, evaluatePlan and
// moveHeadToEnd. The rules must be replayed in order, since a later rule may read rows an earlier
// one derived. The other tests check how a profile and its durations are printed.
TEST(ProfileTest, RowCountsAreThoseOfTheRulePhase) {
  for (const std::string& input : programs(300)) {
    testfiles::Loaded profiled = loadText(input);
    ProgramProfile profile;
    std::ostringstream warnings;
    evaluateProgram(profiled.catalogue, profiled.rules,
                    RuleReporting{"in.txt", warnings, nullptr, &profile});
    ASSERT_EQ(profile.rules.size(), profiled.rules.size()) << input;

    // Evaluation adds derived rows to the catalogue, so the replay needs a freshly loaded one.
    testfiles::Loaded plain = loadText(input);
    for (std::size_t r = 0; r < plain.rules.size(); ++r) {
      ensureHead(plain.catalogue, plain.rules[r]);
      RulePlan plan = planRule(plain.catalogue, plain.rules[r], r + 1);
      const RuleProfile& p = profile.rules[r];
      // Each atom's rows are those its constants select from its relation.
      ASSERT_EQ(p.entryRows.size(), plan.chain.size()) << plain.rules[r];
      for (std::size_t k = 0; k < plan.chain.size(); ++k) {
        const ChainEntry& entry = plan.chain[k];
        // An entry that is not an atom counts as one row, while an atom without a source relation
        // counts as none.
        std::size_t rows = 1;
        if (entry.kind == ItemKind::kAtom) {
          const AtomPlan& atom = plan.atoms[entry.index];
          rows = atom.source ? atom.source->select(atom.pattern).rowCount() : 0;
        }
        EXPECT_EQ(p.entryRows[k], rows) << plain.rules[r] << " entry " << k;
      }
      EXPECT_EQ(p.joinRows.size(), plan.joins.size()) << plain.rules[r];
      Table* head = plain.catalogue.find(plan.head);
      // The head may already hold rows, from the input or from an earlier rule, so only the growth
      // counts as derived: from 5 rows to 8 is 3. This has to be read before evaluatePlan.
      const std::size_t before = head->rowCount();
      evaluatePlan(plan, plain.catalogue);
      moveHeadToEnd(plain.catalogue, plan);
      EXPECT_EQ(p.derived, head->rowCount() - before) << plain.rules[r];
      if (plan.derives()) {
        EXPECT_EQ(p.afterConditions, p.derived) << plain.rules[r];
      }
    }
  }
}

TEST(ProfileTest, ReportsAreTextAndValidJson) {
  // Of the rows 1, 2 and 3 in n, X>1 passes 2 and 3, so h gets two rows; joining those with n on Y
  // again gives two, which are the counts expected below.
  testfiles::Loaded loaded = loadText("h(X)<-n(X),X>1\ng(Y)<-h(Y),n(Y)\n\nn(A)\n1\n2\n3\n");
  ProgramProfile profile;
  std::ostringstream warnings;
  evaluateProgram(loaded.catalogue, loaded.rules,
                  RuleReporting{"in.txt", warnings, nullptr, &profile});
  const SourceInfo source{"in.txt", &loaded.rules};
  std::string text, json;
  appendProfileText(text, profile, source);
  appendProfileJson(json, profile, source);
  // Columns are padded; compare with runs of blanks as one.
  std::string squeezed;
  // A blank is dropped only when the last character kept is also a blank; line feeds stay, so the
  // expected texts can still anchor at a line start.
  for (char c : text)
    if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += c;
  // The heading of rule 1 is matched in two pieces because the text between them is not fixed.
  for (const char* line : {"\nrule 1 (line 1), ", ": h(X)<-n(X),X>1\n",
                           "\n n(X) 3 rows (2 pass the rule's conditions on its columns, applied "
                           "while selecting)\n",
                           "\n join n(Y) on Y 2 rows\n", "\n derived 2 rows\n", "\ntotal "})
    EXPECT_NE(squeezed.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_TRUE(jsoncheck::isJson(json)) << json;
}

TEST(ProfileTest, ShortTimesAreShownAsSuch) {
  EXPECT_EQ(formatDuration(2.5), "2.50 s");
  // The argument is in seconds: 0.0123 becomes 12.30 with two decimals, whereas microseconds are
  // shown whole and zero is shown as a bound.
  EXPECT_EQ(formatDuration(0.0123), "12.30 ms");
  EXPECT_EQ(formatDuration(0.000042), "42 µs");
  EXPECT_EQ(formatDuration(0.0), "<1 µs");
}

}  // namespace
}  // namespace relrule
