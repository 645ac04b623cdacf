#include "driver/loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/big_allocator.h"
#include "base/io_error.h"
#include "base/pages.h"
#include "base/tuning.h"
#include "driver/block_lines.h"
#include "driver/line_reader.h"

namespace relrule {

Table parseHeader(std::string_view line) {
  std::size_t open = line.find('(');
  Table table{std::string(line.substr(0, open))};
  // The list ends at the line's first ")", unless that one stands before the
  // list begins; then it runs to the end of the line.
  std::size_t begin = open == std::string_view::npos ? 0 : open + 1;
  std::size_t close = line.find(')');
  std::string_view columns =
      line.substr(begin, close == std::string_view::npos || close < begin ? std::string_view::npos
                                                                          : close - begin);
  cutAtCommas(columns, [&](std::string_view name) { table.addColumn(std::string(name), "S"); });
  return table;
}

namespace {

// The cell of one piece of a row line (see readRowPiece).
template <typename Cell>
void pieceCell(std::string_view piece, Cell cell) {
  const RowPiece read = readRowPiece(piece);
  cell(read.quoted ? kQuoted : kUnquoted, read.value);
}
template <typename Cell>
void rowCells(std::string_view line, Cell cell) {
  cutAtCommas(line, [&](std::string_view piece) { pieceCell(piece, cell); });
}

// How many cells a row line gives: one more than its commas, less one for a
// comma at its very end.
std::size_t cellCount(std::string_view line) {
  if (line.empty()) return 0;
  const auto commas = static_cast<std::size_t>(std::count(line.begin(), line.end(), ','));
  return commas + 1 - (line.back() == ',' ? 1 : 0);
}

// Room for the rows of a large relation, reserved from the bytes left in the
// file: a row for every eight bytes, a cell for every five, about what rows
// of a few short cells take (shorter ones, down to two bytes a row, grow the
// arrays as they come). Room that stays untouched costs no memory, and what the relation leaves
// unused is given back once it is complete. Only a relation that has shown itself large gets it:
// each reservation is a mapping of its own, and an input of many small relations would otherwise
// run out of mappings (the system allows some tens of thousands) and spend its time making them.
void reserveFor(Table& table, std::size_t bytesLeft) {
  if (!trickOn(Trick::kReserveAhead)) return;
  try {
    table.reserveRows(bytesLeft / 8, bytesLeft / 5);
  } catch (const std::bad_alloc&) {
    // Address space is limited here: grow as the rows come instead.
  }
}

// Makes room ahead of the rows of a relation read line by line. Once it
// holds reserve-from-cells cells it reserves its room (see reserveFor),
// until then its cells grow as any array does. The room is prefaulted (see
// Table::prefaultRoom) a quarter of the cells so far at a time, from 1,024
// to 65,536 cells (16 KiB to 1 MiB: room-step-least-cells and
// room-step-most-cells), so that a relation prefaults little that it leaves
// unused. Gives the cell count at which to call it again.
std::size_t makeRoomAhead(Table& table, std::size_t bytesLeft, bool& reserved) {
  if (!reserved && table.cellCount() >= sizeOf(Size::kReserveFromCells)) {
    reserveFor(table, bytesLeft);
    reserved = true;
  }
  const std::size_t step = std::clamp<std::size_t>(
      table.cellCount() / 4, sizeOf(Size::kRoomStepLeastCells), sizeOf(Size::kRoomStepMostCells));
  table.prefaultRoom(step);
  return table.cellCount() + step;
}

std::size_t regularFileSize(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
}

// Reads the relation section in blocks of whole lines and parses each block
// on the workers in two passes. The first pass cuts each chunk of the block
// into runs of non-empty lines and counts their cells; in chunk order, the
// runs then become relation blocks (a run after an empty line starts a
// relation, its first line the header) and each relation sets aside room for
// exactly the rows the block adds. The second pass builds every row's cells
// in that room. The relations come out as the line-by-line reading gives
// them, whatever the number of threads.
class BlockLoader {
 public:
  BlockLoader(int fd, Workers& workers, Catalogue& catalogue, std::size_t blockBytes,
              std::size_t fileSize, std::size_t offset)
      : fd_(fd),
        workers_(workers),
        catalogue_(catalogue),
        blockBytes_(blockBytes),
        fileSize_(fileSize),
        offset_(offset) {}

