/*
 * Gathers warnings about relation data whose reading differs from its look, both for header and
 * row lines of the input and for records of data files. Calls are expected in load order: line()
 * and record() judge each piece as it arrives and append to headers_, whose last entry tells the
 * rows behind it how many columns to expect. finish() then compares those headers with the
 * relations the rules read and write, so it comes after loading and after the walk over the rules.
 * Diagnostics collect in out_ until take() sorts them and hands them over.
 */
#include "explain/data_checks.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "explain/near_name.h"
#include "store/pieces.h"

namespace relrule {
namespace {

// Space and tab alone count as blanks. A line that also holds a carriage return is therefore not a
// line of blanks.
bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// For a text of blanks only, this and trailingBlanks both return its full size, so their sum is
// twice the size. Callers must rule that case out, or cap one count, before subtracting both from
// the unsigned size.
std::size_t leadingBlanks(std::string_view t) {
  std::size_t n = 0;
  while (n < t.size() && isBlank(t[n])) ++n;
  return n;
}
std::size_t trailingBlanks(std::string_view t) {
  std::size_t n = 0;
  while (n < t.size() && isBlank(t[t.size() - 1 - n])) ++n;
  return n;
}

// Plain ASCII ranges, independent of the locale: a byte of an accented letter in UTF-8 is no name
// byte, so a row holding one is not taken for a header.
bool isNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// name(A,B): a lowercase name and a list of names, as a header is written.
bool looksLikeHeader(std::string_view t) {
  const std::size_t open = t.find('(');
  // The search for "(" comes first because it also proves the text is not empty, which t.back()
  // and t[0] need.
  if (open == std::string_view::npos || open == 0 || t.back() != ')') return false;
  if (t[0] < 'a' || t[0] > 'z') return false;
  if (!std::all_of(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(open), isNameByte))
    return false;
  // Takes what lies between the first "(" and the final ")". For q(A,B), open is 1 and the size 6,
  // so 3 bytes from position 2 give A,B. A blank or a further parenthesis inside makes the test
  // below fail, which keeps ordinary text values from being reported.
  const std::string_view list = t.substr(open + 1, t.size() - open - 2);
  return !list.empty() &&
         std::all_of(list.begin(), list.end(), [](char c) { return isNameByte(c) || c == ','; });
}

}  // namespace

// The returned reference points into out_, so it holds just until the next diagnostic is added;
// callers use it at once to chain a fix, a help text or a file. The file is not set here, and
// take() counts a diagnostic with an empty file as one about the input file.
Diagnostic& DataChecker::warnAt(std::size_t number, const std::string& text, std::string name,
                                Span span, std::string message) {
  Diagnostic& d = out_.emplace_back();
  d.name = std::move(name);
  d.line = number;
  d.span = span;
  d.message = std::move(message);
  d.dataLine = text;
  return d;
}

Diagnostic& DataChecker::warn(const DataLine& line, std::string name, Span span,
                              std::string message) {
  return warnAt(line.number, std::string(line.text), std::move(name), span, std::move(message));
}

void DataChecker::line(const DataLine& line) {
  const std::string_view t = line.text;
  if (!t.empty() && leadingBlanks(t) == t.size()) {
    warn(line, "blank-line", Span{0, t.size()},
         "this line holds only blanks, so it is read as " +
             std::string(line.kind == DataLine::Kind::kRow
                             ? "a row, and the relation goes on behind it"
                             : "the header of a relation named " + quoted(t)) +
             ": only an empty line ends a relation")
        .fix(t, Span{0, t.size()}, "", "make it empty: ");
    // A header of blanks is still recorded, so that the rows behind it are not measured against
    // the previous relation. Its column count of 0 means unknown and keeps row() from comparing
    // counts.
    if (line.kind == DataLine::Kind::kHeader)
      headers_.push_back(Header{line.number, std::string(t), line.relation, 0, {}, {}});
    return;
  }
  if (line.kind == DataLine::Kind::kHeader)
    header(line);
  else
    row(line);
}

void DataChecker::header(const DataLine& line) {
  const std::string_view t = line.text;
  const std::size_t open = t.find('(');
  // Without a "(", open is npos and the name is the whole line.
  const std::string_view name = t.substr(0, open);
  std::size_t columns = 0;
  // Blanks at the two ends of the name are looked for, not those between its words. The second
  // test leaves out a name made of blanks only, for which the subtraction below would wrap around.
  if (leadingBlanks(name) + trailingBlanks(name) != 0 && leadingBlanks(name) != name.size()) {
    const std::size_t lead = leadingBlanks(name);
    warn(line, "blank-in-header", Span{0, name.size()},
         "relation name " + quoted(name) + " holds a blank, which is part of it")
        .fix(t, Span{0, name.size()},
             std::string(name.substr(lead, name.size() - lead - trailingBlanks(name))),
             "remove the blank: ");
  }
  if (open != std::string_view::npos) {
    const std::size_t close = t.find(')', open + 1);
    // If the ")" is missing, the list runs to the end of the line, since substr takes npos as "the
    // rest".
    const std::string_view list =
        t.substr(open + 1, close == std::string_view::npos ? close : close - open - 1);
    cutAtCommas(list, [&](std::string_view column) {
      // Counted before the early return, so columns without a blank are included in the number
      // row() relies on.
      ++columns;
      const std::size_t lead = leadingBlanks(column), trail = trailingBlanks(column);
      if (lead + trail == 0 || lead == column.size()) return;
      // The pointer difference gives the column's offset in the line. It works because the pieces
      // are views into t itself; a copied piece would make it meaningless.
      const Span span{static_cast<std::size_t>(column.data() - t.data()), column.size()};
      warn(line, "blank-in-header", span,
           "column " + quoted(column) + " holds a blank, which is part of its name, so a rule's " +
               "variable does not name it")
          .fix(t, span, std::string(column.substr(lead, column.size() - lead - trail)),
               "remove the blank: ");
    });
  }
  headers_.push_back(Header{line.number, std::string(t), line.relation, columns, {}, {}});
}

void DataChecker::row(const DataLine& line) {
  const std::string_view t = line.text;
  if (looksLikeHeader(t)) {
    warn(line, "header-like-row", Span{0, t.size()},
         quoted(t) +
             " is read as a row of the relation above it, not as a header: a new relation "
             "starts only after an empty line")
        .rewrite(Span{0, 0}, "\n")
        .help("put an empty line before it");
    return;
  }
  std::vector<std::string_view> pieces;
  cutAtCommas(t, [&](std::string_view piece) { pieces.push_back(piece); });
  // The row belongs to the header recorded last. A count of 0, from no header or one without a
  // column list, switches off the remark about too many values.
  const std::size_t columns = headers_.empty() ? 0 : headers_.back().columns;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const std::string_view piece = pieces[k];
    const Span span{static_cast<std::size_t>(piece.data() - t.data()), piece.size()};
    // Only blanks next to a comma: a line's first and last bytes may be
    // meant, as in a value of its own.
    const std::size_t lead = k == 0 ? 0 : leadingBlanks(piece);
    const std::size_t trail = k + 1 == pieces.size() ? 0 : trailingBlanks(piece);
    const std::string_view bare =
        piece.substr(lead, piece.size() - lead - std::min(trail, piece.size() - lead));
    // A quote opened and cut at a comma: the next pieces up to one that ends
    // in a quote belong to it.
    const RowPiece read = readRowPiece(bare);
    // A piece that opens a quote but does not close it. With 'New York, NY' the pieces are 'New
    // York and NY' with a blank in front: k is 0, the search stops at end = 1, and the message
    // speaks of end - k + 1 = 2 values. If no later piece ends in a quote, the piece goes on to
    // the checks below.
    if (read.quoted && (bare.size() < 2 || bare.back() != '\'')) {
      std::size_t end = k + 1;
      while (end < pieces.size() && (pieces[end].empty() || pieces[end].back() != '\'')) ++end;
      if (end < pieces.size()) {
        warn(line, "split-quoted-value", span,
             "the quoted value " +
                 quoted(
                     t.substr(span.begin, static_cast<std::size_t>(pieces[end].data() - t.data()) +
                                              pieces[end].size() - span.begin)) +
                 " is cut at its comma into " + std::to_string(end - k + 1) + " values" +
                 (pieces.size() > columns && columns != 0
                      ? ", so the row has " + std::to_string(pieces.size()) +
                            " values for the relation's " + std::to_string(columns) + " columns"
                      : ""))
            .help("a value cannot hold a comma: write it without one, or split it into columns");
        // Jumps past the pieces already covered by this warning, so that the blank in front of NY'
        // is not reported a second time.
        k = end;
        continue;
      }
    }
    // Quotes inside the value rule the warning out, because swapping the outer pair would then not
    // give a simple quoted value.
    if (bare.size() >= 2 && bare.front() == '"' && bare.back() == '"' &&
        bare.substr(1, bare.size() - 2).find_first_of("\"'") == std::string_view::npos) {
      std::string fixed(bare);
      fixed.front() = '\'';
      fixed.back() = '\'';
      warn(line, "double-quoted-value", span,
           "value " + quoted(piece) + " keeps its double quotes: only ' quotes a value")
          .fix(t, span, fixed, "quote it with ': ");
      // The fix replaces the whole piece with the trimmed text, so blanks around it are already
      // dealt with.
      continue;
    }
    if (lead + trail == 0 || lead == piece.size()) continue;
    // Blanks next to a comma: a quoted value behind them is no quoted value,
    // and blanks around a plain one are part of it.
    warn(line, "blank-in-value", span,
         "value " + quoted(piece) + " holds " +
             (lead != 0 ? "a blank in front" : "a blank behind") +
             (lead != 0 && read.quoted ? ", so it is not the quoted value " + quoted(read.value)
                                       : ", which is part of the value"))
        .fix(t, span, std::string(bare), "remove the blank: ");
  }
}

