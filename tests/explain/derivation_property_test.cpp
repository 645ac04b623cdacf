// What --why and --why-not claim, tested against evaluation on random
// programs:
// - a recorded run leaves every relation as a plain run does, on one thread
//   and on several;
// - every row's derivation names, for each chain entry, a row its relation
//   held when the rule ran, and the rule evaluated over just those rows
//   derives exactly that row; one rule never gives two rows the same sources,
//   so a row that stands n times has n derivations; a loaded row's line
//   holds that row;
// - for a row that is not there, the step --why-not names as the first to
//   yield no row yields none when the chain is joined with the wanted values
//   pinned (by the relation store's plain operators), every step before it
//   yields some, and a head column it says cannot take the value never does;
// - the JSON documents are well formed.
//
// RELRULE_PROPERTY_ITERS (default 400) and RELRULE_PROPERTY_SEED (default 1)
// choose the programs, as in the reference comparison.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/output_buffer.h"
#include "base/tuning.h"
#include "driver/loader.h"
#include "driver/result_writer.h"
#include "driver/test_files.h"
#include "driver/why_mode.h"
#include "eval/rule_phase.h"
#include "explain/derivation.h"
#include "explain/json_check.h"
#include "reference/generator.h"

namespace relrule {
namespace {

std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text ? std::strtoull(text, nullptr, 10) : fallback;
}

std::string relationsText(const Catalogue& catalogue) {
  OutputBuffer out;
  writeResult(out, RuleList(), catalogue);
  return out.contents();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    // A carriage return belongs to the line end only before a line feed.
    if (end < text.size() && !line.empty() && line.back() == '\r') line.pop_back();
    line = line.substr(0, line.find('\0'));  // a NUL byte ends a line's text
    out.push_back(line);
    begin = end + 1;
  }
  return out;
}

bool sameRow(RowView a, RowView b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (a[k].getValue() != b[k].getValue() || a[k].typeCode() != b[k].typeCode()) return false;
  return true;
}

// The rule of run evaluated by the plain rule phase over one row of each
// atom's relation, the one the derivation names.
Table deriveFromSources(const RuleRun& run, std::size_t i, std::deque<Table>& held) {
  RulePlan plan = run.plan;
  for (std::size_t k = 0; k < plan.chain.size(); ++k) {
    const ChainEntry& entry = plan.chain[k];
    if (entry.kind != ItemKind::kAtom) continue;
    AtomPlan& atom = plan.atoms[entry.index];
    Table& one = held.emplace_back(atom.source->getName());
    one.setSchema(atom.source->getSchema());
    one.insert(atom.source->row(ProgramRecord::sourceRow(run, i, k)));
    atom.source = &one;
  }
  return deriveRows(plan, nullptr, Workers::serial(), nullptr);
}

// The chain of run joined by the relation store's plain operators up to
// entry last, each entry over the rows its relation held when the rule ran,
// with the wanted values pinned on its columns. Gives each step's rows.
std::vector<std::size_t> pinnedCounts(const RuleRun& run, const WhyNotRule& why, std::size_t last) {
  const RulePlan& plan = run.plan;
  std::vector<std::size_t> counts;
  Table joined{std::string()};
  for (std::size_t k = 0; k <= last; ++k) {
    const ChainEntry& entry = plan.chain[k];
    Table rows{std::string()};
    if (entry.kind == ItemKind::kBinding) {
      rows.insert(Row{Field(kQuoted, plan.bindings[entry.index].value)});
    } else if (const Table* source = plan.atoms[entry.index].source) {
      Table prefix{source->getName()};
      for (std::size_t r = 0; r < run.entryRows[k]; ++r) prefix.insert(source->row(r));
      rows = prefix.select(plan.atoms[entry.index].pattern);
    }
    Table entryRows{std::string()};
    entryRows.setSchema(entry.schema);
    for (std::size_t r = 0; r < rows.rowCount(); ++r) {
      const RowView row = rows.row(r);
      bool pass = true;
      for (const WhyNotRule::Pin& pin : why.pins[k])
        pass = pass && (pin.column < row.size() ? std::string(row[pin.column].getValue()) : "") ==
                           pin.value;
      if (pass) entryRows.insert(row);
    }
    joined = k == 0 ? entryRows : joined + entryRows;
    counts.push_back(joined.rowCount());
  }
  return counts;
}

// The query for a row: its values, each cell sometimes any.
RowQuery queryOf(const Table& relation, RowView row, std::mt19937_64& rng) {
  RowQuery q;
  q.relation = relation.getName();
  for (const Field& cell : row)
    q.cells.emplace_back(rng() % 4 == 0 ? std::nullopt
                                        : std::optional<std::string>(cell.getValue()));
  q.text = relation.getName() + "(...)";
  return q;
}

bool anyMatches(const Catalogue& catalogue, const RowQuery& q) {
  for (const Table& t : catalogue)
    if (t.getName() == q.relation)
      for (std::size_t r = 0; r < t.rowCount(); ++r)
        if (rowMatches(q, t.row(r))) return true;
  return false;
}