  // Loads every relation of the bytes from rest on, then of the descriptor
  // when more is true, and appends them to the catalogue in file order.
  void load(std::string rest, bool more);

 private:
  // A run of non-empty lines within one chunk.
  struct Run {
    bool emptyBefore = false;   // an empty line comes before it in its chunk
    bool unterminated = false;  // its first line ends the file without a line feed
    std::string_view first;     // the text of its first line, in the block
    std::size_t offset = 0;     // where its first line begins in the block
    std::size_t lines = 0, cells = 0, firstCells = 0;
    // The cells of each line after the first, while they are all alike.
    std::size_t restCells = Table::kMixedWidths;
    // Where its rows go, or no table when it makes none.
    Table* table = nullptr;
    std::size_t pending = 0;  // the index of its table's entry in the block's list
    bool header = false;      // its first line is the table's header line
    Table::RowSpace space{};
    std::size_t built = 0;  // cells built, should building fail
  };
  struct Chunk {
    std::size_t begin = 0, end = 0;  // in the block
    bool last = false;               // the file's last chunk
    bool nul = false;                // a NUL byte is among its bytes
    // A deque, as a block of many small relations has many runs, and a
    // vector's doubling would hold up to three times their room at once.
    std::deque<Run> runs;
    bool emptyAfter = false;  // an empty line comes after its last run
  };
  struct Pending {
    std::size_t rows = 0, cells = 0;
    // The cells of every row, while they are all alike; kNoRows before the
    // first row.
    static constexpr std::size_t kNoRows = Table::kMixedWidths - 1;
    std::size_t width = kNoRows;
    Table::RowSpace space{};  // the room not yet handed to the relation's runs
    void addRows(std::size_t lines, std::size_t cells) {
      if (lines != 0) width = width == kNoRows || width == cells ? cells : Table::kMixedWidths;
    }
  };

  // Each relation the block adds rows to, with how many, in file order.
  using PendingList = std::vector<std::pair<Table*, Pending>>;

  // Loads the whole lines of a block, or of a part of one; gives the number
  // of runs it held. At a block's end (blockEnd), a relation that goes on
  // into the next block may reserve room.
  std::size_t block(const char* data, std::size_t size, bool last, bool blockEnd);
  // Cuts [0, size) into chunks of about equal size, each ending at a line
  // feed; the last one ends the file when last is true.
  std::vector<Chunk> cutChunks(const char* data, std::size_t size, bool last) const;
  // Gives the scanned runs, in file order, to the relation blocks they
  // belong to: a run after an empty line (or with no relation open) starts a
  // relation, which goes to the catalogue at once. Gives each relation that
  // gains rows, with how many.
  PendingList assignRuns(std::vector<Chunk>& chunks);
  // Sets aside each relation's room and builds every run's rows in it on
  // the workers; on failure the relations keep only the rows they had.
  void buildRows(const char* data, std::vector<Chunk>& chunks, PendingList& pending);
  // Commits the built rows; relations that the block completed (carried:
  // the one an earlier block left open) give back the room they left unused.
  void completeRows(Table* carried, PendingList& pending);
  // Loads the block [0, size) of data in parts, each of about part_ bytes
  // and ending at a line feed, the last part ending the file when last is
  // true.
  void blockInParts(const char* data, std::size_t size, bool last);
  // Reads up to room bytes of the file from offset at on side by side (see
  // relrule::readSideBySide); gives the bytes read and moves at past them.
  std::size_t readSideBySide(char* to, std::size_t room, off_t& at);
  static void scan(const char* data, Chunk& chunk);
  static void build(const char* data, Chunk& chunk);

