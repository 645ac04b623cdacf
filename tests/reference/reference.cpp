#include "reference/reference.h"

#include <cstddef>
#include <limits>
#include <utility>

namespace relrule::reference {
namespace {

constexpr std::size_t npos = std::string::npos;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isUpper(char c) {
  return c >= 'A' && c <= 'Z';
}

// ---------------------------------------------------------------------------
// Reading lines

// Hands out the input's lines one by one. A line is the text up to the next
// line feed; a carriage return right before that line feed is part of the
// line end, and a NUL byte ends the line's text. A read "meets the end" when
// it gives a last line without a line feed or finds nothing left; every read
// after that gives an empty line.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  std::string next() {
    if (atEnd_) return std::string();
    if (pos_ == text_.size()) {
      atEnd_ = true;
      return std::string();
    }
    std::string line;
    std::size_t feed = text_.find('\n', pos_);
    if (feed == npos) {
      line = std::string(text_.substr(pos_));
      pos_ = text_.size();
      atEnd_ = true;
    } else {
      line = std::string(text_.substr(pos_, feed - pos_));
      pos_ = feed + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    std::size_t nul = line.find('\0');
    if (nul != npos) line.erase(nul);
    return line;
  }

  bool atEnd() const { return atEnd_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  bool atEnd_ = false;
};

// ---------------------------------------------------------------------------
// Cutting texts

// The pieces of a text cut at every ",": a comma at the very end adds no
// piece and an empty text gives none.
std::vector<std::string> cut(const std::string& text) {
  std::vector<std::string> pieces;
  std::string rest = text;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    if (comma == npos) {
      pieces.push_back(rest);
      break;
    }
    pieces.push_back(rest.substr(0, comma));
    rest = rest.substr(comma + 1);
  }
  return pieces;
}

// The text of a rule head or a body atom between the "(" at open and the
// first ")" behind it, or up to the end when no ")" follows.
std::string listBehind(const std::string& text, std::size_t open) {
  std::size_t begin = open + 1;
  std::size_t close = text.find(')', begin);
  if (close == npos) return text.substr(begin);
  return text.substr(begin, close - begin);
}

// A value without its first and last character ("" for a one-character one).
std::string withoutEnds(const std::string& text) {
  if (text.size() < 2) return std::string();
  return text.substr(1, text.size() - 2);
}

// ---------------------------------------------------------------------------
// Loading

// A header line: the name before the first "(" (the whole line without one);
// the columns from behind that "(" (or from the line's start) up to the
// line's first ")" when that lies at or behind the start, else to the end.
Table headerRelation(const std::string& line) {
  std::size_t open = line.find('(');
  std::string name = open == npos ? line : line.substr(0, open);
  Table table(name);
  std::size_t begin = open == npos ? 0 : open + 1;
  std::size_t close = line.find(')');
  std::string columns;
  if (close != npos && close >= begin)
    columns = line.substr(begin, close - begin);
  else
    columns = line.substr(begin);
  for (const std::string& column : cut(columns)) table.addColumn(column, "S");
  return table;
}

Row rowOf(const std::string& line) {
  Row row;
  for (const std::string& piece : cut(line)) {
    if (!piece.empty() && piece[0] == '\'')
      row.emplace_back("S", withoutEnds(piece));
    else
      row.emplace_back("I", piece);
  }
  return row;
}

// ---------------------------------------------------------------------------
// Catalogue lookups

// Position of the first relation of that name, or the catalogue's length.
std::size_t indexOf(const std::vector<Table>& catalogue, const std::string& name) {
  std::size_t i = 0;
  while (i < catalogue.size() && catalogue[i].getName() != name) ++i;
  return i;
}

bool isElement(const std::vector<Table>& catalogue, const std::string& name) {
  return indexOf(catalogue, name) < catalogue.size();
}

// A copy of the first relation of that name; a relation of that name without
// columns and rows when there is none.
Table getTable(const std::vector<Table>& catalogue, const std::string& name) {
  std::size_t i = indexOf(catalogue, name);
  if (i == catalogue.size()) return Table(name);
  return catalogue[i];
}

// Position of the first column of that name, else of the last column (-1
// when there are no columns).
int columnIndex(const Schema& schema, const std::string& name) {
  for (std::size_t i = 0; i < schema.size(); ++i)
    if (schema[i].first == name) return static_cast<int>(i);
  return static_cast<int>(schema.size()) - 1;
}

Row rowAt(const Table& table, std::size_t r) {
  RowView view = table.row(r);
  return Row(view.begin(), view.end());
}

Field emptyCell() {
  return Field("I", std::string());
}

// ---------------------------------------------------------------------------
// Selection

// Does the cell pass the pattern entry? Only "V", "=", "<" and ">" test.
bool passes(const Field& entry, const Field& cell) {
  const std::string& code = entry.getType();
  if (code == "V" || code == "=") return cell.getValue() == entry.getValue();
  if (code == "<") return numberOf(cell.getValue()) < numberOf(entry.getValue());
  if (code == ">") return numberOf(cell.getValue()) > numberOf(entry.getValue());
  return true;
}

// Walks entries and cells together until either runs out.
bool accepts(const std::vector<Field>& pattern, const Row& row) {
  for (std::size_t k = 0; k < pattern.size() && k < row.size(); ++k)
    if (!passes(pattern[k], row[k])) return false;
  return true;
}

Table selectRows(const Table& source, const std::vector<Field>& pattern) {
  Table result("tmp");
  for (const Column& c : source.getSchema()) result.addColumn(c.first, c.second);
  for (std::size_t r = 0; r < source.rowCount(); ++r) {
    Row row = rowAt(source, r);
    if (accepts(pattern, row)) result.insert(std::move(row));
  }
  return result;
}

// ---------------------------------------------------------------------------
// Natural join

// The cell at position k, or an empty unquoted value when the row is short.
Field cellAt(const Row& row, std::size_t k) {
  return k < row.size() ? row[k] : emptyCell();
}

Table join(const Table& left, const Table& right) {
  const std::size_t L = left.getSchema().size();
  const std::size_t R = right.getSchema().size();
  Table result("tmp");

  // Each left column pairs with the first right column of its name.
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  std::vector<bool> matched(R, false);
  for (std::size_t i = 0; i < L; ++i) {
    for (std::size_t j = 0; j < R; ++j) {
      if (right.getSchema()[j].first == left.getSchema()[i].first) {
        pairs.emplace_back(i, j);
        matched[j] = true;
        break;
      }
    }
    result.addColumn(left.getSchema()[i].first, left.getSchema()[i].second);
  }
  for (std::size_t j = 0; j < R; ++j)
    if (!matched[j]) result.addColumn(right.getSchema()[j].first, right.getSchema()[j].second);

  // Right rows padded to the column count, for matching and copying alike.
  std::vector<Row> rightRows;
  for (std::size_t r = 0; r < right.rowCount(); ++r) {
    Row row;
    Row stored = rowAt(right, r);
    for (std::size_t j = 0; j < R; ++j) row.push_back(cellAt(stored, j));
    rightRows.push_back(std::move(row));
  }

  for (std::size_t a = 0; a < left.rowCount(); ++a) {
    Row stored = rowAt(left, a);
    Row leftRow;
    for (std::size_t i = 0; i < L; ++i) leftRow.push_back(cellAt(stored, i));

    std::vector<Field> pattern;
    for (std::size_t j = 0; j < R; ++j)
      pattern.emplace_back(right.getSchema()[j].second, right.getSchema()[j].first);
    for (const auto& [i, j] : pairs) {
      pattern[j].setType("V");
      pattern[j].setValue(leftRow[i].getValue());
    }

    for (const Row& rightRow : rightRows) {
      // Without pairs there is nothing to agree on: the cross product.
      if (!pairs.empty() && !accepts(pattern, rightRow)) continue;
      Row out = leftRow;
      for (std::size_t j = 0; j < R; ++j)
        if (!matched[j]) out.push_back(rightRow[j]);
      result.insert(std::move(out));
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// Rule phase

struct Binding {
  std::string variable;
  std::string column;
};

struct RuleState {
  std::string headName;
  std::vector<Table> snapshot;
  std::vector<Table> relations;
  std::vector<std::string> bound;
  std::vector<std::string> conditions;
  std::vector<Binding> bindings;
  int counter = 0;
};

// A name as a warning shows it: control characters but tab as \xNN.
std::string shown(const std::string& name) {
  std::string out;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      const char* hex = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// where: "LINE:COL" of the item in the input.
void addAtom(const std::string& where, const std::string& item, RuleState& state,
             std::string& warnings) {
  std::size_t open = item.find('(');
  std::string name = item.substr(0, open);
  if (!isElement(state.snapshot, name))
    warnings += "input.txt:" + where + ": warning: unknown relation '" + shown(name) +
                "' matches no rows [unknown-relation]\n";
  Table relation = getTable(state.snapshot, name);

  std::vector<Field> pattern;
  std::size_t k = 0;
  for (const std::string& arg : cut(listBehind(item, open))) {
    if (!arg.empty() && arg[0] == '\'') {
      pattern.emplace_back("V", withoutEnds(arg));
    } else if (!arg.empty() && isDigit(arg[0])) {
      pattern.emplace_back("V", arg);
    } else {
      bool taken = false;
      for (const Column& c : relation.getSchema()) taken = taken || c.first == arg;
      if (!taken && k < relation.getSchema().size())
        relation.renameColumn(static_cast<int>(k), arg);
      state.bound.push_back(arg);
      pattern.emplace_back("N", arg);
    }
    ++k;
  }

  Table selected = selectRows(relation, pattern);
  selected.setName(relation.getName());
  state.relations.push_back(std::move(selected));
}

// The item without its first "'" and without its last character.
std::string unquoted(const std::string& item) {
  std::size_t quote = item.find('\'');
  if (quote == npos) return item;
  std::string behind = item.substr(quote + 1);
  if (!behind.empty()) behind.pop_back();
  return item.substr(0, quote) + behind;
}

void addComparison(const std::string& item, RuleState& state) {
  std::string text = unquoted(item);
  std::size_t eq = item.find('=');
  if (eq == npos) {
    state.conditions.push_back(text);
    return;
  }
  std::string variable = item.substr(0, eq);
  for (const std::string& b : state.bound) {
    if (b == variable) {
      state.conditions.push_back(text);
      return;
    }
  }
  std::string column = "ExtremalisClumnName" + std::to_string(state.counter);
  ++state.counter;
  state.bindings.push_back(Binding{variable, column});
  Table binding(variable);
  binding.addColumn(column, "S");
  std::size_t textEq = text.find('=');
  Row row;
  row.emplace_back("S", textEq == npos ? std::string() : text.substr(textEq + 1));
  binding.insert(std::move(row));
  state.relations.push_back(std::move(binding));
}

void applyConditions(Table& joined, const std::vector<std::string>& conditions) {
  std::vector<Field> pattern;
  for (const Column& column : joined.getSchema()) {
    bool found = false;
    for (const std::string& condition : conditions) {
      std::size_t at = condition.find('=');
      if (at == npos) at = condition.find('<');
      if (at == npos) at = condition.find('>');
      std::string left = at == npos ? condition : condition.substr(0, at);
      if (left != column.first) continue;
      if (at == npos)
        pattern.emplace_back("N", std::string());
      else
        pattern.emplace_back(std::string(1, condition[at]), condition.substr(at + 1));
      found = true;
      break;
    }
    if (!found) pattern.emplace_back("N", std::string());
  }
  Table filtered = selectRows(joined, pattern);
  filtered.setName(joined.getName());
  joined = std::move(filtered);
}

void applyBindings(Table& joined, const std::vector<Binding>& bindings) {
  for (const Binding& b : bindings) {
    int i = columnIndex(joined.getSchema(), b.variable);
    int j = columnIndex(joined.getSchema(), b.column);
    if (i < 0 || j < 0) continue;
    joined.renameColumn(i, b.column);
    joined.renameColumn(j, b.variable);
  }
}

Table projectOnto(const Table& source, const Schema& schema) {
  Table result(source.getName());
  for (const Column& c : schema) result.addColumn(c.first, c.second);
  for (std::size_t r = 0; r < source.rowCount(); ++r) {
    Row stored = rowAt(source, r);
    Row out;
    for (const Column& c : schema) {
      int p = columnIndex(source.getSchema(), c.first);
      out.push_back(p < 0 ? emptyCell() : cellAt(stored, static_cast<std::size_t>(p)));
    }
    result.insert(std::move(out));
  }
  return result;
}

void evaluateRule(std::vector<Table>& catalogue, const std::string& rule, std::size_t line,
                  std::string& warnings) {
  // Head.
  std::size_t arrow = rule.find("<-");
  std::string head = arrow == npos ? rule : rule.substr(0, arrow);
  std::size_t open = head.find('(');
  std::string headName = open == npos ? head : head.substr(0, open);
  if (!isElement(catalogue, headName)) {
    Table created(headName);
    if (open != npos)
      for (const std::string& column : cut(listBehind(head, open))) created.addColumn(column, "S");
    catalogue.push_back(std::move(created));
  }

  RuleState state;
  state.headName = headName;
  state.snapshot = catalogue;

  // Body items.
  if (arrow != npos) {
    std::string rest = rule.substr(arrow + 2);
    while (!rest.empty()) {
      const std::size_t column = rule.size() - rest.size() + 1;
      std::size_t split = rest.find(',');
      std::string item = rest.substr(0, split);
      std::size_t p = item.find('(');
      if (p != npos) {
        split = rest.find(')', p + 1);
        item = split == npos ? std::string() : rest.substr(0, split + 1);
      }
      bool last = split == npos;
      if (!last) rest = rest.substr(split + 1);
      if (!item.empty() && isUpper(item[0]))
        addComparison(item, state);
      else if (item.find('(') != npos)
        addAtom(std::to_string(line) + ":" + std::to_string(column), item, state, warnings);
      if (last) break;
    }
  }

  // Join chain, conditions, bindings and projection.
  Table headRelation = getTable(catalogue, headName);
  Table derived(headName);
  if (!state.relations.empty()) {
    Table joined = state.relations[0];
    for (std::size_t i = 1; i < state.relations.size(); ++i)
      joined = join(joined, state.relations[i]);
    applyConditions(joined, state.conditions);
    applyBindings(joined, state.bindings);
    derived = projectOnto(joined, headRelation.getSchema());
  }

  // Merge: the head relation with the new rows goes to the end.
  headRelation.mergeTable(derived);
  catalogue.erase(catalogue.begin() + static_cast<std::ptrdiff_t>(indexOf(catalogue, headName)));
  catalogue.push_back(std::move(headRelation));
}

}  // namespace

std::int32_t numberOf(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                             text[i] == '\v' || text[i] == '\f' || text[i] == '\r'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Large enough to hold any 32-bit value of either sign before clamping.
  long long magnitude = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > 1LL << 32) magnitude = 1LL << 32;
  }
  long long value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

Program load(std::string_view input) {
  Program program;
  Lines lines(input);
  std::string line = lines.next();
  while (!lines.atEnd() && !line.empty()) {
    program.rules.push_back(line);
    line = lines.next();
  }
  while (!lines.atEnd()) {
    Table table("");
    bool headerRead = false;
    while (!line.empty()) {
      if (!headerRead)
        table = headerRelation(line);
      else
        table.insert(rowOf(line));
      line = lines.next();
      headerRead = true;
    }
    line = lines.next();
    if (headerRead) program.catalogue.push_back(table);
  }
  return program;
}

void evaluate(Program& program, std::string& warnings) {
  for (std::size_t i = 0; i < program.rules.size(); ++i)
    evaluateRule(program.catalogue, program.rules[i], i + 1, warnings);
}

std::string render(const Program& program) {
  std::string out;
  for (const std::string& rule : program.rules) out += rule + "\n";
  out += "\n";
  for (const Table& table : program.catalogue) {
    out += table.getName() + "(";
    const Schema& schema = table.getSchema();
    for (std::size_t k = 0; k < schema.size(); ++k) {
      if (k > 0) out += ",";
      out += schema[k].first;
    }
    out += ")\n";
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
      Row row = rowAt(table, r);
      for (std::size_t k = 0; k < row.size(); ++k) {
        if (k > 0) out += ",";
        std::string_view v = row[k].getValue();
        if (!v.empty() && isDigit(v[0]))
          out += v;
        else
          out.append("'").append(v).append("'");
      }
      out += "\n";
    }
    out += "\n";
  }
  return out;
}

RunOutput run(std::string_view input) {
  Program program = load(input);
  RunOutput output;
  evaluate(program, output.warnings);
  output.result = render(program);
  return output;
}

}  // namespace relrule::reference
