/*
 * Turns diagnostics into terminal text or JSON, and builds and applies the rewrites they carry. A
 * diagnostic's fix method stores a rewrite and writes the help line that shows its result;
 * applyFixes puts a set of rewrites into a line. The text printers share one location prefix and
 * pass messages and file names through printable, while the JSON writer hands the same strings
 * over as stored. Spans count bytes from 0, and the printers add 1 to give columns.
 */
#include "explain/diagnostic.h"

#include <algorithm>
#include <cstdio>

#include "explain/json_writer.h"

namespace relrule {
namespace {

// The parameter is unsigned because a plain char may be signed: UTF-8 bytes from 0x80 up would
// then be negative and count as below 0x20.
bool isControl(unsigned char c) {
  return (c < 0x20 && c != '\t') || c == 0x7F;
}

void appendLocation(std::string& out, const SourceInfo& source, const Diagnostic& d,
                    std::size_t line, std::size_t column) {
  out += printable(d.file.empty() ? source.inputName : d.file);
  out += ':';
  out += std::to_string(line);
  out += ':';
  out += std::to_string(column);
  out += ": ";
}

// The rule line and a caret line under span, in the form
//     3 | text
//       |    ^~~~
void appendSnippet(std::string& out, std::string_view line, std::size_t number, Span span) {
  std::string gutter = std::to_string(number);
  std::string pad(gutter.size(), ' ');
  std::string shown, marks;
  // Runs one turn past the last byte, so that a span beginning at the line's end, such as {5, 0}
  // in a five-byte line, still gets its caret.
  for (std::size_t i = 0; i <= line.size(); ++i) {
    std::string piece;
    // The columns a terminal gives the piece: none for a byte that goes on a
    // UTF-8 character, which takes one column with its first byte.
    std::size_t width = 0;
    if (i < line.size()) {
      unsigned char c = static_cast<unsigned char>(line[i]);
      if (isControl(c)) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        piece = buf;
      } else {
        piece = std::string(1, line[i]);
      }
      // Continuation bytes have the form 10xxxxxx: é is C3 A9, so C3 counts one column and A9
      // none. A control byte counts the four columns of its \x01 form.
      width = (c & 0xC0) == 0x80 ? 0 : piece.size();
    }
    if (i < span.begin) {
      // Keep tabs, so the caret lines up under the item.
      marks += piece == "\t" ? std::string("\t") : std::string(width, ' ');
    } else if (i == span.begin) {
      marks += '^';
      // The caret has taken the first column, so a control byte of width 4 is marked ^~~~.
      if (width > 1) marks.append(width - 1, '~');
    } else if (i < span.begin + span.size) {
      marks.append(width, '~');
    }
    shown += piece;
  }
  out += "  " + gutter + " | " + shown + "\n";
  out += "  " + pad + " | " + marks + "\n";
}

const char* noteLabel(DiagnosticNote::Kind kind) {
  return kind == DiagnosticNote::Kind::kHelp ? "help" : "note";
}

}  // namespace

std::string applyFixes(std::string_view line, std::vector<Fix> fixes) {
  // Going from left to right lets one pass copy the text between fixes, with at holding the first
  // byte of line not yet used.
  std::sort(fixes.begin(), fixes.end(),
            [](const Fix& a, const Fix& b) { return a.span.begin < b.span.begin; });
  std::string out;
  std::size_t at = 0;
  for (const Fix& f : fixes) {
    // Once a fix on bytes 2 to 4 is applied, at is 5: a fix that begins at 4 is dropped, and one
    // that begins at 5 still goes in.
    if (f.span.begin < at || f.span.begin + f.span.size > line.size()) continue;
    out += line.substr(at, f.span.begin - at);
    out += f.replacement;
    at = f.span.begin + f.span.size;
  }
  out += line.substr(at);
  return out;
}