  int fd_;
  Workers& workers_;
  Catalogue& catalogue_;
  std::size_t blockBytes_, fileSize_, offset_;
  // The bytes handed to block() at once. Each run of a part and each
  // relation it adds rows to keep some bookkeeping until the part is built,
  // about a hundred bytes: a block of relations of a few lines each would
  // hold many times its own size in it. So the parts shrink to about
  // kLoadPartRuns runs per thread, as many as the part before held in its
  // bytes, though never below the bytes of the most chunks a part is cut
  // into (four per thread, see Workers::chunks), so that every thread still
  // gets its share.
  std::size_t part_ = blockBytes_;
  const std::size_t partRuns_ = sizeOf(Size::kLoadPartRuns);
  const std::size_t chunkBytes_ = sizeOf(Size::kLoadChunkBytes);
  Table* current_ = nullptr;  // the relation whose block the lines are in, if any
  Table* opened_ = nullptr;   // the last relation the block's parts start
  std::size_t openedAt_ = 0;  // where its rows begin in the file
};

void BlockLoader::scan(const char* data, Chunk& chunk) {
  bool emptyBefore = false, inRun = false;
  const auto onLine = [&](std::string_view text, std::size_t offset, bool unterminated,
                          std::size_t cells) {
    if (text.empty()) {
      emptyBefore = true;
      inRun = false;
      return true;
    }
    if (!inRun) {
      Run run;
      run.emptyBefore = emptyBefore;
      run.unterminated = unterminated;
      run.first = text;
      run.offset = offset;
      run.firstCells = cells;
      chunk.runs.push_back(run);
      emptyBefore = false;
      inRun = true;
    } else {
      Run& run = chunk.runs.back();
      if (run.lines == 1) {
        run.restCells = cells;
      } else if (cells != run.restCells) {
        run.restCells = Table::kMixedWidths;
      }
    }
    ++chunk.runs.back().lines;
    chunk.runs.back().cells += cells;
    return true;
  };
  chunk.nul = std::memchr(data + chunk.begin, '\0', chunk.end - chunk.begin) != nullptr;
  if (chunk.nul) {
    forEachLine(data, chunk.begin, chunk.end, chunk.last,
                [&](std::string_view text, std::size_t offset, bool unterminated) {
                  return onLine(text, offset, unterminated, cellCount(text));
                });
  } else {
    forEachLineWithCommas(
        data, chunk.begin, chunk.end, chunk.last,
        [&](std::string_view text, std::size_t offset, bool unterminated, std::size_t commas) {
          // As cellCount: one more cell than commas, less one for a comma at
          // the very end.
          const std::size_t cells = text.empty() ? 0 : commas + 1 - (text.back() == ',' ? 1 : 0);
          return onLine(text, offset, unterminated, cells);
        });
  }
  chunk.emptyAfter = emptyBefore;
}

void BlockLoader::build(const char* data, Chunk& chunk) {
  for (Run& run : chunk.runs) {
    if (run.table == nullptr) continue;
    std::size_t row = 0;
    std::size_t& built = run.built;
    prefault(run.space.cells, run.cells - (run.header ? run.firstCells : 0));
    const auto cell = [&](TypeCode type, std::string_view value) {
      ::new (static_cast<void*>(run.space.cells + built)) Field(type, value);
      ++built;
    };
    const auto rowEnd = [&] {
      if (run.space.rowEnds != nullptr) run.space.rowEnds[row] = run.space.firstCell + built;
      return ++row < run.lines - (run.header ? 1 : 0);
    };
    if (chunk.nul) {
      std::size_t line = 0;
      forEachLine(data, run.offset, chunk.end, chunk.last,
                  [&](std::string_view text, std::size_t, bool) {
                    if (line++ == 0 && run.header) return run.lines > 1;
                    rowCells(text, cell);
                    return rowEnd();
                  });
      continue;
    }
    std::size_t first = run.offset;
    if (run.header) {
      // The rows start after the header line, if a line feed ends it.
      const void* feed = std::memchr(data + first, '\n', chunk.end - first);
      if (feed == nullptr || run.lines == 1) continue;
      first = static_cast<std::size_t>(static_cast<const char*>(feed) - data) + 1;
    }
    forEachPiece(
        data, first, chunk.end, chunk.last, [&](std::string_view piece) { pieceCell(piece, cell); },
        rowEnd);
  }
}

std::vector<BlockLoader::Chunk> BlockLoader::cutChunks(const char* data, std::size_t size,
                                                       bool last) const {
  const std::size_t want = workers_.chunks(size, chunkBytes_);
  std::vector<Chunk> chunks;
  std::size_t begin = 0;
  for (std::size_t i = 1; i <= want && begin < size; ++i) {
    std::size_t end = size;
    if (i < want) {
      std::size_t target = std::max(begin, chunkBegin(size, want, i));
      const void* feed = std::memchr(data + target, '\n', size - target);
      end = feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - data) + 1
                            : size;
    }
    Chunk chunk;
    chunk.begin = begin;
    chunk.end = end;
    chunks.push_back(std::move(chunk));
    begin = end;
  }
  if (!chunks.empty()) chunks.back().last = last;
  return chunks;
}

BlockLoader::PendingList BlockLoader::assignRuns(std::vector<Chunk>& chunks) {
  // A relation's runs follow one another, so its entry is the last one while
  // they last.
  PendingList pending;
  for (Chunk& chunk : chunks) {
    for (Run& run : chunk.runs) {
      if (run.emptyBefore || current_ == nullptr) {
        current_ = nullptr;
        // A header line that ends the file without a line feed is dropped.
        if (run.unterminated) continue;
        // A relation goes to the catalogue as soon as its header is read;
        // the catalogue keeps it in place while its rows are built.
        current_ = &catalogue_.append(parseHeader(run.first));
        current_->lockTable();
        opened_ = current_;
        openedAt_ = offset_ + run.offset + run.first.size();
        run.header = true;
      }
      run.table = current_;
      if (pending.empty() || pending.back().first != current_)
        pending.emplace_back(current_, Pending{});
      run.pending = pending.size() - 1;
      Pending& p = pending.back().second;
      p.rows += run.lines - (run.header ? 1 : 0);
      p.cells += run.cells - (run.header ? run.firstCells : 0);
      p.addRows(run.header ? 0 : 1, run.firstCells);
      p.addRows(run.lines - 1, run.restCells);
    }
    if (chunk.emptyAfter) current_ = nullptr;
  }
  return pending;
}

void BlockLoader::buildRows(const char* data, std::vector<Chunk>& chunks, PendingList& pending) {
  // Room for each relation's new rows, handed out to its runs in order;
  // should anything fail, the relations lose the rows they were given room
  // for and keep the ones they had.
  std::size_t prepared = 0;
  try {
    for (auto& [table, p] : pending) {
      p.space = table->prepareRows(p.rows, p.cells, p.width);
      ++prepared;
    }
    for (Chunk& chunk : chunks)
      for (Run& run : chunk.runs) {
        if (run.table == nullptr) continue;
        Table::RowSpace& space = pending[run.pending].second.space;
        run.space = space;
        const std::size_t cells = run.cells - (run.header ? run.firstCells : 0);
        space.cells += cells;
        if (space.rowEnds != nullptr) space.rowEnds += run.lines - (run.header ? 1 : 0);
        space.firstCell += cells;
      }
    workers_.forEach(chunks.size(), [&](std::size_t i) {
      build(data, chunks[spreadChunk(i, chunks.size(), workers_.threads())]);
    });
  } catch (...) {
    for (Chunk& chunk : chunks)
      for (Run& run : chunk.runs) std::destroy_n(run.space.cells, run.built);
    for (std::size_t k = 0; k < prepared; ++k)
      pending[k].first->abandonRows(pending[k].second.rows);
    throw;
  }
}

void BlockLoader::completeRows(Table* carried, PendingList& pending) {
  for (auto& [table, p] : pending) table->commitRows(p.cells);
  // Relations that the block completed give back the room they did not use.
  if (carried != nullptr && carried != current_) carried->releaseUnusedRoom();
  for (auto& [table, p] : pending)
    if (table != carried && table != current_) table->releaseUnusedRoom();
}

std::size_t BlockLoader::block(const char* data, std::size_t size, bool last, bool blockEnd) {
  std::vector<Chunk> chunks = cutChunks(data, size, last);
  workers_.forEach(chunks.size(), [&](std::size_t i) { scan(data, chunks[i]); });
  Table* const carried = current_;  // the relation an earlier block left open
  PendingList pending = assignRuns(chunks);
  // A relation that the block starts, in any of its parts, and the next
  // block goes on with may be large; those that end in the block get
  // exactly the room they need. Only the block's end counts: many parts end
  // within a small relation, and each reservation is a mapping.
  if (blockEnd && !last && current_ != nullptr && current_ == opened_)
    reserveFor(*current_, fileSize_ > openedAt_ ? fileSize_ - openedAt_ : 0);
  buildRows(data, chunks, pending);
  completeRows(carried, pending);
  std::size_t runs = 0;
  for (const Chunk& chunk : chunks) runs += chunk.runs.size();
  return runs;
}

void BlockLoader::blockInParts(const char* data, std::size_t size, bool last) {
  opened_ = nullptr;
  for (std::size_t from = 0; from < size;) {
    std::size_t to = size;
    if (size - from > part_) {
      // The part ends after its last line feed, or after the line that
      // outgrows it.
      to = from + part_;
      while (to > from && data[to - 1] != '\n') --to;
      if (to == from) {
        const void* feed = std::memchr(data + from + part_, '\n', size - from - part_);
        to = feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - data) + 1
                             : size;
      }
    }
    const std::size_t runs = block(data + from, to - from, last && to == size, to == size);
    offset_ += to - from;
    const std::size_t perThread = 4 * chunkBytes_;
    part_ = std::min(std::max((to - from) / std::max<std::size_t>(runs, 1) * partRuns_, perThread) *
                         workers_.threads(),
                     blockBytes_);
    from = to;
  }
}

