// Test helpers for input files: write a text to a fresh temporary file, load
// it the way the program does, and describe loaded relations as plain values
// that compare and print well in test failures.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "driver/loader.h"
#include "store/catalogue.h"
#include "store/table.h"

namespace relrule::testfiles {

// A fresh file in the test's temporary directory holding exactly the given
// bytes (NUL bytes included); removed again when the object goes away.
class TempFile {
 public:
  explicit TempFile(std::string_view bytes) : path_(::testing::TempDir() + "relrule-XXXXXX") {
    int fd = ::mkstemp(path_.data());
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "mkstemp");
    while (!bytes.empty()) {
      ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        ::close(fd);
        throw std::system_error(err, std::generic_category(), "write");
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  ~TempFile() { ::unlink(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Loaded {
  RuleList rules;
  Catalogue catalogue;
};

// Loads the bytes as an input file through feltoltes, appending to the
// catalogue and the rule list.
inline void loadText(std::string_view bytes, Catalogue& catalogue, RuleList& rules) {
  TempFile file(bytes);
  feltoltes(catalogue, rules, file.path().c_str());
}

inline Loaded loadText(std::string_view bytes) {
  Loaded loaded;
  loadText(bytes, loaded.catalogue, loaded.rules);
  return loaded;
}

// A relation as plain values: its name, its column names and its rows, each
// cell written as type code, ":" and value ("S:Smith", "I:42").
struct RelationText {
  std::string name;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;

  friend bool operator==(const RelationText&, const RelationText&) = default;
  friend std::ostream& operator<<(std::ostream& os, const RelationText& r) {
    os << r.name << "(";
    for (std::size_t k = 0; k < r.columns.size(); ++k) os << (k ? "," : "") << r.columns[k];
    os << ")";
    for (const auto& row : r.rows) {
      os << " [";
      for (std::size_t k = 0; k < row.size(); ++k) os << (k ? " " : "") << row[k];
      os << "]";
    }
    return os;
  }
};

inline RelationText describe(const Table& table) {
  RelationText r{table.getName(), {}, {}};
  for (const Column& c : table.getSchema()) r.columns.push_back(c.first);
  for (std::size_t i = 0; i < table.rowCount(); ++i) {
    std::vector<std::string>& cells = r.rows.emplace_back();
    for (const Field& f : table.row(i))
      cells.push_back(f.getType() + ":" + std::string(f.getValue()));
  }
  return r;
}

inline std::vector<RelationText> describe(const Catalogue& catalogue) {
  std::vector<RelationText> all;
  for (const Table& t : catalogue) all.push_back(describe(t));
  return all;
}

}  // namespace relrule::testfiles
