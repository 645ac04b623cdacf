// Table: one named relation with its columns (the schema), its rows and a
// locked flag, plus the relational operators over it. Rows are stored in one
// flat cell array so that a relation of millions of rows costs no allocation
// per row; a row may hold more or fewer cells than the relation has columns.
// While every row holds the same number of cells (the usual case) the rows
// need no boundaries of their own; the first row of another length makes the
// relation record where each row ends.
//
// Table's operators (select, project, operator+) are the relation store's
// reference interface: each makes a whole new relation by plain loops over
// rows, as the definitions of selection, projection and natural join read.
// The rule phase does not call them; it selects, joins and filters views
// that point into the stored cells (exec/view.h, exec/join.h) and copies
// cells only when it projects the derived rows. The tests check those views
// against these operators, and the property test ties the rule phase to a
// reference evaluator written plainly from the definitions, on one thread
// and on several, demanding the same result bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/big_allocator.h"
#include "base/pages.h"
#include "base/workers.h"
#include "store/cell_array.h"
#include "store/field.h"

namespace relrule {

class OutputBuffer;

// A column: its name, then its type.
using Column = std::pair<std::string, std::string>;
using Schema = std::vector<Column>;

// A selection pattern: entry k tests cell k of a row. The entry's type is the
// condition code ("V" and "=" exact text equality, "<" and ">" numeric
// comparison); any other code tests nothing.
using SelectionPattern = std::vector<Field>;

using RowView = std::span<const Field>;

// Position of the first column of that name in schema; a name no column bears
// gives the last column's position (-1 for an empty schema).
int columnIndex(const Schema& schema, std::string_view name);

class Table {
 public:
  explicit Table(std::string name) : name_(std::move(name)) {}
  Table(const Table&) = default;
  Table& operator=(const Table&) = default;
  // A relation moved from is left without rows.
  Table(Table&& other) noexcept
      : cells_(std::move(other.cells_)),
        rows_(std::exchange(other.rows_, 0)),
        uniform_(std::exchange(other.uniform_, true)),
        width_(std::exchange(other.width_, 0)),
        rowEnds_(std::move(other.rowEnds_)),
        locked_(other.locked_),
        schema_(std::move(other.schema_)),
        name_(std::move(other.name_)) {
    other.rowEnds_.clear();
  }
  Table& operator=(Table&& other) noexcept {
    if (this != &other) {
      cells_ = std::move(other.cells_);
      rows_ = std::exchange(other.rows_, 0);
      uniform_ = std::exchange(other.uniform_, true);
      width_ = std::exchange(other.width_, 0);
      rowEnds_ = std::move(other.rowEnds_);
      other.rowEnds_.clear();
      locked_ = other.locked_;
      schema_ = std::move(other.schema_);
      name_ = std::move(other.name_);
    }
    return *this;
  }
  ~Table() = default;

  // --- name and locked flag ------------------------------------------------
  const std::string& getName() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  // Once locked, addColumn refuses; nothing else is affected. Copies and
  // assignment carry the flag.
  void lockTable() { locked_ = true; }
  bool isLocked() const { return locked_; }

  // --- schema ----------------------------------------------------------------
  // Appends a column (duplicates allowed) and gives 1; gives 0 and changes
  // nothing when the relation is locked.
  int addColumn(std::string name, std::string type);
  void renameColumn(int index, std::string name) { schema_[index].first = std::move(name); }
  // Writes the column count and a line end to stdout, then sets the type.
  void setColumnType(int index, std::string type);
  const std::string& getColumnType(int index) const { return schema_[index].second; }
  // The type of the first column of that name; the empty text if none has it.
  const std::string& getColumnType(std::string_view name) const;
  // Position of the first column of that name. A name no column bears gives
  // the last column's position (-1 only for a relation without columns).
  int getColumnIndex(std::string_view name) const { return columnIndex(schema_, name); }
  const std::string& getColumnName(int index) const { return schema_[index].first; }
  int getColumnCount() const { return static_cast<int>(schema_.size()); }
  const Schema& getSchema() const { return schema_; }
  Schema& getSchema() { return schema_; }
  void setSchema(Schema schema) { schema_ = std::move(schema); }

