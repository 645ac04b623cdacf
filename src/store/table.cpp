/*
 * Keeps a relation's rows as one run of cells, with plain selection, projection and join on top.
 * Appending a row puts its cells in first and then registers it through addRows, which decides
 * whether the common width still locates every row or row ends must be recorded. With prepareRows
 * the order is reversed: the rows are counted before their cells exist, so the caller must commit
 * or abandon them before the relation is read. The operators read rows as views and insert into a
 * fresh relation.
 */
#include "store/table.h"

#include <algorithm>
#include <cstdio>

#include "base/output_buffer.h"
#include "store/schema.h"
#include "store/selection.h"

namespace relrule {

int Table::addColumn(std::string name, std::string type) {
  if (locked_) return 0;
  schema_.emplace_back(std::move(name), std::move(type));
  return 1;
}

void Table::setColumnType(int index, std::string type) {
  std::printf("%zu\n", schema_.size());
  std::fflush(stdout);
  schema_[index].second = std::move(type);
}

const std::string& Table::getColumnType(std::string_view name) const {
  for (const Column& c : schema_)
    if (c.first == name) return c.second;
  // Static, because the caller gets a reference that must outlive this call.
  static const std::string kNone;
  return kNone;
}

int columnIndex(const Schema& schema, std::string_view name) {
  for (std::size_t i = 0; i < schema.size(); ++i)
    if (schema[i].first == name) return static_cast<int>(i);
  return static_cast<int>(schema.size()) - 1;
}

void Table::insert(RowView row) {
  const Field* own = cells_.data();
  if (!row.empty() && row.data() >= own && row.data() < own + cells_.size()) {
    // One of this relation's own rows: growing the cells would move it away.
    insert(Row(row.begin(), row.end()));
    return;
  }
  cells_.append(row.data(), row.data() + row.size());
  addRowEnd(cells_.size());
}

void Table::insert(Row&& row) {
  cells_.appendMoved(row.data(), row.data() + row.size());
  addRowEnd(cells_.size());
}

// Counts the new rows and gives the slots for their ends, or null when the width alone locates
// them. After two rows of 3 cells, a row of 2 first records the ends 3 and 6, then gives the slot
// that addRowEnd fills with 8. The pointer holds only until rowEnds_ grows again.
std::size_t* Table::addRows(std::size_t rows, std::size_t width) {
  if (rows == 0) return nullptr;
  // While uniform without rows, the relation takes on whatever width comes, even if it had another
  // before.
  if (uniform_ && width != kMixedWidths && (rows_ == 0 || width == width_)) {
    width_ = width;
    rows_ += rows;
    return nullptr;
  }
  if (uniform_) {
    // From here on each row's end is recorded, those of the rows so far too.
    reserveRowEnds(rows_ + rows);
    for (std::size_t r = 1; r <= rows_; ++r) rowEnds_.push_back(r * width_);
    uniform_ = false;
  } else {
    reserveRowEnds(rows);
  }
  rowEnds_.resize(rowEnds_.size() + rows);
  rows_ += rows;
  return rowEnds_.data() + (rows_ - rows);
}

void Table::addRowEnd(std::size_t end) {
  // The row's width is what was appended since the last row's end, which must be read before
  // addRows counts the new row.
  if (std::size_t* at = addRows(1, end - cellBegin(rows_))) *at = end;
}

// Takes back only the count and the ends. A relation that began recording row ends for these rows
// goes on recording them.
void Table::abandonRows(std::size_t rows) {
  rows_ -= rows;
  if (!uniform_) rowEnds_.resize(rows_);
}

// Expects the cells to be appended already, with base the cell count before that. If this relation
// records ends, uniform rows of 3 cells at base 10 end at 13, 16 and so on.
void Table::appendRowsOf(const Table& other, std::size_t base) {
  const std::size_t rows = other.rows_;
  if (other.uniform_) {
    if (std::size_t* at = addRows(rows, other.width_))
      for (std::size_t r = 0; r < rows; ++r) at[r] = base + (r + 1) * other.width_;
  } else if (std::size_t* at = addRows(rows, kMixedWidths)) {
    for (std::size_t r = 0; r < rows; ++r) at[r] = base + other.rowEnds_[r];
  }
}

void Table::mergeTable(const Table& other) {
  // Appending from its own cells would read from storage that grows meanwhile, so a copy is merged
  // instead.
  if (&other == this) {
    Table copy = other;
    mergeTable(std::move(copy));
    return;
  }
  std::size_t base = cells_.size();
  cells_.append(other.cells_.begin(), other.cells_.end());
  appendRowsOf(other, base);
}

void Table::mergeTable(Table&& other) {
  if (&other == this) {
    mergeTable(static_cast<const Table&>(other));
    return;
  }
  // Both are checked because appendCell may have left cells of a row not yet ended; taking over
  // other's storage would lose them.
  if (rows_ == 0 && cells_.empty()) {
    cells_ = std::move(other.cells_);
    rowEnds_ = std::move(other.rowEnds_);
    rows_ = other.rows_;
    uniform_ = other.uniform_;
    width_ = other.width_;
  } else {
    std::size_t base = cells_.size();
    cells_.appendTaken(other.cells_);
    appendRowsOf(other, base);
  }
  // A moved-from container need not be empty, so other is reset by hand to a uniform relation
  // without rows. Its name and schema stay.
  other.cells_.clear();
  other.rowEnds_.clear();
  other.rows_ = 0;
  other.uniform_ = true;
  other.width_ = 0;
}

void Table::reserveRowEnds(std::size_t more) {
  // Room grows at least twofold: a head that many rules append to in turn
  // must not be copied whole on every append.
  const std::size_t wanted = rowEnds_.size() + more;
  if (wanted > rowEnds_.capacity()) rowEnds_.reserve(std::max(wanted, 2 * rowEnds_.capacity()));
}

Table::RowSpace Table::prepareRows(std::size_t rows, std::size_t cells, std::size_t width) {
  const std::size_t firstCell = cells_.size();
  // Room for the cells comes first: should that throw, no rows have been counted.
  Field* at = cells_.prepare(cells);
  return RowSpace{at, addRows(rows, width), firstCell};
}

void Table::reserveRows(std::size_t rows, std::size_t cells) {
  if (!uniform_) rowEnds_.reserve(rows);
  cells_.reserve(cells);
}

void Table::releaseUnusedRoom() {
  // The constant spares small relations a reallocation: 1000 cells shrink only from a capacity
  // above 5024.
  if (cells_.capacity() > 4 * cells_.size() + 1024) cells_.shrink_to_fit();
  if (rowEnds_.capacity() > 4 * rowEnds_.size() + 1024) rowEnds_.shrink_to_fit();
  // What is left past the last cell may have been prefaulted ahead of rows
  // that never came.
  cells_.discardUnused();
}

Table Table::select(const SelectionPattern& pattern) const {
  CompiledPattern compiled(pattern);
  Table result("tmp");
  result.setSchema(schema_);
  for (std::size_t r = 0; r < rowCount(); ++r) {
    RowView cells = row(r);
    if (compiled.rowPasses(cells)) result.insert(cells);
  }
  return result;
}

namespace {

// Cell k of a row, or the empty unquoted value where the row has none.
const Field& cellOrEmpty(RowView row, int k) {
  // k is -1 when a projection reads from a schema without columns.
  static const Field kEmpty("I", "");
  return k >= 0 && static_cast<std::size_t>(k) < row.size() ? row[static_cast<std::size_t>(k)]
                                                            : kEmpty;
}

}  // namespace

Table Table::project(const Schema& schema) const {
  const std::vector<int> from = projectionColumns(schema_, schema);
  Table result(name_);
  result.setSchema(schema);
  for (std::size_t r = 0; r < rowCount(); ++r) {
    const RowView cells = row(r);
    Row projected;
    projected.reserve(from.size());
    for (int k : from) projected.push_back(cellOrEmpty(cells, k));
    result.insert(std::move(projected));
  }
  return result;
}

// For each left row, a pattern over the right columns is built and each right row is tested
// against it, so the work grows with the product of the row counts. Joining (x, y) with (y, z),
// the left row (1, 2) makes the entry for y demand "2", and z is carried into the result.
Table operator+(const Table& left, const Table& right) {
  const JoinColumns columns = pairColumns(left.getSchema(), right.getSchema());
  const auto leftWidth = static_cast<std::size_t>(left.getColumnCount());
  const auto rightWidth = static_cast<std::size_t>(right.getColumnCount());
  Table result("tmp");
  result.setSchema(columns.schema);
  // The right columns that no left column matched enter the result; with no
  // match at all that is every right column, and the join is the product.
  SelectionPattern pattern;
  for (const Column& c : right.getSchema()) pattern.emplace_back(c.second, c.first);
  for (std::size_t l = 0; l < left.rowCount(); ++l) {
    const RowView leftRow = left.row(l);
    for (std::size_t k = 0; k < columns.rightKeys.size(); ++k) {
      const int from = static_cast<int>(columns.leftKeys[k]);
      // Each key entry is overwritten for every left row, so nothing of the previous row remains.
      // The pattern is compiled after this, since the compiled form refers to these values.
      pattern[columns.rightKeys[k]] = Field("V", cellOrEmpty(leftRow, from).getValue());
    }
    const CompiledPattern compiled(pattern);
    for (std::size_t r = 0; r < right.rowCount(); ++r) {
      const RowView rightRow = right.row(r);
      // A cell the right row lacks is matched as the empty value. The
      // product makes no selection, and so no test.
      const bool agrees =
          columns.crossProduct() || compiled.rowPasses(rightWidth, [&](std::size_t k) {
            return cellOrEmpty(rightRow, static_cast<int>(k)).getValue();
          });
      if (!agrees) continue;
      Row joined;
      joined.reserve(columns.schema.size());
      // Padding or cutting the left row to the schema's width keeps the carried cells under their
      // own columns.
      for (std::size_t i = 0; i < leftWidth; ++i)
        joined.push_back(cellOrEmpty(leftRow, static_cast<int>(i)));
      for (std::size_t j : columns.carried)
        joined.push_back(cellOrEmpty(rightRow, static_cast<int>(j)));
      result.insert(std::move(joined));
    }
  }
  return result;
}

void Table::print(OutputBuffer& out) const {
  printRows(0, rowCount(), out);
}

char* Table::renderRows(std::size_t first, std::size_t last, char* out) const {
  for (std::size_t r = first; r < last; ++r) {
    RowView cells = row(r);
    // Such a row has no trailing comma to turn into a line end; out[-1] would hit the text before
    // it.
    if (cells.empty()) {
      *out++ = '\n';
      continue;
    }
    for (const Field& cell : cells) {
      // A short value's first byte is there to read even when it is empty.
      const char lead = *cell.valueStart();
      // Both quotes are always stored, but out steps past them only when quoted is true; otherwise
      // the next write covers them. So 7 becomes 7 and ab becomes 'ab', each followed by a comma.
      const bool quoted = cell.valueSize() == 0 || lead < '0' || lead > '9';
      *out = '\'';
      out += quoted;
      out = cell.writeValue(out);
      *out = '\'';
      out += quoted;
      *out++ = ',';
    }
    out[-1] = '\n';
  }
  return out;
}

std::size_t Table::printedBound(std::size_t first, std::size_t last) const {
  if (first >= last) return 0;
  const std::size_t begin = cellBegin(first), end = cellBegin(last);
  // The line end replaces the last comma, so the extra byte per row matters only for rows without
  // cells. The row 7, ab is bounded by 1 + 6 + 3 = 10 bytes and takes 7.
  std::size_t bytes = (last - first) + 3 * (end - begin);
  for (std::size_t c = begin; c < end; ++c) bytes += cells_[c].valueSize();
  return bytes;
}

}  // namespace relrule