// Turns the field's one-based column into a zero-based span and caps its length at the end of
// lineText, since a field's bytes can be longer than what is left of that line. The column must
// lie within lineText, or the unsigned subtraction wraps around.
Diagnostic& DataChecker::warnField(const DataRecord& record, const DataField& field,
                                   std::string name, std::size_t size, std::string message) {
  const std::size_t begin = field.column - 1;
  Diagnostic& d =
      warnAt(field.line, std::string(field.lineText), std::move(name),
             Span{begin, std::min(size, field.lineText.size() - begin)}, std::move(message));
  d.file = std::string(record.file);
  return d;
}

void DataChecker::record(const DataRecord& record) {
  if (record.kind == DataLine::Kind::kHeader) {
    files_.emplace_back(record.file);
    const DataField& first = record.fields.front();
    // Recorded before the separator is looked at, because the column count and the checks of
    // finish() serve tab-separated files too. The record must have at least one field.
    headers_.push_back(Header{first.line, std::string(first.lineText), record.relation,
                              record.fields.size(), std::string(record.file),
                              Span{first.column - 1, first.lineText.size() - (first.column - 1)}});
    if (record.separator != ',') return;
    // A column name is matched whole, so blanks at either end count; quoted
    // ones are taken as meant.
    for (const DataField& field : record.fields) {
      const std::string_view t = field.bytes;
      const std::size_t lead = leadingBlanks(t), trail = trailingBlanks(t);
      if (field.quoted || lead + trail == 0 || lead == t.size()) continue;
      warnField(record, field, "blank-in-header", t.size(),
                "column " + quoted(t) + " holds a blank, which is part of its name")
          .help("remove the blank: " + quoted(t.substr(lead, t.size() - lead - trail)));
    }
    return;
  }
  dataRow(record);
}