  // --- rows --------------------------------------------------------------------
  std::size_t rowCount() const { return rows_; }
  std::size_t cellCount() const { return cells_.size(); }
  // The cells of every row when all rows hold the same number (0 for a
  // relation without rows), else kMixedWidths.
  std::size_t uniformWidth() const { return uniform_ ? width_ : kMixedWidths; }
  RowView row(std::size_t r) const {
    if (uniform_) return RowView(cells_.data() + r * width_, width_);
    std::size_t begin = r == 0 ? 0 : rowEnds_[r - 1];
    return RowView(cells_.data() + begin, rowEnds_[r] - begin);
  }
  // Appends a copy of the row, whatever its length.
  void insert(RowView row);
  void insert(Row&& row);
  // Appends copies of all rows of other, in order. Merging a relation into
  // itself appends one copy of its rows.
  void mergeTable(const Table& other);
  void mergeTable(Table&& other);
  // Building a row cell by cell without a temporary Row (used by the loader).
  void appendCell(Field cell) { cells_.push_back(std::move(cell)); }
  void appendCell(TypeCode type, std::string_view value) { cells_.emplace_back(type, value); }
  void endRow() { addRowEnd(cells_.size()); }
  // Appends rows rows of width cells each, cell k of row r a copy of
  // cellOf(r, k). A large append is built in ordered chunks on the workers.
  // cellOf must not give this relation's own cells, which may move as it
  // grows (insert and mergeTable take care of that case).
  template <typename CellOf>
  void appendRows(std::size_t rows, std::size_t width, CellOf cellOf, Workers& workers) {
    appendRowParts(
        std::vector<std::size_t>{rows}, width,
        [&](std::size_t, std::size_t r, std::size_t k) -> decltype(auto) { return cellOf(r, k); },
        workers);
  }
  // The same for rows given in parts, appended one part after another: part
  // p holds partRows[p] rows, and cell k of its row r is a copy of
  // cellOf(p, r, k). The chunks of all parts are built side by side.
  template <typename CellOf>
  void appendRowParts(const std::vector<std::size_t>& partRows, std::size_t width, CellOf cellOf,
                      Workers& workers);
  // Room past the last row for rows more rows of cells cells in all, for
  // callers that build the cells in place (placement new, from any thread,
  // each prefaulting the part it fills, see prefault):
  // where the cells go, where the row ends go (each one past its row's last
  // cell, counted from firstCell's numbering) and the number of the first
  // new cell. width is the cells of every new row, when they all hold the
  // same number; rowEnds is null when the rows need no ends written.
  // commitRows(cells) then takes them in; abandonRows(rows) gives the room
  // back instead, after the caller destroyed what it built.
  static constexpr std::size_t kMixedWidths = static_cast<std::size_t>(-1);
  struct RowSpace {
    Field* cells;
    std::size_t* rowEnds;
    std::size_t firstCell;
  };
  RowSpace prepareRows(std::size_t rows, std::size_t cells, std::size_t width);
  void commitRows(std::size_t cells) { cells_.commit(cells); }
  void abandonRows(std::size_t rows);
  void reserveRows(std::size_t rows, std::size_t cells);
  // Prefaults the room set aside for up to cells more cells, so that appending
  // them cell by cell does not fault its pages in one at a time.
  void prefaultRoom(std::size_t cells) noexcept { cells_.prefaultRoom(cells); }
  // Gives back room that reserveRows set aside and the rows did not use: the
  // cells' block shrinks where that is most of it, and the pages past the
  // last cell go back to the system.
  void releaseUnusedRoom();

  // --- relational operators ---------------------------------------------------------
  // A relation named "tmp" with this schema and the rows that pass the
  // pattern, whole and in order. A row is walked until the pattern or the row
  // ends, whichever comes first; the first failing test rejects it.
  Table select(const SelectionPattern& pattern) const;
  // A relation with this name and the given schema; each cell is taken from
  // the column of the same name (the last column when none bears it). A cell
  // a row lacks reads as an empty unquoted value.
  Table project(const Schema& schema) const;
  // Writes every row as one line: values starting with a digit bare, all
  // others between single quotes, separated by ",".
  void print(OutputBuffer& out) const;
  // The same for rows [first, last), into any sink with put(char) and
  // append(string_view).
  template <typename Sink>
  void printRows(std::size_t first, std::size_t last, Sink& out) const;
  // At most the bytes printRows writes for rows [first, last): each value
  // with two quotes and a separator, whether quoted or not, so that only the
  // lengths are read.
  std::size_t printedBound(std::size_t first, std::size_t last) const;
  // The same text as printRows, written at out, which must have room for
  // printedBound(first, last) bytes and kRenderSlack more; gives the end of
  // the text. Each cell is written without a branch on its length or on
  // whether it is quoted.
  static constexpr std::size_t kRenderSlack = Field::kInline;
  char* renderRows(std::size_t first, std::size_t last, char* out) const;

