// --explain: its JSON is valid for any program, and Graphviz accepts its dot
// picture.
#include "explain/explanation.h"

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
#include "explain/json_check.h"
#include "explain/profile_report.h"
#include "explain/test_programs.h"

namespace relrule {
namespace {

using testfiles::loadText;
using testprograms::programs;

// Loads each test program, has explainProgram turn its catalogue and rules into a
// ProgramExplanation, and renders that as JSON or as a dot graph. The programs are not evaluated
// here. SourceInfo keeps a pointer to the loaded rules, so the Loaded object has to outlive every
// rendering call that uses it.
TEST(ExplainTest, JsonIsValidForAnyProgram) {
  for (const std::string& input : programs(300)) {
    testfiles::Loaded loaded = loadText(input);
    ProgramExplanation program = explainProgram(loaded.catalogue, loaded.rules);
    // The control byte in the file name checks that names are escaped as well as rule text.
    const SourceInfo source{"in\x01.txt", &loaded.rules};
    std::string json;
    appendExplanationJson(json, program, source);
    EXPECT_TRUE(jsoncheck::isJson(json)) << json;
    for (const RuleExplanation& rule : program.rules) {
      for (const Diagnostic& d : rule.diagnostics) {
        std::string line;
        appendDiagnosticJson(line, d, source);
        ASSERT_FALSE(line.empty());
        // A diagnostic is a JSON value closed by a line feed; isJson still accepts it because
        // white space may follow the value.
        EXPECT_EQ(line.back(), '\n');
        EXPECT_TRUE(jsoncheck::isJson(line)) << line;
      }
    }
  }
}

TEST(ExplainTest, DotIsAcceptedByGraphviz) {
  if (std::system("command -v dot >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "Graphviz 'dot' is not installed: the dot output was NOT validated "
                    "(apt-get install graphviz)";
  const std::string dir = ::testing::TempDir();
  std::vector<std::string> inputs = programs(30);
  // Adds a relation name holding a quote and a backslash, and one with the byte 0xFF, which is not
  // valid UTF-8.
  inputs.push_back("h(X)<-\"q\\(X),p\xff(X)\n\n\"q\\(A)\n1\n");
  int n = 0;
  for (const std::string& input : inputs) {
    testfiles::Loaded loaded = loadText(input);
    ProgramExplanation program = explainProgram(loaded.catalogue, loaded.rules);
    std::string dot;
    appendExplanationDot(dot, program, SourceInfo{"in \"x\".txt", &loaded.rules});
    const std::string path = dir + "relrule-dot-" + std::to_string(n++) + ".dot";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before dot opens it.
    std::ofstream(path, std::ios::binary) << dot;
    const int status = std::system(("dot -Tsvg " + path + " -o /dev/null 2>/dev/null").c_str());
    EXPECT_EQ(status, 0) << dot;
    std::filesystem::remove(path);
    // EXPECT_EQ does not stop the test, so this keeps one failure from repeating for every later
    // input; the file is already removed by then.
    if (status != 0) break;
  }
}

// A rule that reads a relation a later rule makes reads no rows: its edge is
// drawn so, though the relation itself exists by the end.
TEST(ExplainTest, DotMarksReadsOfRelationsNotMadeYet) {
  testfiles::Loaded loaded = loadText("h(X)<-q(X)\nq(X)<-p(X,Y)\n\np(A,B)\n1,2\n");
  ProgramExplanation program = explainProgram(loaded.catalogue, loaded.rules);
  std::string dot;
  appendExplanationDot(dot, program, SourceInfo{"in.txt", &loaded.rules});
  EXPECT_NE(dot.find("[label=\"line 1, no such relation yet\", style=dashed, color=red];"),
            std::string::npos)
      << dot;
  // Rule 2 reads p, which the input itself supplies, so its edge carries the line number alone.
  EXPECT_NE(dot.find("[label=\"line 2\"];"), std::string::npos) << dot;
}

}  // namespace
}  // namespace relrule

namespace relrule {
namespace {

// A binding is explained in the writer's words: the constant it gives, and
// its column as that constant; the name relrule makes up for the column
// shows only where a name of the writer's own is the same, and then every
// mention shows it, so that the two can be told apart.
TEST(ExplainTest, BindingsAreShownInTheWritersWords) {
  struct Case {
    const char* input;
    std::vector<std::string> shown, hidden;
  };
  const Case cases[] = {
      {"label(X,W)<-age(X,N),W='yes'\n\nage(P,Q)\n'a',10\n",
       {"      W takes the constant 'yes' in every row\n",
        "    join W='yes' as a cross product (a binding's one row joins every row): (X,N,'yes')\n",
        "  binding W: column 3 ('yes') takes the name W\n"},
       {"ExtremalisClumnName"}},
      {"h(X,Y)<-X=5,parent(X,Y)\n\nparent(A,B)\n5,6\n",
       {"    start with X=5: ('5')\n",
        "  binding X: column 1 ('5') and column 2 (X) exchange names: the head's X takes the "
        "constant\n"},
       {"ExtremalisClumnName"}},
      // The relation's own column bears the made-up name.
      {"label(X,W)<-age(X,ExtremalisClumnName0),W='yes'\n\nage(P,Q)\n'a',10\n",
       {"      W takes the constant 'yes' in every row (a one-row relation with the column "
        "ExtremalisClumnName0)\n",
        // The binding then joins on the relation's column instead of adding its own.
        "    join W='yes' on ExtremalisClumnName0: (X,ExtremalisClumnName0)\n"},
       {"'yes')"}},
  };
  for (const Case& c : cases) {
    testfiles::Loaded loaded = loadText(c.input);
    ProgramExplanation program = explainProgram(loaded.catalogue, loaded.rules);
    std::string text;
    appendExplanationText(text, program, SourceInfo{"in.txt", &loaded.rules});
    for (const std::string& piece : c.shown)
      EXPECT_NE(text.find(piece), std::string::npos) << piece << " not in\n" << text;
    for (const std::string& piece : c.hidden)
      EXPECT_EQ(text.find(piece), std::string::npos) << piece << " in\n" << text;
  }
}

}  // namespace
}  // namespace relrule