void checkWhy(const RecordedRun& run, const std::vector<std::string>& fileLines,
              const std::string& file, std::uint64_t seed) {
  const SourceInfo source{"in.txt", &run.rules};
  const DerivationContext context(run.record, run.catalogue, source, run.origins());
  for (const RuleRun& r : run.record.runs) {
    // One rule never gives two of its rows the same sources.
    const std::size_t width = r.plan.chain.size();
    std::set<std::vector<std::uint32_t>> tuples;
    for (std::size_t i = 0; i < r.rows; ++i)
      tuples.insert(std::vector<std::uint32_t>(r.sources.begin() + i * width,
                                               r.sources.begin() + (i + 1) * width));
    EXPECT_EQ(tuples.size(), r.rows) << "seed " << seed << " rule " << r.plan.number;
    std::deque<Table> held;
    for (std::size_t i = 0; i < r.rows; ++i) {
      for (std::size_t k = 0; k < width; ++k)
        ASSERT_LT(ProgramRecord::sourceRow(r, i, k), r.entryRows[k])
            << "seed " << seed << " rule " << r.plan.number << "\n"
            << file;
      const Table derived = deriveFromSources(r, i, held);
      ASSERT_EQ(derived.rowCount(), 1u) << "seed " << seed << " rule " << r.plan.number << "\n"
                                        << file;
      EXPECT_TRUE(sameRow(derived.row(0), r.head->row(r.firstRow + i)))
          << "seed " << seed << " rule " << r.plan.number << " row " << i << "\n"
          << file;
    }
  }
  // Every final row: derived by the rule that appended it, or loaded from a
  // line that holds it.
  for (const Table& t : run.catalogue) {
    for (std::size_t row = 0; row < t.rowCount(); ++row) {
      if (run.record.derivedBy(&t, row) != nullptr) continue;
      const LoadedOrigin origin = run.loadedOrigin(t, row);
      ASSERT_GT(origin.line, 0u) << "seed " << seed << " " << t.getName() << " row " << row;
      ASSERT_LE(origin.line, fileLines.size());
      Table parsed{std::string()};
      appendRow(parsed, fileLines[origin.line - 1]);
      EXPECT_TRUE(sameRow(parsed.row(0), t.row(row)))
          << "seed " << seed << " " << t.getName() << " row " << row << " line " << origin.line;
    }
  }
  // A query for a row that stands n times answers n rows; the documents parse.
  for (const Table& t : run.catalogue) {
    if (t.rowCount() == 0) continue;
    RowQuery q;
    q.relation = t.getName();
    q.text = t.getName() + "(...)";
    for (const Field& cell : t.row(0)) q.cells.emplace_back(std::string(cell.getValue()));
    std::size_t stands = 0;
    for (const Table& u : run.catalogue)
      if (u.getName() == t.getName())
        for (std::size_t r = 0; r < u.rowCount(); ++r) stands += rowMatches(q, u.row(r)) ? 1 : 0;
    const WhyAnswer all = explainWhy(q, context, 1000000, 0);
    EXPECT_EQ(all.rows.size(), stands) << "seed " << seed;
    const WhyAnswer few = explainWhy(q, context, 1, 2);
    EXPECT_EQ(few.rows.size() + few.more, stands) << "seed " << seed;
    std::string json;
    appendWhyJson(json, all, context);
    EXPECT_TRUE(jsoncheck::Checker(json).document()) << json;
    std::string text;
    appendWhyText(text, few, context);
  }
}