 private:
  // Whether rows more rows of width cells each keep the relation uniform;
  // when not, the relation records its row ends from here on. Gives where
  // the new rows' ends go (rows_ already counts them), or null.
  std::size_t* addRows(std::size_t rows, std::size_t width);
  void addRowEnd(std::size_t end);
  // Records the rows of other, whose cells now start at cell base here.
  void appendRowsOf(const Table& other, std::size_t base);
  // The first cell of row r (r may be rowCount()).
  std::size_t cellBegin(std::size_t r) const {
    return uniform_ ? r * width_ : r == 0 ? 0 : rowEnds_[r - 1];
  }
  void reserveRowEnds(std::size_t more);

  CellArray cells_;
  std::size_t rows_ = 0;
  // While uniform_, every row has width_ cells and rowEnds_ stays empty;
  // otherwise rowEnds_ holds one past each row's last cell.
  bool uniform_ = true;
  std::size_t width_ = 0;
  std::vector<std::size_t, BigAllocator<std::size_t>> rowEnds_;
  bool locked_ = false;
  Schema schema_;
  std::string name_;
};

template <typename CellOf>
void Table::appendRowParts(const std::vector<std::size_t>& partRows, std::size_t width,
                           CellOf cellOf, Workers& workers) {
  // Each part in chunks of its own, numbered from its first row on.
  struct Chunk {
    std::size_t part, first, last;
    std::size_t base;  // the rows of the parts before it
  };
  std::vector<Chunk> chunks;
  std::size_t rows = 0;
  for (std::size_t p = 0; p < partRows.size(); ++p) {
    const std::size_t n = workers.chunks(partRows[p], Workers::rowGrain());
    for (std::size_t i = 0; i < n && partRows[p] != 0; ++i) {
      const auto [first, last] = chunkRange(partRows[p], n, i);
      chunks.push_back(Chunk{p, first, last, rows});
    }
    rows += partRows[p];
  }
  std::size_t total = 0;
  if (rows == 0 || __builtin_mul_overflow(rows, width, &total)) {
    if (rows != 0) throw std::bad_alloc();
    return;
  }
  const std::size_t baseCell = cells_.size();
  Field* out = cells_.prepare(total);
  std::size_t* ends = addRows(rows, width);
  std::vector<std::size_t> built(chunks.size(), 0);  // cells each chunk built, should one fail
  try {
    workers.forEach(chunks.size(), [&](std::size_t i) {
      const Chunk& chunk = chunks[i];
      Field* at = out + (chunk.base + chunk.first) * width;
      prefault(at, (chunk.last - chunk.first) * width);
      std::size_t done = 0;
      try {
        for (std::size_t r = chunk.first; r < chunk.last; ++r) {
          for (std::size_t k = 0; k < width; ++k, ++done)
            ::new (static_cast<void*>(at + done)) Field(cellOf(chunk.part, r, k));
          if (ends != nullptr) ends[chunk.base + r] = baseCell + (chunk.base + r + 1) * width;
        }
      } catch (...) {
        built[i] = done;
        throw;
      }
      built[i] = done;
    });
  } catch (...) {
    for (std::size_t i = 0; i < chunks.size(); ++i)
      std::destroy_n(out + (chunks[i].base + chunks[i].first) * width, built[i]);
    abandonRows(rows);
    throw;
  }
  cells_.commit(total);
}

template <typename Sink>
void Table::printRows(std::size_t first, std::size_t last, Sink& out) const {
  for (std::size_t r = first; r < last; ++r) {
    RowView cells = row(r);
    for (std::size_t k = 0; k < cells.size(); ++k) {
      if (k != 0) out.put(',');
      std::string_view v = cells[k].getValue();
      if (!v.empty() && v[0] >= '0' && v[0] <= '9') {
        out.append(v);
      } else {
        out.put('\'');
        out.append(v);
        out.put('\'');
      }
    }
    out.put('\n');
  }
}

// Natural join on equally named columns, or the cross product when no name
// is shared. Rows come left-major, right rows in their order, duplicates kept.
// The result, named "tmp", has the left columns followed by the right columns
// that matched none. Cells a row lacks read as empty unquoted values.
Table operator+(const Table& left, const Table& right);

}  // namespace relrule