void DataChecker::dataRow(const DataRecord& record) {
  const std::vector<DataField>& fields = record.fields;
  const DataField& first = fields.front();
  // A quoted field of blanks is left alone, as its quotes show that the blanks are meant.
  if (fields.size() == 1 && !first.quoted && !first.bytes.empty() &&
      leadingBlanks(first.bytes) == first.bytes.size()) {
    warnField(record, first, "blank-line", first.bytes.size(),
              "this line holds only blanks, so it is read as a row with one value of blanks: "
              "only an empty line is no record")
        .help("make it empty");
    return;
  }
  const std::size_t columns = headers_.empty() ? 0 : headers_.back().columns;
  if (columns != 0 && fields.size() > columns) {
    const bool csv = record.separator == ',';
    // Indexes count from 0, so fields[columns] is the first field too many: with 2 columns and 3
    // fields it is fields[2].
    const DataField& extra = fields[columns];
    // The 2 added for a quoted field covers its pair of double quotes, which bytes does not
    // include.
    warnField(record, extra, "extra-fields", extra.bytes.size() + (extra.quoted ? 2 : 0),
              "this record has " + std::to_string(fields.size()) + " fields, but the header has " +
                  std::to_string(columns) + (columns == 1 ? " column" : " columns") +
                  (csv ? ": a value holding a ',' that is not in double quotes is cut there"
                       : ": a value holding a tab is cut there"))
        .help(csv ? "put a value that holds a comma in double quotes: \"New York, NY\""
                  : "write a tab inside a value as \\t");
    // The blanks behind the cut commas belong to the values once they are
    // quoted, so they are not warned about as well.
    return;
  }
  if (record.separator != ',') return;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const DataField& field = fields[k];
    const std::string_view t = field.bytes;
    // Only blanks next to a comma: a record's first and last bytes may be
    // meant, as in a value of its own.
    const std::size_t lead = k == 0 ? 0 : leadingBlanks(t);
    const std::size_t trail = k + 1 == fields.size() ? 0 : trailingBlanks(t);
    if (field.quoted || lead + trail == 0 || lead == t.size()) continue;
    // For a field of blanks only, lead and trail both span it; std::min keeps the length from
    // dropping below zero and wrapping around.
    const std::string_view bare =
        t.substr(lead, t.size() - lead - std::min(trail, t.size() - lead));
    // A double quote that follows a blank does not open a quoted field, so the quotes stay in the
    // value and the message says so instead.
    const bool quoteBehind = lead != 0 && bare.size() >= 2 && bare.front() == '"';
    warnField(record, field, "blank-in-value", t.size(),
              "value " + quoted(t) + " holds " +
                  (lead != 0 ? "a blank in front" : "a blank behind") +
                  (quoteBehind ? ", so it is not quoted and keeps its double quotes"
                               : ", which is part of the value"))
        .help("remove the blank: " + quoted(bare));
  }
}