void checkWhyNot(const RecordedRun& run, std::uint64_t seed, std::mt19937_64& rng,
                 const std::string& file) {
  const SourceInfo source{"in.txt", &run.rules};
  const DerivationContext context(run.record, run.catalogue, source, run.origins());
  const std::vector<std::string> values = {"x", "abc", "yes", "1", "7", "", "zz"};
  for (const RuleRun& r : run.record.runs) {
    if (r.head->rowCount() == 0 && r.plan.headSchema.empty()) continue;
    for (int attempt = 0; attempt < 4; ++attempt) {
      // An absent row: one of the head's rows with a cell changed, or one made up.
      RowQuery q;
      if (r.head->rowCount() != 0 && attempt < 3) {
        q = queryOf(*r.head, r.head->row(rng() % r.head->rowCount()), rng);
        if (q.cells.empty()) continue;
        q.cells[rng() % q.cells.size()] = values[rng() % values.size()];
      } else {
        q.relation = r.plan.head;
        q.text = q.relation + "(...)";
        for (std::size_t c = 0; c < r.plan.headSchema.size(); ++c)
          q.cells.emplace_back(values[rng() % values.size()]);
      }
      if (anyMatches(run.catalogue, q)) continue;
      const WhyNotAnswer answer = explainWhyNot(q, context, RuleWarnings());
      std::string json;
      appendWhyNotJson(json, answer, context);
      EXPECT_TRUE(jsoncheck::Checker(json).document()) << json;
      std::string text;
      appendWhyNotText(text, answer, context);
      for (const WhyNotRule& why : answer.rules) {
        const RuleRun& wr = *why.run;
        if (why.reason == WhyNotRule::Reason::kNoRow) {
          const std::vector<std::size_t> counts = pinnedCounts(wr, why, why.entry);
          for (std::size_t k = 0; k < why.entry; ++k)
            EXPECT_GT(counts[k], 0u) << "seed " << seed << " step " << k << "\n" << text << file;
          EXPECT_EQ(counts[why.entry], 0u) << "seed " << seed << "\n" << text << file;
          const ChainEntry& dry = wr.plan.chain[why.entry];
          if (why.byKey && dry.kind == ItemKind::kAtom) {
            // No row of the entry holds a key value that the rows so far want.
            const AtomPlan& atom = wr.plan.atoms[dry.index];
            const CompiledPattern constants(atom.pattern);
            for (std::size_t r = 0; atom.source && r < wr.entryRows[why.entry]; ++r) {
              const RowView row = atom.source->row(r);
              if (!constants.rowPasses(row)) continue;
              const std::string cell =
                  why.keyColumn < row.size() ? std::string(row[why.keyColumn].getValue()) : "";
              for (const std::string& v : why.keyValues)
                EXPECT_NE(cell, v) << "seed " << seed << "\n" << text << file;
            }
          }
          for (const WhyNotRule::Closest& c : why.closest) {
            const ChainEntry& entry = wr.plan.chain[why.entry];
            EXPECT_NE(c.seen, c.wanted);
            if (entry.kind != ItemKind::kAtom) continue;
            const RowView row = wr.plan.atoms[entry.index].source->row(c.row);
            EXPECT_LT(c.row, wr.entryRows[why.entry]);
            EXPECT_EQ(c.column < row.size() ? std::string(row[c.column].getValue()) : "", c.seen);
          }
        } else if (why.reason == WhyNotRule::Reason::kCondition ||
                   why.reason == WhyNotRule::Reason::kMatches) {
          const std::vector<std::size_t> counts = pinnedCounts(wr, why, wr.plan.chain.size() - 1);
          for (std::size_t n : counts) EXPECT_GT(n, 0u) << "seed " << seed << "\n" << text << file;
          EXPECT_NE(why.reason, WhyNotRule::Reason::kMatches) << text << file;
        } else if (why.reason == WhyNotRule::Reason::kHeadColumn) {
          for (std::size_t i = 0; i < wr.rows; ++i) {
            const RowView row = wr.head->row(wr.firstRow + i);
            const std::string_view cell = row[why.column].getValue();
            if (why.from == WhyNotRule::From::kBinding || why.from == WhyNotRule::From::kNoColumns)
              EXPECT_EQ(cell, why.always) << "seed " << seed << "\n" << text << file;
            else
              EXPECT_EQ(cell, row[why.otherColumn].getValue()) << "seed " << seed << "\n" << text;
          }
        }
      }
    }
  }
}

void checkRandomPrograms() {
  const std::uint64_t iterations = envNumber("RELRULE_PROPERTY_ITERS", 400);
  const std::uint64_t first = envNumber("RELRULE_PROPERTY_SEED", 1);
  Workers several(3);
  several.splitEverything(true);
  for (std::uint64_t seed = first; seed < first + iterations; ++seed) {
    const std::string file = reference::Generator(seed).file();
    testfiles::Loaded plain = testfiles::loadText(file);
    evaluateRules(plain.catalogue, plain.rules);
    const std::string expected = relationsText(plain.catalogue);

    testfiles::TempFile input(file);
    RecordedRun run;
    Options options;
    options.paths = {input.path()};
    recordRun(options, {}, ProgramHooks(), seed % 2 == 0 ? several : Workers::serial(), run);
    ASSERT_EQ(relationsText(run.catalogue), expected) << "seed " << seed << "\n" << file;
    checkWhy(run, lines(file), file, seed);
    std::mt19937_64 rng(seed);
    checkWhyNot(run, seed, rng, file);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(DerivationPropertyTest, RecordsTrueSourcesAndExplainsAbsentRows) {
  checkRandomPrograms();
}

// The same under the small sizes, where a recorded rule's last join runs in
// rounds of two left rows and the loader and joins split their work.
TEST(DerivationPropertyTest, UnderSmallSizes) {
  const char* tricksOff = std::getenv("RELRULE_TRICKS_OFF");
  const char* small = std::getenv("RELRULE_SMALL_SIZES");
  setTuningForTesting(tricksOff != nullptr ? tricksOff : "", true);
  checkRandomPrograms();
  setTuningForTesting(tricksOff != nullptr ? tricksOff : "",
                      small != nullptr && std::string_view(small) == "1");
}

}  // namespace
}  // namespace relrule
