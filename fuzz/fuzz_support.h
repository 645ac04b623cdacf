// Helpers shared by the fuzz targets: loading bytes through the real loader
// (from an in-memory file descriptor), a plain snapshot of what was loaded,
// and a small independent model of the input format to check the loader
// against.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "driver/loader.h"
#include "store/catalogue.h"
#include "store/table.h"

namespace fuzzsupport {

// Stops the run with a message; libFuzzer saves the input as a crash.
[[noreturn]] inline void fail(const char* what, const std::string& detail = std::string()) {
  std::fprintf(stderr, "\n*** fuzz check failed: %s\n%s\n", what, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

// Runs the library loader on bytes held in a memory-backed file, in blocks
// of blockBytes (0: the tuning table's size).
inline void loadBytes(std::string_view bytes, relrule::Catalogue& catalogue,
                      relrule::RuleList& rules,
                      relrule::Workers& workers = relrule::Workers::serial(),
                      std::size_t blockBytes = 0) {
  static int fd = -1;
  if (fd < 0) {
    fd = ::memfd_create("relrule-fuzz-input", MFD_CLOEXEC);
    if (fd < 0) fail("memfd_create");
  }
  if (::ftruncate(fd, 0) != 0) fail("ftruncate");
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n <= 0) fail("pwrite");
    done += static_cast<std::size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) fail("lseek");
  relrule::loadFrom(fd, catalogue, rules, workers, blockBytes);
}

struct Cell {
  std::string type;
  std::string value;
  bool operator==(const Cell&) const = default;
};

struct Relation {
  std::string name;
  std::vector<std::string> columns;
  std::vector<std::string> columnTypes;
  std::vector<std::vector<Cell>> rows;
  bool locked = false;
  bool operator==(const Relation&) const = default;
};

struct Loaded {
  std::vector<std::string> rules;
  std::vector<Relation> relations;
  bool operator==(const Loaded&) const = default;
};

inline Relation snapshot(const relrule::Table& table) {
  Relation r;
  r.name = table.getName();
  for (const relrule::Column& c : table.getSchema()) {
    r.columns.push_back(c.first);
    r.columnTypes.push_back(c.second);
  }
  for (std::size_t i = 0; i < table.rowCount(); ++i) {
    std::vector<Cell> row;
    for (const relrule::Field& f : table.row(i))
      row.push_back(Cell{std::string(f.getType()), std::string(f.getValue())});
    r.rows.push_back(std::move(row));
  }
  r.locked = table.isLocked();
  return r;
}

inline Loaded snapshot(const relrule::Catalogue& catalogue, const relrule::RuleList& rules) {
  Loaded l;
  l.rules = rules;
  for (const relrule::Table& t : catalogue) l.relations.push_back(snapshot(t));
  return l;
}

// Escapes control bytes so that a report shows every byte.
inline std::string show(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

inline std::string show(const Loaded& l) {
  std::string out;
  for (const std::string& r : l.rules) out += "rule [" + show(r) + "]\n";
  for (const Relation& rel : l.relations) {
    out += "relation [" + show(rel.name) + "]" + (rel.locked ? " locked" : "") + " columns";
    for (std::size_t k = 0; k < rel.columns.size(); ++k)
      out += " [" + show(rel.columns[k]) + ":" + show(rel.columnTypes[k]) + "]";
    out += "\n";
    for (const auto& row : rel.rows) {
      out += "  row";
      for (const Cell& c : row) {
        out += ' ';
        out += show(c.type);
        out += '[';
        out += show(c.value);
        out += ']';
      }
      out += "\n";
    }
  }
  return out;
}

// --- an independent model of the input format -------------------------------

// The reads of a file: the text up to each line feed (a carriage return right
// before the feed and everything from a NUL on dropped), and whether that read
// met the end of the file: a last line without a feed, or nothing left.
class ModelReader {
 public:
  explicit ModelReader(std::string_view bytes) : rest_(bytes) {}

  std::string next() {
    if (atEnd_) return std::string();
    std::size_t feed = rest_.find('\n');
    std::string line;
    if (feed == std::string_view::npos) {
      line = std::string(rest_);
      rest_ = std::string_view();
      atEnd_ = true;
    } else {
      line = std::string(rest_.substr(0, feed));
      rest_.remove_prefix(feed + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    std::size_t nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
    return line;
  }
  bool atEnd() const { return atEnd_; }

 private:
  std::string_view rest_;
  bool atEnd_ = false;
};

inline std::vector<std::string> modelCut(std::string_view text) {
  std::vector<std::string> pieces;
  std::string_view rest = text;
  bool more = true;
  while (!rest.empty() && more) {
    std::size_t comma = rest.find(',');
    pieces.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) {
      more = false;
    } else {
      rest = rest.substr(comma + 1);
    }
  }
  return pieces;
}

inline Relation modelHeader(const std::string& line) {
  Relation r;
  std::size_t open = line.find('(');
  r.name = open == std::string::npos ? line : line.substr(0, open);
  std::size_t begin = open == std::string::npos ? 0 : open + 1;
  // The list ends at the line's first ")" only when that lies at or behind
  // its beginning; otherwise it runs to the end of the line.
  std::size_t close = line.find(')');
  std::string list = close == std::string::npos || close < begin
                         ? line.substr(begin)
                         : line.substr(begin, close - begin);
  for (std::string& c : modelCut(list)) {
    r.columns.push_back(c);
    r.columnTypes.push_back("S");
  }
  return r;
}

inline std::vector<Cell> modelRow(const std::string& line) {
  std::vector<Cell> row;
  for (std::string& piece : modelCut(line)) {
    if (!piece.empty() && piece[0] == '\'') {
      row.push_back(
          Cell{"S", piece.size() >= 2 ? piece.substr(1, piece.size() - 2) : std::string()});
    } else {
      row.push_back(Cell{"I", piece});
    }
  }
  return row;
}

// What the loader should give for these bytes.
inline Loaded modelLoad(std::string_view bytes) {
  Loaded l;
  ModelReader in(bytes);
  std::string line = in.next();
  while (!in.atEnd() && !line.empty()) {
    l.rules.push_back(line);
    line = in.next();
  }
  while (!in.atEnd()) {
    bool haveHeader = false;
    Relation r;
    while (!line.empty()) {
      if (!haveHeader) {
        r = modelHeader(line);
        haveHeader = true;
        r.locked = true;
      } else {
        r.rows.push_back(modelRow(line));
      }
      line = in.next();
    }
    line = in.next();
    if (haveHeader) l.relations.push_back(std::move(r));
  }
  return l;
}

}  // namespace fuzzsupport
