#include "driver/input_fixes.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace relrule {
namespace {

// The file cut into lines: each holds its bytes with its line feed (the
// last one may have none).
std::vector<std::string_view> linesOf(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const std::size_t feed = bytes.find('\n');
    const std::size_t size = feed == std::string_view::npos ? bytes.size() : feed + 1;
    lines.push_back(bytes.substr(0, size));
    bytes.remove_prefix(size);
  }
  return lines;
}

// The text of a line as the loader reads it: without its line end (a
// carriage return before the line feed belongs to it), cut at a NUL byte.
std::size_t textSize(std::string_view line) {
  std::size_t size = line.size();
  if (size != 0 && line[size - 1] == '\n') {
    --size;
    if (size != 0 && line[size - 1] == '\r') --size;
  }
  const void* nul = std::memchr(line.data(), '\0', size);
  return nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - line.data())
                        : size;
}

struct LineFix {
  const Fix* fix;
  const Diagnostic* diagnostic;
};

}  // namespace

std::string applyInputFixes(std::string_view bytes, const std::vector<Diagnostic>& diagnostics,
                            std::vector<AppliedFix>* applied, std::vector<LineEdit>* edits) {
  std::map<std::size_t, std::vector<LineFix>> byLine;
  for (const Diagnostic& d : diagnostics) {
    if (!d.file.empty()) continue;  // about a data file, which is never rewritten
    for (const Fix& f : d.fixes) byLine[d.line].push_back(LineFix{&f, &d});
  }
  const std::vector<std::string_view> lines = linesOf(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    auto it = byLine.find(i + 1);
    if (it == byLine.end()) {
      out += line;
      continue;
    }
    std::vector<LineFix>& fixes = it->second;
    std::stable_sort(fixes.begin(), fixes.end(), [](const LineFix& a, const LineFix& b) {
      return a.fix->span.begin < b.fix->span.begin;
    });
    const std::size_t text = textSize(line);
    const std::size_t lineStart = out.size();
    // A line a fix inserts ends as this line does.
    const bool crlf = line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n';
    std::size_t at = 0;
    for (const LineFix& lf : fixes) {
      const Span s = lf.fix->span;
      // Two fixes at one place (an insertion and a rewrite) or overlapping
      // ones: the first wins.
      if (s.begin < at || (s.begin == at && at != 0 && s.size == 0) || s.begin + s.size > text)
        continue;
      out += line.substr(at, s.begin - at);
      for (char c : lf.fix->replacement) {
        if (c == '\n' && crlf) out += '\r';
        out += c;
      }
      at = s.begin + s.size;
      if (applied != nullptr)
        applied->push_back(AppliedFix{i + 1, s.begin + 1, lf.diagnostic->name,
                                      std::string(line.substr(s.begin, s.size)),
                                      lf.fix->replacement});
    }
    out += line.substr(at);
    if (edits != nullptr && std::string_view(out).substr(lineStart) != line)
      edits->push_back(LineEdit{i + 1, out.substr(lineStart)});
  }
  return out;
}

std::string fixCompletely(std::string_view bytes, const InputCheck& check,
                          std::vector<AppliedFix>* applied, std::vector<LineEdit>* edits) {
  constexpr int kRounds = 8;
  const std::vector<std::string_view> original = linesOf(bytes);
  // For each line of the text so far: its line in the original (1-based),
  // or 0 for a line that a fix inserted.
  std::vector<std::size_t> origin(original.size());
  for (std::size_t j = 0; j < origin.size(); ++j) origin[j] = j + 1;
  std::string text(bytes);
  for (int round = 0; round < kRounds; ++round) {
    std::vector<AppliedFix> done;
    std::vector<LineEdit> changed;
    std::string next = applyInputFixes(text, check(text), &done, &changed);
    if (changed.empty()) break;
    for (AppliedFix& f : done) {
      f.line = f.line <= origin.size() ? origin[f.line - 1] : 0;
      if (applied != nullptr) applied->push_back(std::move(f));
    }
    // A line a fix cut in two keeps its origin in its last piece: the
    // pieces in front of it are inserted lines.
    std::vector<std::size_t> moved;
    std::size_t e = 0;
    for (std::size_t j = 0; j < origin.size(); ++j) {
      if (e < changed.size() && changed[e].line == j + 1) {
        const std::size_t pieces = std::max<std::size_t>(linesOf(changed[e].bytes).size(), 1);
        moved.insert(moved.end(), pieces - 1, 0);
        moved.push_back(origin[j]);
        ++e;
      } else {
        moved.push_back(origin[j]);
      }
    }
    origin = std::move(moved);
    text = std::move(next);
  }
  if (edits != nullptr) {
    const std::vector<std::string_view> now = linesOf(text);
    std::size_t j = 0;
    for (std::size_t i = 1; i <= original.size(); ++i) {
      std::string here;
      while (j < now.size() && j < origin.size() && origin[j] != i) here += now[j++];
      if (j < now.size()) here += now[j++];
      if (here != original[i - 1]) edits->push_back(LineEdit{i, std::move(here)});
    }
  }
  return text;
}

std::string unifiedDiff(std::string_view name, std::string_view before,
                        const std::vector<LineEdit>& edits) {
  if (edits.empty()) return "";
  const std::vector<std::string_view> lines = linesOf(before);
  auto show = [](std::string& out, char kind, std::string_view line) {
    out += kind;
    out += line;
    if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
  };
  constexpr std::size_t kContext = 3;
  std::string out = "--- " + std::string(name) + "\n+++ " + std::string(name) + "\n";
  std::size_t added = 0;  // lines the edits so far added to the new file
  for (std::size_t e = 0; e < edits.size();) {
    // A hunk: the edits whose context lines touch, and the context around.
    std::size_t last = e;
    while (last + 1 < edits.size() && edits[last + 1].line - edits[last].line <= 2 * kContext + 1)
      ++last;
    const std::size_t first = edits[e].line > kContext ? edits[e].line - kContext : 1;
    const std::size_t end = std::min(lines.size(), edits[last].line + kContext);
    std::string body;
    std::size_t oldCount = 0, newCount = 0, hunkAdded = 0;
    std::size_t next = e;
    for (std::size_t l = first; l <= end; ++l) {
      if (next <= last && edits[next].line == l) {
        // A run of changed lines: the old ones, then the new ones.
        std::size_t run = next;
        while (run + 1 <= last && edits[run + 1].line == edits[run].line + 1) ++run;
        for (std::size_t r = next; r <= run; ++r) show(body, '-', lines[edits[r].line - 1]);
        for (std::size_t r = next; r <= run; ++r) {
          const std::vector<std::string_view> now = linesOf(edits[r].bytes);
          for (std::string_view n : now) show(body, '+', n);
          newCount += now.size();
          hunkAdded += now.size() - 1;
        }
        oldCount += run - next + 1;
        l = edits[run].line;
        next = run + 1;
      } else {
        show(body, ' ', lines[l - 1]);
        ++oldCount;
        ++newCount;
      }
    }
    out += "@@ -" + std::to_string(first) + "," + std::to_string(oldCount) + " +" +
           std::to_string(first + added) + "," + std::to_string(newCount) + " @@\n" + body;
    added += hunkAdded;
    e = last + 1;
  }
  return out;
}

}  // namespace relrule
