#include "reference/generator.h"

#include <algorithm>

namespace relrule::reference {

std::string Generator::header(const std::string& name, int columns) {
  std::string list;
  for (int c = 0; c < columns; ++c) {
    if (c > 0) list += ",";
    list += pick(columnNames_);
  }
  int form = below(100);
  if (form < 70) return name + "(" + list + ")";
  if (form < 75) return name + "(" + list + ",)";
  if (form < 80) return name + "(" + list;
  if (form < 84) return name + "(" + list + ")zz";
  if (form < 88) return name + ")x(" + list + ")";
  if (form < 91) return name + "(," + list + ")";
  if (form < 94) return name + "( " + list + ")";
  if (form < 97) return name + ")" + list;
  return name;
}

std::string Generator::anyBytes() {
  // Now and then a whole UTF-8 character, else bytes drawn evenly.
  static const std::vector<std::string> characters = {"\xe2\x82\xac", "\xd0\x9f", "\xe6\x97\xa5",
                                                      "\xc3\xa9", "\xf0\x9f\x98\x80"};
  std::string bytes;
  const int length = 1 + below(4);
  for (int k = 0; k < length; ++k) {
    if (chance(20)) {
      bytes += pick(characters);
      continue;
    }
    const int b = 1 + below(254);  // 0x01-0xFE, then the line feed made 0xFF
    bytes += static_cast<char>(b == '\n' ? 0xFF : b);
  }
  return bytes;
}

namespace {

std::string quoted(const std::string& text) {
  std::string q;
  q.reserve(text.size() + 2);
  q += '\'';
  q += text;
  q += '\'';
  return q;
}

}  // namespace

std::string Generator::value() {
  if (options_.everyByte && chance(30)) return chance(50) ? quoted(anyBytes()) : anyBytes();
  return chance(40) ? pick(quoted_) : pick(unquoted_);
}

std::string Generator::comparison() {
  if (options_.everyByte && chance(20))
    return pick(std::vector<std::string>{"X=", "Y='", "W<", "N>"}) + anyBytes() +
           (chance(50) ? "'" : "");
  return pick(comparisons_);
}

std::string Generator::rowLine(int columns) {
  int arity = columns + pick(std::vector<int>{-2, -1, 0, 0, 0, 0, 1, 2});
  if (arity < 1) arity = 1;
  std::string line;
  for (int k = 0; k < arity; ++k) {
    if (k > 0) line += ",";
    line += value();
  }
  if (chance(5)) line += ",";
  // A line of nothing would end the block; "" alone is written as one empty value.
  if (line.empty()) line = "''";
  return line;
}

std::string Generator::head() {
  std::string name;
  if (!known_.empty() && chance(45))
    name = pick(known_);
  else
    name = pick(newNames_);
  std::string list;
  int columns = below(4);
  for (int c = 0; c < columns; ++c) {
    if (c > 0) list += ",";
    list += pick(variables_);
  }
  int form = below(100);
  if (form < 75) return name + "(" + list + ")";
  if (form < 80) return name + "(" + list + ",)";
  if (form < 84) return name + "(" + list;
  if (form < 88) return name + "()";
  if (form < 92) return name;
  if (form < 96) return name + "(" + list + ",,W)";
  return name + "(" + list + ") ";
}

std::string Generator::atom(int& product) {
  std::string name;
  int r = below(100);
  if (r < 75 && !known_.empty())
    name = pick(known_);
  else if (r < 92)
    name = pick(unknownNames_);
  else
    name = "Parent";
  // Keep the joins small: an atom that could widen the product too far
  // becomes a comparison instead. An uppercase name makes a comparison item,
  // which adds no relation; an unknown one adds a relation without rows.
  if (name != "Parent") {
    // A relation without rows so far still counts as one row: a product of
    // zero would let every later atom of the body through unchecked.
    const int bound = std::max(1, rows_.count(name) ? rows_[name] : 0);
    if (product * bound > 64) return comparison();
    product *= bound;
    bodyAtoms_.push_back(name);
  }

  std::string args;
  int count = below(5);
  for (int k = 0; k < count; ++k) {
    if (k > 0) args += ",";
    if (options_.everyByte && chance(10))
      args += quoted(anyBytes());
    else
      args += chance(70) ? pick(variables_) : pick(constants_);
  }
  if (chance(5)) args += ",";
  int form = below(100);
  if (form < 94) return name + "(" + args + ")";
  return name + "(" + args;  // never closed: drops the rest of the body
}

std::string Generator::rule() {
  std::string line = head();
  int arrow = below(100);
  if (arrow < 5) return line;  // no body at all
  line += arrow < 9 ? "<- " : "<-";

  int product = 1;
  bodyAtoms_.clear();
  int items = 1 + below(5);
  std::vector<std::string> body;
  for (int i = 0; i < items; ++i) {
    int kind = below(100);
    if (kind < 55)
      body.push_back(atom(product));
    else if (kind < 90)
      body.push_back(comparison());
    else
      body.push_back(pick(std::vector<std::string>{"foo", "", " ", "'", "x)"}));
  }
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (i > 0) line += separator();
    line += body[i];
  }
  if (chance(4)) line += ",";