// Reads up to room bytes of a regular file from offset at on, in pieces of
// at least 1 MiB that the workers read side by side, so that copying them
// in (and the first touch of the buffer's pages) is not left to one thread
// while the others wait. Stops at the first piece the file did not fill,
// should it have shrunk; gives the bytes read, moves at and the
// descriptor's offset past them. Reads nothing when the bytes are too few
// to share.
std::size_t BlockLoader::readSideBySide(char* to, std::size_t room, off_t& at) {
  const std::size_t pos = static_cast<std::size_t>(at);
  const std::size_t want = std::min(room, fileSize_ > pos ? fileSize_ - pos : 0);
  const std::size_t total = relrule::readSideBySide(fd_, to, want, at, workers_);
  at += static_cast<off_t>(total);
  return total;
}

void BlockLoader::load(std::string rest, bool more) {
  std::size_t capacity = std::max(blockBytes_, rest.size() + 1);
  // Mapped directly, so that its pages go back at once when the relations
  // are read rather than staying with the heap through the rule phase.
  std::vector<char, BigAllocator<char>> buffer(capacity);
  prefault(buffer.data(), std::min(capacity, fileSize_ > offset_ ? fileSize_ - offset_ : 0));
  std::size_t used = rest.size();
  if (used != 0) std::memcpy(buffer.data(), rest.data(), used);
  rest = std::string();
  // Where the next byte read lies in a regular file, which the workers then
  // read side by side; -1 for a pipe.
  off_t at = fileSize_ != 0 ? ::lseek(fd_, 0, SEEK_CUR) : -1;
  for (;;) {
    if (more && at >= 0) used += readSideBySide(buffer.data() + used, capacity - used, at);
    // What is left: the end of the file, what a growing file gained since,
    // or all of a pipe.
    while (more && used < capacity) {
      const ssize_t n = ::read(fd_, buffer.data() + used, capacity - used);
      if (n > 0) {
        used += static_cast<std::size_t>(n);
        if (at >= 0) at += n;
      } else if (n == 0) {
        more = false;
      } else if (errno != EINTR) {
        throw std::system_error(errno, std::generic_category());
      }
    }
    std::size_t cut = used;
    if (more) {
      // The block ends after its last line feed; the rest goes to the next.
      const char* data = buffer.data();
      std::size_t i = used;
      while (i > 0 && data[i - 1] != '\n') --i;
      if (i == 0) {
        // A line longer than the buffer: make room for more of it.
        capacity *= 2;
        buffer.resize(capacity);
        continue;
      }
      cut = i;
    }
    blockInParts(buffer.data(), cut, !more);
    std::memmove(buffer.data(), buffer.data() + cut, used - cut);
    used -= cut;
    if (!more) break;
  }
  if (current_ != nullptr) current_->releaseUnusedRoom();
}

}  // namespace

