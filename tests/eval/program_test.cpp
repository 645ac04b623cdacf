// The scheduler: rules gathered into shared scans and rule batches, in
// groups that follow each other and are cut by rules of the other kind, by
// rules that write what a group reads and by rules that run alone, must
// leave every relation as rules run one at a time do (a profiled run, which
// groups none), row for row.
#include "eval/program.h"

#include <gtest/gtest.h>

#include <string>

#include "base/output_buffer.h"
#include "base/tuning.h"
#include "base/workers.h"
#include "driver/result_writer.h"
#include "driver/test_files.h"
#include "store/catalogue.h"

namespace relrule {
namespace {

// The result of the input's program, grouped or one rule at a time.
std::string evaluated(const std::string& input, Workers& workers, bool grouped) {
  Catalogue catalogue;
  RuleList rules;
  testfiles::loadText(input, catalogue, rules);
  ProgramProfile profile;
  ProgramHooks hooks;
  if (!grouped) hooks.profile = &profile;
  std::size_t appended = 0;
  hooks.rowsAppended = [&](std::size_t rows) { appended += rows; };
  evaluateProgram(catalogue, rules, hooks, workers);
  OutputBuffer out;
  writeResult(out, rules, catalogue);
  return out.contents() + "appended " + std::to_string(appended) + "\n";
}

TEST(ProgramTest, GroupsOfEitherKindGiveTheRowsOfOneRuleAtATime) {
  // Under the small sizes t (40 rows) is large enough to be read by shared
  // scans and s and p (3 rows) small enough for batches.
  setTuningForTesting("", true);
  std::string t = "t(A,B)\n";
  for (int i = 0; i < 40; ++i) t += std::to_string(i % 13) + "," + std::to_string(i) + "\n";
  const std::string input =
      "f1(A)<-t(A,B),B<20\n"     // a scan begins
      "f2(B)<-t(A,B),A=3\n"      // and goes on
      "f1(X)<-s(X)\n"            // a batch cuts it, behind its rows in f1
      "r(X,Y)<-s(X),p(X,Y)\n"    // the batch goes on
      "s(X)<-r(X,Y)\n"           // reads a head the batch appends to
      "f1(B)<-t(A,B),A<2\n"      // a scan cuts the batch
      "f1(X)<-p(X,Y)\n"          // a batch cuts the scan
      "t(A,B)<-t(B,A),A<4\n"     // writes what a scan would read: alone
      "f3(A,B)<-t(A,B)\n"        // reads t grown
      "q(X)<-s(X)\n"             // reads s as the rules before left it
      "j(A,C)<-t(A,B),t(B,C)\n"  // a join over t runs alone
      "f4(B)<-f1(B),B>3\n"       // f1 is large by now
      "\n" +
      t + "\ns(X)\n1\n2\n4\n\np(X,Y)\n1,2\n2,4\n4,1\n";
  const std::string single = evaluated(input, Workers::serial(), false);
  for (unsigned threads : {1u, 2u, 7u}) {
    Workers workers(threads);
    EXPECT_EQ(evaluated(input, workers, true), single) << threads << " threads";
  }
  setTuningForTesting("", false);
}

}  // namespace
}  // namespace relrule