  // The head may receive every row the body can form.
  std::string arrowFree = line.substr(0, line.find("<-"));
  std::string headName = arrowFree.substr(0, arrowFree.find('('));
  rows_[headName] += product;
  if (std::find(known_.begin(), known_.end(), headName) == known_.end()) known_.push_back(headName);
  return line;
}

std::string Generator::file() {
  struct Block {
    std::string name;
    std::vector<std::string> lines;
  };
  std::vector<Block> blocks(static_cast<std::size_t>(1 + below(4)));
  for (Block& b : blocks) {
    b.name = pick(relationNames_);
    int columns = below(5);
    b.lines.push_back(header(b.name, columns));
    int rows = below(5);
    for (int r = 0; r < rows; ++r) {
      if (r > 0 && chance(25))
        b.lines.push_back(b.lines.back());  // a duplicate row
      else
        b.lines.push_back(rowLine(columns));
    }
  }

  // How the blocks are separated decides which relation rows end up in.
  std::vector<bool> joinedToPrevious(blocks.size(), false);
  for (std::size_t i = 1; i < blocks.size(); ++i) joinedToPrevious[i] = chance(5);
  std::string owner;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (!joinedToPrevious[i]) owner = blocks[i].name;
    int lines = static_cast<int>(blocks[i].lines.size());
    rows_[owner] += joinedToPrevious[i] ? lines : lines - 1;
    // A header without "(" is named by the whole line: track that name too.
    std::string header = blocks[i].lines[0];
    std::string headerName = header.substr(0, header.find('('));
    if (!joinedToPrevious[i] && headerName != owner) rows_[headerName] += lines - 1;
    if (std::find(known_.begin(), known_.end(), owner) == known_.end()) known_.push_back(owner);
  }

  // A stray byte can merge two blocks (a lone carriage return in the empty
  // line between them) or split one; then any relation may hold every row.
  const bool strayNul = chance(3), strayCr = chance(3);
  if (strayNul || strayCr) {
    int all = 6;  // a rule line cut short to nothing turns the rules into a block
    for (const Block& b : blocks) all += static_cast<int>(b.lines.size());
    for (auto& [name, bound] : rows_) bound = all;
  }

  std::vector<std::string> lines;
  if (chance(5)) lines.push_back("");  // no rules at all
  // Now and then a body written before runs again under a new head that
  // nothing reads, right away or after other rules changed what it reads:
  // joins that read a relation several times on the same columns, as
  // programs of many rules do, while it grows in between.
  struct Written {
    std::string body;  // the line from the head's arguments on
    std::vector<std::string> atoms;
  };
  std::vector<Written> written;
  int copies = 0;
  int rules = 1 + below(5);
  for (int i = 0; i < rules; ++i) {
    lines.push_back(rule());
    const std::string& line = lines.back();
    const std::size_t arrow = line.find("<-");
    if (arrow != std::string::npos)
      written.push_back(Written{line.substr(std::min(line.find('('), arrow)), bodyAtoms_});
    for (int c = 0; c < 3 && !written.empty() && chance(30); ++c) {
      const Written& w = written[static_cast<std::size_t>(below(static_cast<int>(written.size())))];
      int product = 1;
      for (const std::string& name : w.atoms) product *= std::max(1, rows_[name]);
      if (product <= 64) lines.push_back("kept" + std::to_string(++copies) + w.body);
    }
  }
  if (!chance(3)) lines.push_back("");
  if (chance(10)) lines.push_back("");
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0 && !joinedToPrevious[i]) {
      lines.push_back("");
      if (chance(10)) lines.push_back("");
    }
    for (const std::string& l : blocks[i].lines) lines.push_back(l);
  }
  if (chance(60)) lines.push_back("");

  // Rare stray bytes: a NUL that ends a line's text, a lone carriage return.
  if (strayNul) {
    std::string& l = lines[static_cast<std::size_t>(below(static_cast<int>(lines.size())))];
    l.insert(static_cast<std::size_t>(below(static_cast<int>(l.size()) + 1)), 1, '\0');
  }
  if (strayCr) {
    std::string& l = lines[static_cast<std::size_t>(below(static_cast<int>(lines.size())))];
    l.insert(static_cast<std::size_t>(below(static_cast<int>(l.size()) + 1)), 1, '\r');
  }

  bool crlf = chance(20);
  bool mixed = chance(5);
  std::string text;
  for (const std::string& l : lines) {
    text += l;
    text += (crlf || (mixed && chance(50))) ? "\r\n" : "\n";
  }
  if (chance(15)) {
    // No line feed after the last line.
    text.pop_back();
    if (!text.empty() && text.back() == '\r' && chance(50)) text.pop_back();
  }
  return text;
}

}  // namespace relrule::reference