Diagnostic& Diagnostic::fix(std::string_view line, Span at, std::string replacement,
                            const std::string& lead, std::optional<Span> shown) {
  // The piece shown, widened to hold the rewritten bytes, as the rewrite
  // leaves it.
  const Span piece = shown.value_or(span);
  // For an item at {8, 4} and a rewrite at {6, 3} the piece runs from 6 up to 12: it becomes the
  // replacement followed by bytes 9 to 11.
  const std::size_t begin = std::min(piece.begin, at.begin);
  const std::size_t end = std::max(piece.begin + piece.size, at.begin + at.size);
  std::string item(line.substr(begin, at.begin - begin));
  item += replacement;
  if (end > at.begin + at.size) item += line.substr(at.begin + at.size, end - at.begin - at.size);
  // The replacement may be moved from here on, as item already has its copy.
  fixes.push_back(Fix{at, std::move(replacement)});
  return help(lead + quoted(item));
}

std::string printable(std::string_view text, bool keepLineFeeds) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (isControl(c) && !(keepLineFeeds && ch == '\n')) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

void appendDiagnosticBrief(std::string& out, const Diagnostic& d, const SourceInfo& source) {
  appendLocation(out, source, d, d.line, d.span.begin + 1);
  out += "warning: " + printable(d.message) + " [" + d.name + "]\n";
  for (const DiagnosticNote& n : d.notes)
    if (n.kind == DiagnosticNote::Kind::kHelp) out += "help: " + printable(n.message) + "\n";
}

void appendDiagnosticText(std::string& out, const Diagnostic& d, const SourceInfo& source) {
  // Stays empty when there is no data line and the number lies outside the rule list; the snippet
  // then shows an empty line instead of reading out of range.
  std::string_view line;
  if (d.dataLine)
    line = *d.dataLine;
  else if (source.rules != nullptr && d.line >= 1 && d.line <= source.rules->size())
    line = (*source.rules)[d.line - 1];
  appendLocation(out, source, d, d.line, d.span.begin + 1);
  out += "warning: " + printable(d.message) + " [" + d.name + "]\n";
  appendSnippet(out, line, d.line, d.span);
  for (const DiagnosticNote& n : d.notes) {
    if (n.at) {
      appendLocation(out, source, d, d.line, n.at->begin + 1);
      out += std::string(noteLabel(n.kind)) + ": " + printable(n.message) + "\n";
      appendSnippet(out, line, d.line, *n.at);
    } else {
      out += std::string(noteLabel(n.kind)) + ": " + printable(n.message) + "\n";
    }
  }
}

void appendDiagnosticJson(std::string& out, const Diagnostic& d, const SourceInfo& source) {
  JsonWriter json(out);
  writeDiagnosticJson(json, d, source);
  out += '\n';
}

void writeDiagnosticJson(JsonWriter& json, const Diagnostic& d, const SourceInfo& source) {
  json.beginObject();
  json.key("name").value(d.name);
  json.key("level").value("warning");
  json.key("message").value(d.message);
  json.key("file").value(d.file.empty() ? source.inputName : std::string_view(d.file));
  json.key("line").value(static_cast<std::uint64_t>(d.line));
  json.key("column").value(static_cast<std::uint64_t>(d.span.begin + 1));
  // The span {4, 3} gives column 5 and end_column 8.
  json.key("end_column").value(static_cast<std::uint64_t>(d.span.begin + d.span.size + 1));
  json.key("notes").beginArray();
  for (const DiagnosticNote& n : d.notes) {
    json.beginObject();
    json.key("level").value(noteLabel(n.kind));
    json.key("message").value(n.message);
    if (n.at) {
      json.key("line").value(static_cast<std::uint64_t>(d.line));
      json.key("column").value(static_cast<std::uint64_t>(n.at->begin + 1));
      json.key("end_column").value(static_cast<std::uint64_t>(n.at->begin + n.at->size + 1));
    }
    json.endObject();
  }
  json.endArray();
  json.key("fixes").beginArray();
  for (const Fix& f : d.fixes) {
    json.beginObject();
    json.key("line").value(static_cast<std::uint64_t>(d.line));
    json.key("column").value(static_cast<std::uint64_t>(f.span.begin + 1));
    json.key("end_column").value(static_cast<std::uint64_t>(f.span.begin + f.span.size + 1));
    json.key("replacement").value(f.replacement);
    json.endObject();
  }
  json.endArray();
  json.endObject();
}

}  // namespace relrule
