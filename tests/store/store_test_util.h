// Small builders and printers shared by the relation store tests.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <ostream>
#include <string_view>
#include <vector>

#include "store/field.h"
#include "store/table.h"

namespace relrule {

// Shows a cell in assertion messages as its type code and its quoted value.
inline void PrintTo(const Field& f, std::ostream* os) {
  *os << f.getType() << '\'' << f.getValue() << '\'';
}

namespace testutil {

inline Row cells(std::initializer_list<std::string_view> values, std::string_view type = "I") {
  Row row;
  for (std::string_view v : values) row.emplace_back(type, v);
  return row;
}

inline std::vector<Row> rowsOf(const Table& t) {
  std::vector<Row> rows;
  for (std::size_t r = 0; r < t.rowCount(); ++r)
    rows.emplace_back(t.row(r).begin(), t.row(r).end());
  return rows;
}

// Columns of type "S".
inline Schema columns(std::initializer_list<std::string_view> names) {
  Schema s;
  for (std::string_view n : names) s.emplace_back(std::string(n), "S");
  return s;
}

// A relation with columns of type "S" and cells of type "I".
inline Table relation(const char* name, std::initializer_list<std::string_view> names,
                      std::initializer_list<std::initializer_list<std::string_view>> rows) {
  Table t(name);
  t.setSchema(columns(names));
  for (const auto& r : rows) t.insert(cells(r));
  return t;
}

}  // namespace testutil
}  // namespace relrule
