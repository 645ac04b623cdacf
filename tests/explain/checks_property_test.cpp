// What --check and --explain claim, tested against what evaluation does, on
// random programs:
// - an item that a diagnostic says has no effect (a shadowed condition, a
//   condition that names no column, an ignored item) can be deleted from its
//   rule without changing any relation of the result;
// - a head column that the plan says falls back to the joined relation's
//   last column receives exactly that column's values.
//
// RELRULE_PROPERTY_ITERS (default 2000) and RELRULE_PROPERTY_SEED (default 1)
// choose the programs, as in the reference comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/output_buffer.h"
#include "driver/result_writer.h"
#include "driver/test_files.h"
#include "eval/rule_phase.h"
#include "explain/explanation.h"
#include "explain/plan_words.h"
#include "reference/generator.h"

namespace relrule {
namespace {

using testfiles::loadText;

std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text ? std::strtoull(text, nullptr, 10) : fallback;
}

std::string relationsText(const Catalogue& catalogue) {
  OutputBuffer out;
  writeResult(out, RuleList(), catalogue);
  return out.contents();
}

// The rule line without the items at spans, each taken out with the comma
// behind it (or, for the last item, the comma before it), so that the other
// items are cut as before. An item that runs into the next one, behind a
// ")", goes alone.
std::string withoutItems(std::string line, std::size_t bodyOffset, std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin > b.begin; });
  for (const Span& s : spans) {
    std::size_t begin = s.begin, end = s.begin + s.size;
    if (end < line.size() && line[end] == ',')
      ++end;
    else if (end == line.size() && begin > bodyOffset && line[begin - 1] == ',')
      --begin;
    line.erase(begin, end - begin);
  }
  return line;
}

// A generated program with, on some rule lines, what a Datalog, Prolog or
// SQL writer adds at a rule's end: a final period or a comment.
std::string withRuleEndings(const std::string& file, std::uint64_t seed) {
  std::string out;
  std::size_t at = 0;
  bool rules = true;
  for (std::uint64_t k = seed;; ++k) {
    const std::size_t end = file.find('\n', at);
    if (end == std::string::npos) return out + file.substr(at);
    std::string line = file.substr(at, end - at);
    at = end + 1;
    if (line.empty()) rules = false;
    if (rules && !line.empty() && line.back() != '\r' && line.find("<-") != std::string::npos) {
      if (k % 5 == 0) line += ".";
      if (k % 7 == 0) line += " % a note";
      if (k % 11 == 0) line += " -- a note";
    }
    out += line + "\n";
  }
}

TEST(CheckPropertyTest, ItemsWithoutEffectCanBeDeleted) {
  const std::uint64_t iterations = envNumber("RELRULE_PROPERTY_ITERS", 2000);
  const std::uint64_t seed0 = envNumber("RELRULE_PROPERTY_SEED", 1);
  std::size_t deleted = 0, endings = 0;
  for (std::uint64_t i = 0; i < iterations; ++i) {
    const std::uint64_t seed = seed0 + i;
    // Every other program also ends some rules as other languages do.
    const std::string generated = reference::Generator(seed).file();
    const std::string input = seed % 2 == 0 ? withRuleEndings(generated, seed) : generated;

    testfiles::Loaded planned = loadText(input);
    ProgramExplanation program = explainProgram(planned.catalogue, planned.rules);
    RuleList edited = planned.rules;
    for (const RuleExplanation& rule : program.rules) {
      std::vector<Span> spans;
      for (const Diagnostic& d : rule.diagnostics) {
        if (!d.noEffect) continue;
        spans.push_back(d.span);
        if (d.name == "final-period" || d.name == "comment") ++endings;
      }
      if (spans.empty()) continue;
      // One diagnostic per item is enough; two on one item delete it once.
      std::sort(spans.begin(), spans.end(),
                [](const Span& a, const Span& b) { return a.begin < b.begin; });
      spans.erase(std::unique(spans.begin(), spans.end(),
                              [](const Span& a, const Span& b) { return a.begin == b.begin; }),
                  spans.end());
      edited[rule.plan.number - 1] =
          withoutItems(std::string(rule.plan.line), rule.plan.text.bodyOffset, spans);
      deleted += spans.size();
    }
    if (edited == planned.rules) continue;

    testfiles::Loaded original = loadText(input);
    evaluateRules(original.catalogue, original.rules);
    testfiles::Loaded changed = loadText(input);
    evaluateRules(changed.catalogue, edited);
    const std::string before = relationsText(original.catalogue);
    const std::string after = relationsText(changed.catalogue);
    if (before == after) continue;
    std::string rules;
    for (std::size_t r = 0; r < edited.size(); ++r)
      rules += "  " + original.rules[r] + "\n  -> " + edited[r] + "\n";
    ADD_FAILURE() << "seed " << seed << ": deleting items without effect changed the result\n"
                  << rules << "--- before ---\n"
                  << before << "--- after ---\n"
                  << after;
    return;
  }
  // The programs must really exercise the property.
  if (iterations >= 500) {
    EXPECT_GT(deleted, iterations / 10);
    EXPECT_GT(endings, iterations / 20);
  }
}