std::size_t readSideBySide(int fd, char* to, std::size_t want, off_t at, Workers& workers) {
  const std::size_t pieces = workers.chunks(want, sizeOf(Size::kReadPieceBytes));
  if (pieces < 2 || !trickOn(Trick::kParallelRead)) return 0;
  std::vector<std::size_t> got(pieces);
  std::vector<int> failed(pieces);
  workers.forEach(pieces, [&](std::size_t i) {
    const std::size_t first = want * i / pieces, last = want * (i + 1) / pieces;
    std::size_t done = first;
    while (done < last) {
      const ssize_t n = ::pread(fd, to + done, last - done, at + static_cast<off_t>(done));
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        failed[i] = errno;
        break;
      }
    }
    got[i] = done - first;
  });
  std::size_t total = 0;
  for (std::size_t i = 0; i < pieces; ++i) {
    if (failed[i] != 0) throw std::system_error(failed[i], std::generic_category());
    total += got[i];
    if (got[i] != want * (i + 1) / pieces - want * i / pieces) break;
  }
  if (::lseek(fd, at + static_cast<off_t>(total), SEEK_SET) < 0)
    throw std::system_error(errno, std::generic_category());
  return total;
}

void appendRow(Table& table, std::string_view line) {
  rowCells(line, [&](TypeCode type, std::string_view value) { table.appendCell(type, value); });
  table.endRow();
}