// A bare line number is enough when both headers stand in the input file. As soon as one is in a
// data file, the place is given as path:number, with inputName_ standing for the input file.
std::string DataChecker::placeOf(const Header& first, const Header& here) const {
  if (first.file.empty() && here.file.empty()) return "line " + std::to_string(first.number);
  return (first.file.empty() ? inputName_ : first.file) + ":" + std::to_string(first.number);
}

void DataChecker::finish(const std::vector<const Table*>& loaded,
                         const std::unordered_set<const Table*>& read,
                         const std::unordered_set<std::string>& heads) {
  // A catalogue of empty tables that carry just the names the rules read, because nearName
  // searches a catalogue. readSet keeps a name shared by several tables from being added twice.
  Catalogue readNames;
  std::unordered_set<std::string> readSet;
  for (const Table* t : read)
    if (readSet.insert(t->getName()).second) readNames.append(Table(t->getName()));
  std::unordered_map<std::string, const Header*> first;
  for (const Header& h : headers_) {
    // A header whose relation has no entry in loaded is passed over, which keeps the index below
    // in range.
    if (h.relation >= loaded.size()) continue;
    const Table* table = loaded[h.relation];
    const std::string& name = table->getName();
    const bool dataFile = !h.file.empty();
    const Span span = dataFile ? h.span : Span{0, std::min(h.text.find('('), h.text.size())};
    // Done before the test for read tables, so that a later duplicate can point at the first
    // header even when that relation is in use. The stored pointers stay valid because headers_
    // does not change during the loop.
    auto [it, fresh] = first.try_emplace(name, &h);
    // Compares table addresses, not names: a second relation of a name counts as unread although
    // the rules read the first one.
    if (read.count(table) != 0) continue;
    if (!fresh) {
      warnAt(h.number, h.text, "duplicate-relation", span,
             "relation " + quoted(name) + " was already given at " + placeOf(*it->second, h) +
                 ": rules read the first relation of a name, so no rule reads this one")
          .help(dataFile ? "give this file's relation a name of its own (--data=NAME=PATH)"
                         : "put these rows into the first block, or give this relation a name "
                           "of its own")
          .file = h.file;
      // A duplicate gets this one warning and is not also compared for near names.
      continue;
    }
    // A name that a rule reads or writes exactly is no misspelling, so no near name is looked up
    // for it.
    if (readSet.count(name) != 0 || heads.count(name) != 0) continue;
    if (std::optional<std::string> near = nearName(name, readNames))
      warnAt(h.number, h.text, "near-name-relation", span,
             "no rule reads relation " + quoted(name) + ", but a rule reads " + quoted(*near))
          .help(dataFile ? "if the rule means this relation, give both the same name "
                           "(--data=NAME=PATH names a data file's relation)"
                         : "if the rule means this relation, give both the same name")
          .file = h.file;
  }
}

std::vector<Diagnostic> DataChecker::take() {
  // The input file ranks 0 and data files follow from 1 in load order, so with files a.csv and
  // b.csv a diagnostic about b.csv ranks 2. Line numbers are compared just within one rank, as
  // they start anew in each file.
  const auto rank = [&](const Diagnostic& d) {
    if (d.file.empty()) return std::size_t{0};
    return static_cast<std::size_t>(std::find(files_.begin(), files_.end(), d.file) -
                                    files_.begin()) +
           1;
  };
  // The sort is stable, so warnings at the same line and position keep the order in which they
  // were found. It is needed because finish() adds its warnings behind those of the single lines.
  std::stable_sort(out_.begin(), out_.end(), [&](const Diagnostic& a, const Diagnostic& b) {
    const std::size_t ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    return a.line != b.line ? a.line < b.line : a.span.begin < b.span.begin;
  });
  // Moves the list out of the member, which is left empty; call this once, after finish().
  return std::move(out_);
}

}  // namespace relrule