// Rows appended to the relation at head by one evaluation.
std::vector<std::vector<std::string>> rowsAfter(const Table& head, std::size_t from) {
  std::vector<std::vector<std::string>> rows;
  for (std::size_t r = from; r < head.rowCount(); ++r) {
    auto& row = rows.emplace_back();
    for (const Field& f : head.row(r)) row.emplace_back(f.getValue());
  }
  return rows;
}

TEST(CheckPropertyTest, FallbackHeadColumnsTakeTheLastJoinedColumn) {
  const std::uint64_t iterations = envNumber("RELRULE_PROPERTY_ITERS", 2000);
  const std::uint64_t seed0 = envNumber("RELRULE_PROPERTY_SEED", 1);
  std::size_t compared = 0;
  for (std::uint64_t i = 0; i < iterations; ++i) {
    const std::uint64_t seed = seed0 + i;
    const std::string input = reference::Generator(seed).file();
    // Two runs in step: the real one, and one that first evaluates, for each
    // fallback column, a rule over the same body whose head asks for the
    // last joined column by its name.
    testfiles::Loaded real = loadText(input);
    testfiles::Loaded probe = loadText(input);
    for (std::size_t r = 0; r < real.rules.size(); ++r) {
      const std::string& rule = real.rules[r];
      ensureHead(real.catalogue, rule);
      RulePlan plan = planRule(real.catalogue, rule, r + 1);
      std::vector<std::size_t> fallbacks;
      if (plan.derives())
        for (std::size_t h = 0; h < plan.headSchema.size(); ++h)
          if (headFallsBack(plan, h)) fallbacks.push_back(h);
      // The last column must be found by its name, and the name written in a head.
      std::string last = plan.renamed.empty() ? std::string() : plan.renamed.back().first;
      const bool nameable =
          !last.empty() && last.find_first_of(",()") == std::string::npos &&
          last.find("<-") == std::string::npos &&
          columnIndex(plan.renamed, last) + 1 == static_cast<int>(plan.renamed.size());
      std::string probeHead = "zzfallback" + std::to_string(r);
      if (!fallbacks.empty() && nameable) {
        ensureHead(probe.catalogue, rule);
        evaluateRule(probe.catalogue, probeHead + "(" + last + ")<-" + std::string(plan.text.body));
      }

      Table* head = real.catalogue.find(plan.head);
      const std::size_t before = head->rowCount();
      evaluatePlan(plan, real.catalogue);
      moveHeadToEnd(real.catalogue, plan);
      evaluateRule(probe.catalogue, rule);
      if (fallbacks.empty() || !nameable) continue;

      const auto derived = rowsAfter(*head, before);
      const auto expected = rowsAfter(*probe.catalogue.find(probeHead), 0);
      ASSERT_EQ(derived.size(), expected.size()) << "seed " << seed << ": " << rule;
      for (std::size_t h : fallbacks) {
        for (std::size_t row = 0; row < derived.size(); ++row) {
          ASSERT_EQ(derived[row][h], expected[row][0])
              << "seed " << seed << ", rule " << rule << ", head column " << h << ", row " << row;
        }
      }
      ++compared;
    }
  }
  if (iterations >= 500) {
    EXPECT_GT(compared, iterations / 20);
  }
}

}  // namespace
}  // namespace relrule