void loadFrom(int fd, Catalogue& catalogue, RuleList& rules, Workers& workers,
              std::size_t blockBytes, LoadOrigins* origins, std::string_view originName,
              const DataLineHook& onDataLine) {
  if (blockBytes == 0) blockBytes = sizeOf(Size::kLoadBlockBytes);
  // A relation's rows are stored in arrays that would otherwise double again
  // and again while a large block is read; the bytes left in the file bound
  // what a block can hold.
  const std::size_t fileSize = regularFileSize(fd);
  LineReader in(fd);
  // The 1-based number of the line read last; every read takes one line.
  std::size_t lineNumber = 1;
  std::string_view line = in.next();
  const auto nextLine = [&] {
    ++lineNumber;
    return in.next();
  };
  while (!in.atEnd() && !line.empty()) {
    rules.emplace_back(line);
    line = nextLine();
  }
  if (workers.threads() > 1 && !in.atEnd() && origins == nullptr && !onDataLine) {
    // The rules ended at an empty line: the relations follow it.
    const std::size_t offset = in.consumed();
    std::string rest;
    const bool more = in.handOver(rest);
    BlockLoader(fd, workers, catalogue, blockBytes, fileSize, offset).load(std::move(rest), more);
    return;
  }
  // A block runs from its header line to the next empty line. A pass that
  // starts on an empty line reads no header and makes no relation, so runs
  // of empty lines are skipped.
  while (!in.atEnd()) {
    std::optional<Table> table;
    RowOrigins origin;
    std::size_t roomTo = 0;
    bool reserved = false;
    while (!line.empty()) {
      if (table) {
        if (table->cellCount() >= roomTo)
          roomTo = makeRoomAhead(*table, fileSize > in.consumed() ? fileSize - in.consumed() : 0,
                                 reserved);
        if (onDataLine)
          onDataLine(DataLine{DataLine::Kind::kRow, lineNumber, line, catalogue.size(),
                              table->rowCount()});
        appendRow(*table, line);
        if (origins != nullptr) origin.rowLines.push_back(lineNumber);
      } else {
        table = parseHeader(line);
        table->lockTable();
        origin.headerLine = lineNumber;
        if (onDataLine)
          onDataLine(DataLine{DataLine::Kind::kHeader, lineNumber, line, catalogue.size(), 0});
      }
      line = nextLine();
    }
    line = nextLine();
    if (table) {
      table->releaseUnusedRoom();
      catalogue.append(std::move(*table));
      if (origins != nullptr) {
        origin.file = std::string(originName);
        origins->push_back(std::move(origin));
      }
    }
  }
}

void feltoltes(Catalogue& catalogue, RuleList& rules, const char* path, Workers& workers,
               LoadOrigins* origins, const DataLineHook& onDataLine) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ioError("cannot open input file", path, errno);
  try {
    loadFrom(fd, catalogue, rules, workers, 0, origins, path, onDataLine);
  } catch (const std::system_error& e) {
    ::close(fd);
    throw ioError("cannot read input file", path, e.code().value());
  }
  ::close(fd);
}

}  // namespace relrule
