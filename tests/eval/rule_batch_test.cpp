// Small rules that derive side by side on several threads: the relations
// must end up as when the rules run one after another, whatever each rule
// reads of the heads that rules before it append to.
#include "eval/rule_batch.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/output_buffer.h"
#include "driver/modes.h"
#include "driver/result_writer.h"
#include "driver/test_files.h"
#include "store/catalogue.h"

namespace relrule {
namespace {

std::string evaluated(const std::string& input, Workers& workers) {
  Catalogue catalogue;
  RuleList rules;
  testfiles::loadText(input, catalogue, rules);
  std::ostringstream warnings;
  evaluateProgram(catalogue, rules, RuleReporting{"in.txt", warnings}, workers);
  OutputBuffer out;
  writeResult(out, rules, catalogue);
  return out.contents() + warnings.str();
}

TEST(RuleBatchTest, RulesThatReadEarlierHeadsSeeTheirRows) {
  // r and s read p and q only; w reads its own head; q grows after the
  // rules gathered with it read it; t reads r, which a rule before appends
  // to; p grows after r and s read it, and u reads it grown; two rules
  // append to s in turn, and one reads a relation that no relation bears. Padded
  // with rows that join nothing, the relations are large enough for the
  // rules to be gathered without splitting every loop, and small enough for
  // the gathered rules to derive on one thread.
  for (int padding : {0, 600}) {
    std::string p = "p(X,Y)\n1,2\n2,3\n3,1\n", q = "q(Y,Z)\n2,5\n3,2\n5,3\n";
    for (int i = 0; i < padding; ++i) {
      p += std::to_string(1000 + i) + "," + std::to_string(3000 + i) + "\n";
      q += std::to_string(5000 + i) + "," + std::to_string(7000 + i) + "\n";
    }
    const std::string input =
        "r(X,Z)<-p(X,Y),q(Y,Z)\n"
        "s(X)<-p(X,Y)\n"
        "r(X,Z)<-q(X,Z)\n"
        "w(X,Y)<-w(X,Z),p(Z,Y)\n"
        "q(Y,Z)<-p(Y,Z)\n"
        "t(X,Z)<-r(X,Y),q(Y,Z)\n"
        "p(X,Y)<-q(X,Y)\n"
        "s(X)<-q(X,Y),none(Y)\n"
        "u(X,Z)<-p(X,Y),p(Y,Z)\n"
        "s(Y)<-p(X,Y)\n"
        "\n" +
        p + "\n" + q + "\nw(X,Z)\n1,1\n4,3\n";
    const std::string serial = evaluated(input, Workers::serial());
    ASSERT_NE(serial.find("t(X,Z)\n"), std::string::npos) << serial;
    for (unsigned threads : {2u, 7u})
      for (bool splitAll : {true, false}) {
        Workers workers(threads);
        workers.splitEverything(splitAll);
        EXPECT_EQ(evaluated(input, workers), serial)
            << threads << " threads, padding " << padding << ", split all " << splitAll;
      }
  }
}

}  // namespace
}  // namespace relrule
