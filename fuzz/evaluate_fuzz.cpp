// Fuzz target: bytes -> loader -> rule phase -> result writer.
//
// Looks for crashes, sanitizer reports and leaks in the rule phase, and
// checks what the rule phase must keep whatever the rules say:
//  - it only ever appends rows: a relation that no rule names as head is
//    unchanged and keeps its place among the others, and the head relation of
//    a name that was loaded once keeps its loaded rows and columns in front;
//  - every derived row holds exactly one cell per head column;
//  - every head relation exists afterwards, the last rule's head comes last,
//    and the catalogue grows by exactly the heads that were missing;
//  - a run on three threads (the loader's blocks cut after a few bytes)
//    writes the very bytes of a run on one thread, also when it writes them
//    to a file.
//
// The small sizes of the tuning table are in force, so that a few kilobytes
// are read in blocks and chunks, relations of a few rows are scanned
// together by several rules in slices and cut into chunks for the workers,
// and results are written in rounds of chunks; every other input also has
// the workers split every loop, however small.
//
// Rules can multiply rows without bound (a rule over several relations forms
// their product), so inputs whose estimated work is too large are skipped.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "base/output_buffer.h"
#include "base/tuning.h"
#include "driver/loader.h"
#include "driver/modes.h"
#include "driver/result_writer.h"
#include "eval/rule_phase.h"
#include "explain/explanation.h"
#include "fuzz_support.h"
#include "rules/rule_syntax.h"
#include "store/catalogue.h"

using fuzzsupport::Loaded;
using fuzzsupport::Relation;

namespace {

constexpr std::size_t kMaxInput = 4096;
constexpr double kMaxRows = 200000;    // derived rows over all rules
constexpr double kMaxCells = 4000000;  // cells of joined and derived rows

// The small sizes are in force before anything reads them.
const bool kSmallSizes = (relrule::setTuningForTesting("", true), true);

relrule::Workers& workers(bool splitEverything) {
  static relrule::Workers three(3);
  three.splitEverything(splitEverything);
  return three;
}

// The result as writeResultFile writes it to a file that a path names (a
// memory-backed one, through /proc/self/fd).
std::string writtenToFile(const relrule::RuleList& rules, const relrule::Catalogue& catalogue,
                          relrule::Workers& pool) {
  static const int fd = ::memfd_create("relrule-fuzz-result", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
    fuzzsupport::fail("memory file for the result");
  relrule::writeResultFile("/proc/self/fd/" + std::to_string(fd), rules, catalogue, pool);
  std::string text(static_cast<std::size_t>(::lseek(fd, 0, SEEK_CUR)), '\0');
  if (::pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    fuzzsupport::fail("reading the result file back");
  return text;
}

bool isUpper(char c) {
  return c >= 'A' && c <= 'Z';
}

// An upper bound of the work the rules do: each rule derives at most the
// product of the row counts of its atoms' relations (a binding adds a factor
// of one), and the rows it derives count for later rules that read its head.
bool smallEnough(const relrule::Catalogue& catalogue, const relrule::RuleList& rules) {
  struct Size {
    double rows = 0;
    double width = 0;
  };
  std::map<std::string, Size, std::less<>> sizes;
  double largest = 0;
  for (const relrule::Table& t : catalogue) {
    auto [it, fresh] = sizes.try_emplace(t.getName());
    if (fresh)
      it->second = Size{static_cast<double>(t.rowCount()), static_cast<double>(t.getColumnCount())};
    largest = std::max(largest, static_cast<double>(t.rowCount()));
  }
  double totalRows = 0, totalCells = 0;
  for (const std::string& rule : rules) {
    relrule::RuleText text = relrule::splitRule(rule);
    std::string_view name = relrule::headName(text.head);
    auto head = sizes.find(name);
    if (head == sizes.end()) {
      const double width = static_cast<double>(relrule::headColumns(text.head).size());
      head = sizes.emplace(std::string(name), Size{0, width}).first;
    }
    // The join chain takes its entries in body order; each step holds at most
    // the product of the row counts so far, and costs about that much.
    double rows = 1, width = 0;
    bool any = false;
    auto enter = [&](double count, double columns) {
      if (any) {
        rows = std::min(rows * count, 1e18);
      } else {
        rows = count;
      }
      any = true;
      width += columns;
      totalRows += rows;
      totalCells += rows * width + count;
    };
    if (text.hasBody) {
      relrule::forEachBodyItem(text.body, [&](const relrule::BodyPiece& piece) {
        std::string_view item = piece.unclosed ? std::string_view() : piece.text;
        if (item.empty()) return;
        if (isUpper(item[0])) {
          if (item.find('=') != std::string_view::npos) enter(1, 1);  // may be a binding
          return;
        }
        if (item.find('(') == std::string_view::npos) return;
        auto found = sizes.find(relrule::splitAtom(item).relation);
        if (found == sizes.end()) {
          enter(0, 0);
        } else {
          enter(found->second.rows, found->second.width);
        }
      });
    }
    if (!any) rows = 0;
    totalRows += rows + largest;
    totalCells += rows * (head->second.width + 1);
    head->second.rows += rows;
    largest = std::max(largest, head->second.rows);
    if (totalRows > kMaxRows || totalCells > kMaxCells) return false;
  }
  return true;
}

std::string names(const Loaded& l) {
  std::string out;
  for (const Relation& r : l.relations) out += " [" + fuzzsupport::show(r.name) + "]";
  return out;
}

void check(const Loaded& before, const Loaded& after, const relrule::RuleList& rules) {
  std::set<std::string, std::less<>> heads;
  for (const std::string& rule : rules)
    heads.emplace(relrule::headName(relrule::splitRule(rule).head));
  std::map<std::string, int, std::less<>> loadedCount;
  for (const Relation& r : before.relations) ++loadedCount[r.name];

  if (after.rules != before.rules) fuzzsupport::fail("the rule phase changed the rule list");

  std::size_t missing = 0;
  for (const std::string& h : heads)
    if (!loadedCount.count(h)) ++missing;
  if (after.relations.size() != before.relations.size() + missing)
    fuzzsupport::fail("relation count after the rule phase",
                      "before:" + names(before) + "\nafter:" + names(after));

  // Relations no rule writes: unchanged, in loaded order.
  std::vector<const Relation*> untouchedBefore, untouchedAfter;
  for (const Relation& r : before.relations)
    if (!heads.count(r.name)) untouchedBefore.push_back(&r);
  for (const Relation& r : after.relations)
    if (!heads.count(r.name)) untouchedAfter.push_back(&r);
  bool same = untouchedBefore.size() == untouchedAfter.size();
  for (std::size_t i = 0; same && i < untouchedBefore.size(); ++i)
    same = *untouchedBefore[i] == *untouchedAfter[i];
  if (!same)
    fuzzsupport::fail(
        "a relation that no rule writes changed",
        "before:\n" + fuzzsupport::show(before) + "after:\n" + fuzzsupport::show(after));

  // Every head exists; the last rule's head relation comes last.
  for (const std::string& h : heads) {
    bool found = std::any_of(after.relations.begin(), after.relations.end(),
                             [&](const Relation& r) { return r.name == h; });
    if (!found) fuzzsupport::fail("a head relation is missing", fuzzsupport::show(h));
  }
  if (!rules.empty()) {
    std::string_view last = relrule::headName(relrule::splitRule(rules.back()).head);
    if (after.relations.empty() || after.relations.back().name != last)
      fuzzsupport::fail("the last rule's head relation is not last",
                        "head [" + fuzzsupport::show(last) + "] after:" + names(after));
  }

  // A head of a name loaded once (or not at all) is that single relation: its
  // loaded part stays in front and every derived row fits its columns.
  for (const Relation& r : after.relations) {
    if (!heads.count(r.name)) continue;
    auto count = loadedCount.find(r.name);
    std::size_t keep = 0;
    if (count != loadedCount.end()) {
      if (count->second != 1) continue;
      const Relation* old = nullptr;
      for (const Relation& b : before.relations)
        if (b.name == r.name) old = &b;
      if (old->columns != r.columns || old->columnTypes != r.columnTypes ||
          old->locked != r.locked || r.rows.size() < old->rows.size() ||
          !std::equal(old->rows.begin(), old->rows.end(), r.rows.begin()))
        fuzzsupport::fail(
            "a head relation lost or changed loaded rows",
            "before:\n" + fuzzsupport::show(before) + "after:\n" + fuzzsupport::show(after));
      keep = old->rows.size();
    }
    for (std::size_t i = keep; i < r.rows.size(); ++i)
      if (r.rows[i].size() != r.columns.size())
        fuzzsupport::fail(
            "a derived row does not fit its head relation",
            "relation [" + fuzzsupport::show(r.name) + "]\n" + fuzzsupport::show(after));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput || !kSmallSizes) return -1;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  relrule::Catalogue catalogue;
  relrule::RuleList rules;
  fuzzsupport::loadBytes(bytes, catalogue, rules);
  if (!smallEnough(catalogue, rules)) return -1;
  Loaded before = fuzzsupport::snapshot(catalogue, rules);

  // Reading the program for --check and --explain must never fail, whatever
  // the bytes, and must leave the rows as they are.
  {
    relrule::Catalogue planned;
    relrule::RuleList plannedRules;
    fuzzsupport::loadBytes(bytes, planned, plannedRules);
    relrule::ProgramExplanation program = relrule::explainProgram(planned, plannedRules);
    const relrule::SourceInfo source{"input.txt", &plannedRules};
    std::string text;
    relrule::appendExplanationText(text, program, source);
    relrule::appendExplanationJson(text, program, source);
    relrule::appendExplanationDot(text, program, source);
    for (const relrule::RuleExplanation& rule : program.rules)
      for (const relrule::Diagnostic& d : rule.diagnostics) {
        if (d.line != rule.plan.number || d.span.begin + d.span.size > rule.plan.line.size())
          fuzzsupport::fail("a diagnostic points outside its rule line");
        relrule::appendDiagnosticText(text, d, source);
      }
  }

  std::ostringstream warnings;
  relrule::evaluateProgram(catalogue, rules, relrule::RuleReporting{"input.txt", warnings});
  check(before, fuzzsupport::snapshot(catalogue, rules), rules);

  relrule::OutputBuffer out;
  relrule::writeResult(out, rules, catalogue);
  if (!out.flush()) fuzzsupport::fail("memory output buffer failed");
  if (out.contents().size() < rules.size() + 1) fuzzsupport::fail("result text too short");

  {
    relrule::Catalogue threaded;
    relrule::RuleList threadedRules;
    relrule::Workers& pool = workers(size % 2 == 1);
    // Blocks of a few bytes up to a few hundred, so that lines fall across
    // block ends and across the 64-byte steps in which a block is scanned.
    fuzzsupport::loadBytes(bytes, threaded, threadedRules, pool, 1 + size % 293);
    std::ostringstream threadedWarnings;
    relrule::evaluateProgram(threaded, threadedRules,
                             relrule::RuleReporting{"input.txt", threadedWarnings}, pool);
    const std::string threadedOut = writtenToFile(threadedRules, threaded, pool);
    if (threadedOut != out.contents() || threadedWarnings.str() != warnings.str())
      fuzzsupport::fail("three threads wrote another result than one thread",
                        "one thread:\n" + out.contents() + "\nthree threads:\n" + threadedOut);
  }
  return 0;
}
