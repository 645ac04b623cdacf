#include "driver/data_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/big_allocator.h"
#include "base/io_error.h"
#include "base/pages.h"
#include "base/tuning.h"
#include "driver/block_lines.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace relrule {
namespace {

// The first position from pos on that holds sep or a line feed, or size.
// Fields are short, so sixteen bytes are compared at once and the first
// match taken.
inline std::size_t nextStop(const char* d, std::size_t pos, std::size_t size, char sep) {
#if defined(__SSE2__)
  const __m128i seps = _mm_set1_epi8(sep), feeds = _mm_set1_epi8('\n');
  for (; pos + 16 <= size; pos += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + pos));
    const int m =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, seps), _mm_cmpeq_epi8(v, feeds)));
    if (m != 0) return pos + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(m)));
  }
#endif
  while (pos < size && d[pos] != sep && d[pos] != '\n') ++pos;
  return pos;
}

// The line feeds, separators and double quotes among the 64 bytes from at,
// none from end on, one bit per byte.
struct ByteMasks {
  std::uint64_t feeds = 0, seps = 0, quotes = 0;
};
inline ByteMasks masksAt(const char* d, std::size_t at, std::size_t end, char sep) {
  char tail[64];
  const char* p = d + at;
  if (end - at < 64) {
    std::memset(tail, 0, sizeof tail);  // zero bytes are none of the three
    std::memcpy(tail, p, end - at);
    p = tail;
  }
  ByteMasks m;
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n'), seps = _mm_set1_epi8(sep), quote = _mm_set1_epi8('"');
  for (std::size_t i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const auto bits = [&](__m128i c) {
      return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, c)))}
             << (16 * i);
    };
    m.feeds |= bits(feed);
    m.seps |= bits(seps);
    m.quotes |= bits(quote);
  }
#else
  for (std::size_t i = 0; i < 64; ++i) {
    m.feeds |= std::uint64_t{p[i] == '\n'} << i;
    m.seps |= std::uint64_t{p[i] == sep} << i;
    m.quotes |= std::uint64_t{p[i] == '"'} << i;
  }
#endif
  return m;
}

// Bit i of the result: the parity of the bits 0 to i of x. Over the quotes
// of 64 bytes, it marks the bytes within quoted fields.
inline std::uint64_t prefixParity(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

enum class Fault { kNone, kUnclosed, kAfterQuote };

// Where a parse of records stopped.
struct Parsed {
  // The first record start at or after the parse's stop, the start of the
  // record that the block's end cut off, or the block's end.
  std::size_t end = 0;
  bool cut = false;  // stopped at a record the block's end cuts off
  Fault fault = Fault::kNone;
  std::size_t faultAt = 0;  // the opening quote, or the byte after a closing one
};

// The rules of one format.
struct Syntax {
  char sep;
  bool quoting;  // CSV: a field that starts with '"' is quoted
};

// Parses the records that start in [pos, stopAt) of the block [0, size):
// field(begin, end, quoted) for each field (a quoted one without its quotes,
// doubled quotes still doubled), then record(start) for each record, which
// gives false to stop after it. An empty line is no record. When the block
// is not the file's last, a record that runs into its end is left for the
// next block (cut). From a position that is not a record start the parse
// reads nonsense, which the caller then throws away.
template <typename OnField, typename OnRecord>
Parsed parseRecords(const char* d, std::size_t pos, std::size_t stopAt, std::size_t size, bool last,
                    Syntax syntax, OnField field, OnRecord record) {
  Parsed out;
  const auto cutAt = [&](std::size_t start) {
    out.end = start;
    out.cut = true;
    return out;
  };
  while (pos < size && pos < stopAt) {
    const std::size_t start = pos;
    if (d[pos] == '\n') {
      ++pos;
      continue;
    }
    if (d[pos] == '\r') {
      if (pos + 1 == size && !last) return cutAt(start);
      if (pos + 1 < size && d[pos + 1] == '\n') {
        pos += 2;
        continue;
      }
    }
    for (;;) {  // at the start of a field
      if (syntax.quoting && pos < size && d[pos] == '"') {
        std::size_t q = pos + 1;
        for (;;) {
          const void* quote = q < size ? std::memchr(d + q, '"', size - q) : nullptr;
          if (quote == nullptr) {
            if (!last) return cutAt(start);
            out.fault = Fault::kUnclosed;
            out.faultAt = pos;
            out.end = start;
            return out;
          }
          q = static_cast<std::size_t>(static_cast<const char*>(quote) - d);
          if (q + 1 == size && !last) return cutAt(start);
          if (q + 1 < size && d[q + 1] == '"') {
            q += 2;
            continue;
          }
          break;
        }
        field(pos + 1, q, true);
        pos = q + 1;
        if (pos == size) {
          if (!last) return cutAt(start);
          break;
        }
        const char c = d[pos];
        if (c == syntax.sep) {
          ++pos;
          continue;
        }
        if (c == '\n') {
          ++pos;
          break;
        }
        if (c == '\r') {
          if (pos + 1 == size && !last) return cutAt(start);
          if (pos + 1 < size && d[pos + 1] == '\n') {
            pos += 2;
            break;
          }
        }
        out.fault = Fault::kAfterQuote;
        out.faultAt = pos;
        out.end = start;
        return out;
      }
      const std::size_t stop = nextStop(d, pos, size, syntax.sep);
      if (stop == size) {
        if (!last) return cutAt(start);
        // The file's last record, without a line end: a carriage return at
        // its end stays a byte of the value.
        field(pos, size, false);
        pos = size;
        break;
      }
      if (d[stop] == syntax.sep) {
        field(pos, stop, false);
        pos = stop + 1;
        continue;
      }
      const std::size_t end = stop > pos && d[stop - 1] == '\r' ? stop - 1 : stop;
      field(pos, end, false);
      pos = stop + 1;
      break;
    }
    if (!record(start)) {
      out.end = pos;
      return out;
    }
  }
  out.end = pos;
  return out;
}

// The value of a field: a quoted CSV field loses its doubled quotes, a TSV
// field its escapes; anything else is the bytes themselves, in place.
std::string_view fieldValue(const char* d, std::size_t begin, std::size_t end, bool quoted,
                            DataFormat format, std::string& scratch) {
  std::string_view raw(d + begin, end - begin);
  if (raw.size() < 2) return raw;  // too short for a doubled quote or an escape
  if (format == DataFormat::kCsv) {
    if (!quoted || raw.find('"') == std::string_view::npos) return raw;
    scratch.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      scratch.push_back(raw[i]);
      if (raw[i] == '"') ++i;  // the second quote of a pair
    }
    return scratch;
  }
  if (raw.find('\\') == std::string_view::npos) return raw;
  scratch.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\\' && i + 1 < raw.size()) {
      const char e = raw[i + 1];
      const char decoded = e == 't'    ? '\t'
                           : e == 'n'  ? '\n'
                           : e == 'r'  ? '\r'
                           : e == '\\' ? '\\'
                                       : 0;
      if (decoded != 0) {
        c = decoded;
        ++i;
      }
    }
    scratch.push_back(c);
  }
  return scratch;
}

std::size_t countFeeds(const char* d, std::size_t begin, std::size_t end) {
  return static_cast<std::size_t>(std::count(d + begin, d + end, '\n'));
}

// Reads one data file in blocks. Each block is cut into chunks that the
// workers parse side by side. A chunk's records are those that start in its
// bytes; where the first of them starts is known only once the chunk before
// is parsed (a quoted field may hold line ends), so each chunk first guesses
// that a record starts after its first line feed and is parsed from there.
// In chunk order, a guess that the chunk before confirms stands; one it does
// not (the line feed was inside quotes) is parsed again from the right
// place. The rows are then built in the room of the counted cells, again on
// the workers, in file order.
class DataLoader {
 public:
  DataLoader(int fd, const DataSource& source, Workers& workers, std::size_t blockBytes,
             LoadOrigins* origins, const DataRecordHook& onRecord, std::size_t relation)
      : fd_(fd),
        source_(source),
        workers_(onRecord ? Workers::serial() : workers),
        syntax_{source.format == DataFormat::kCsv ? ',' : '\t', source.format == DataFormat::kCsv},
        capacity_(std::max<std::size_t>(blockBytes, 16)),
        origins_(origins),
        table_(source.name),
        onRecord_(onRecord),
        relation_(relation),
        plainScan_(!onRecord && trickOn(Trick::kDataPlainScan)) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
      fileSize_ = static_cast<std::size_t>(st.st_size);
  }

  Table load();

 private:
  struct Chunk {
    std::size_t guess = 0, stopAt = 0;  // parsed from guess, records starting before stopAt
    std::size_t start = 0;              // the confirmed start
    Parsed parsed;
    std::size_t records = 0, cells = 0;
    std::size_t width = kNoRows;  // cells of every record while all are alike
    bool plain = false;           // no double quote among the bytes it covers
    bool escapes = true;          // a field may hold a doubled quote or a backslash escape
    std::size_t feeds = 0;        // line feeds from start to parsed.end
    // Built in the second pass.
    Table::RowSpace space{};
    std::size_t built = 0, row = 0;
    std::size_t lineAt = 0;          // where the last record built starts
    std::vector<std::size_t> lines;  // each record's line, counted from start
  };
  static constexpr std::size_t kNoRows = Table::kMixedWidths - 1;

  void fill();
  // Reads as much of a regular file as the buffer holds side by side (see
  // relrule::readSideBySide).
  void readSideBySide();
  // Reads the header record at the buffer's start; gives where the rows
  // begin.
  std::size_t header();
  // Loads the rows of the records from pos on; gives where the records left
  // for the next block begin.
  std::size_t block(std::size_t pos);
  void scan(Chunk& chunk, std::size_t from) const;
  // The scan of a chunk with no double quote among the bytes it reads (any
  // TSV chunk): records are the lines that are not empty, fields cut at
  // every separator, found 64 bytes at a time. Gives false at the first
  // quote, for the scan that parses field by field.
  bool scanPlain(Chunk& chunk, std::size_t from) const;
  void build(Chunk& chunk);
  void buildPlain(Chunk& chunk);
  // A field's cell and a record's end, in the chunk's room.
  void addCell(Chunk& chunk, std::size_t begin, std::size_t end, bool quoted,
               std::string& scratch) const;
  void endRecord(Chunk& chunk, std::size_t start) const;
  [[noreturn]] void fail(std::size_t offset, std::string_view what) const;
  // For onRecord_: notes the field of bytes [begin, end) (quoted: without
  // its quotes), and hands the record on once its fields are noted.
  void noteField(std::size_t begin, std::size_t end, bool quoted);
  void handRecord(DataLine::Kind kind);
  [[noreturn]] void fault(const Parsed& parsed) const;

  int fd_;
  const DataSource& source_;
  Workers& workers_;
  Syntax syntax_;
  std::size_t capacity_;
  LoadOrigins* origins_;
  Table table_;
  RowOrigins origin_;
  std::vector<char, BigAllocator<char>> buffer_;
  std::size_t used_ = 0;
  std::size_t fileSize_ = 0;  // of a regular file, else 0
  const DataRecordHook& onRecord_;
  std::size_t relation_;  // the relation's index in the catalogue
  // The fields of the record being parsed, and where the walk over the
  // buffer that gives their lines stands: only with onRecord_.
  std::vector<DataField> fields_;
  std::size_t walkAt_ = 0, walkLine_ = 1, walkLineStart_ = 0;
  const bool plainScan_;
  bool more_ = true;             // the descriptor has more to give
  std::size_t offset_ = 0;       // the file offset of buffer_[0]
  std::size_t feedsBefore_ = 0;  // line feeds before buffer_[0]
  std::size_t blockFeeds_ = 0;   // line feeds among the records the last block loaded
};

void DataLoader::fill() {
  if (buffer_.size() < capacity_) buffer_.resize(capacity_);
  if (more_ && fileSize_ != 0) readSideBySide();
  while (more_ && used_ < buffer_.size()) {
    const ssize_t n = ::read(fd_, buffer_.data() + used_, buffer_.size() - used_);
    if (n > 0) {
      used_ += static_cast<std::size_t>(n);
    } else if (n == 0) {
      more_ = false;
    } else if (errno != EINTR) {
      throw ioError("cannot read data file", source_.path, errno);
    }
  }
}

void DataLoader::readSideBySide() {
  const std::size_t at = offset_ + used_;
  const std::size_t want = std::min(buffer_.size() - used_, fileSize_ > at ? fileSize_ - at : 0);
  try {
    used_ += relrule::readSideBySide(fd_, buffer_.data() + used_, want, static_cast<off_t>(at),
                                     workers_);
  } catch (const std::system_error& e) {
    throw ioError("cannot read data file", source_.path, e.code().value());
  }
}

void DataLoader::fail(std::size_t offset, std::string_view what) const {
  const char* d = buffer_.data();
  const std::size_t line = feedsBefore_ + countFeeds(d, 0, offset) + 1;
  std::size_t lineStart = offset;
  while (lineStart > 0 && d[lineStart - 1] != '\n') --lineStart;
  const std::size_t column = offset - lineStart + 1;
  throw DataError(source_.path + ":" + std::to_string(line) + ":" + std::to_string(column) +
                  ": error: " + std::string(what));
}

void DataLoader::noteField(std::size_t begin, std::size_t end, bool quoted) {
  const char* d = buffer_.data();
  const std::size_t at = quoted ? begin - 1 : begin;
  for (std::size_t p = walkAt_; p < at; ++p)
    if (d[p] == '\n') {
      ++walkLine_;
      walkLineStart_ = p + 1;
    }
  walkAt_ = at;
  const void* feed = std::memchr(d + walkLineStart_, '\n', used_ - walkLineStart_);
  std::size_t lineEnd =
      feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - d) : used_;
  if (lineEnd > walkLineStart_ && d[lineEnd - 1] == '\r') --lineEnd;
  fields_.push_back(DataField{std::string_view(d + begin, end - begin), quoted, walkLine_,
                              at - walkLineStart_ + 1,
                              std::string_view(d + walkLineStart_, lineEnd - walkLineStart_)});
}

void DataLoader::handRecord(DataLine::Kind kind) {
  onRecord_(DataRecord{kind, source_.path, syntax_.sep, relation_, fields_});
  fields_.clear();
}

void DataLoader::fault(const Parsed& parsed) const {
  if (parsed.fault == Fault::kUnclosed)
    fail(parsed.faultAt, "quoted field opened here is never closed");
  const auto c = static_cast<unsigned char>(buffer_[parsed.faultAt]);
  std::string shown;
  if (c >= 0x20 && c < 0x7f) {
    shown = std::string("'") + static_cast<char>(c) + "'";
  } else {
    static constexpr char kHex[] = "0123456789abcdef";
    shown = std::string("byte \\x") + kHex[c >> 4] + kHex[c & 15];
  }
  fail(parsed.faultAt, "expected ',' or a line end after the closing quote, not " + shown);
}

std::size_t DataLoader::header() {
  for (;;) {
    fill();
    std::size_t pos = 0;
    if (offset_ == 0 && used_ >= 3 && std::memcmp(buffer_.data(), "\xEF\xBB\xBF", 3) == 0) pos = 3;
    std::string scratch;
    std::vector<std::string> names;
    std::size_t start = 0;
    bool found = false;
    const Parsed parsed = parseRecords(
        buffer_.data(), pos, used_, used_, !more_, syntax_,
        [&](std::size_t b, std::size_t e, bool quoted) {
          names.emplace_back(fieldValue(buffer_.data(), b, e, quoted, source_.format, scratch));
          if (onRecord_) noteField(b, e, quoted);
        },
        [&](std::size_t s) {
          start = s;
          found = true;
          return false;
        });
    if (parsed.fault != Fault::kNone) fault(parsed);
    if (parsed.cut) {
      capacity_ *= 2;  // a header longer than the buffer
      fields_.clear();
      walkAt_ = walkLineStart_ = 0;
      walkLine_ = 1;
      continue;
    }
    if (!found) fail(0, "no header record (the first record names the columns)");
    if (onRecord_) handRecord(DataLine::Kind::kHeader);
    for (std::string& name : names) table_.addColumn(std::move(name), "S");
    table_.lockTable();
    origin_.headerLine = countFeeds(buffer_.data(), 0, start) + 1;
    return parsed.end;
  }
}

bool DataLoader::scanPlain(Chunk& chunk, std::size_t from) const {
  const char* d = buffer_.data();
  const std::size_t size = used_;
  const char sep = syntax_.sep;
  std::size_t line = from, seps = 0, records = 0, cells = 0, feeds = 0, width = kNoRows;
  const auto addRecord = [&](std::size_t n) {
    ++records;
    cells += n;
    width = width == kNoRows || width == n ? n : Table::kMixedWidths;
  };
  bool done = line >= chunk.stopAt, inQuotes = false;
  std::size_t lastClose = static_cast<std::size_t>(-1);
  // Line feeds inside quoted fields since the last record end; they count
  // once a record end follows them.
  std::size_t quotedFeeds = 0;
  bool doubled = false;  // a closing quote followed by another: a doubled quote
  for (std::size_t at = from; at < size && !done; at += 64) {
    ByteMasks m = masksAt(d, at, size, sep);
    std::uint64_t allFeeds = m.feeds;
    if (syntax_.quoting && m.quotes != 0) {
      const std::uint64_t inside = prefixParity(m.quotes) ^ (inQuotes ? ~std::uint64_t{0} : 0);
      // Each quote must open a field or close one (a doubled quote closes
      // and opens again); a quote inside an unquoted field, or anything but
      // a separator or a line end after a closing quote, is left to the
      // scan that parses field by field.
      for (std::uint64_t q = m.quotes; q != 0; q &= q - 1) {
        const int bit = std::countr_zero(q);
        const std::size_t p = at + static_cast<std::size_t>(bit);
        if ((inside >> bit & 1) != 0) {
          if (p != from && d[p - 1] != sep && d[p - 1] != '\n' && p - 1 != lastClose) return false;
          continue;
        }
        if (p + 2 >= size && more_) return false;  // what follows is not read yet
        if (p + 1 < size) {
          const char c = d[p + 1];
          doubled |= c == '"';
          if (c != sep && c != '\n' && c != '"' && (c != '\r' || p + 2 >= size || d[p + 2] != '\n'))
            return false;
        }
        lastClose = p;
      }
      inQuotes = (inside >> 63) != 0;
      m.feeds &= ~inside;
      m.seps &= ~inside;
    } else if (inQuotes) {
      m.feeds = m.seps = 0;
    }
    for (; m.feeds != 0; m.feeds &= m.feeds - 1) {
      const int bit = std::countr_zero(m.feeds);
      const std::uint64_t before = (std::uint64_t{1} << bit) - 1;
      seps += bitCount(m.seps & before);
      m.seps &= ~before;
      const std::size_t feed = at + static_cast<std::size_t>(bit);
      // A line of nothing or of a carriage return alone is no record.
      if (seps != 0 || (feed != line && (feed != line + 1 || d[line] != '\r'))) addRecord(seps + 1);
      const std::uint64_t upTo = before | (std::uint64_t{1} << bit);
      feeds += quotedFeeds + bitCount(allFeeds & upTo);
      allFeeds &= ~upTo;
      quotedFeeds = 0;
      seps = 0;
      line = feed + 1;
      if (line >= chunk.stopAt) {
        done = true;
        break;
      }
    }
    if (!done) {
      seps += bitCount(m.seps);
      quotedFeeds += bitCount(allFeeds);
    }
  }
  if (!done && inQuotes && !more_) return false;  // a quoted field never closed
  chunk.parsed = Parsed{};
  chunk.parsed.end = line;
  if (!done && line < size) {
    // A line without a line feed: the file's last record, or one the
    // block's end cuts off.
    if (more_) {
      chunk.parsed.cut = true;
    } else {
      addRecord(seps + 1);
      feeds += quotedFeeds;
      chunk.parsed.end = size;
    }
  }
  chunk.records = records;
  chunk.cells = cells;
  chunk.width = width;
  chunk.feeds = feeds;
  chunk.plain = true;
  chunk.escapes =
      syntax_.quoting ? doubled : std::memchr(d + from, '\\', chunk.parsed.end - from) != nullptr;
  return true;
}

void DataLoader::scan(Chunk& chunk, std::size_t from) const {
  if (plainScan_ && scanPlain(chunk, from)) return;
  chunk.records = chunk.cells = 0;
  chunk.width = kNoRows;
  chunk.plain = false;
  chunk.escapes = true;
  std::size_t cells = 0;
  chunk.parsed = parseRecords(
      buffer_.data(), from, chunk.stopAt, used_, !more_, syntax_,
      [&](std::size_t, std::size_t, bool) { ++cells; },
      [&](std::size_t) {
        ++chunk.records;
        chunk.cells += cells;
        chunk.width = chunk.width == kNoRows || chunk.width == cells ? cells : Table::kMixedWidths;
        cells = 0;
        return true;
      });
  chunk.feeds = countFeeds(buffer_.data(), from, chunk.parsed.end);
}

void DataLoader::addCell(Chunk& chunk, std::size_t begin, std::size_t end, bool quoted,
                         std::string& scratch) const {
  // The fields of a record that the block's end cuts off come after every
  // counted row; they go to the next block.
  if (chunk.row == chunk.records) return;
  const std::string_view value =
      chunk.escapes ? fieldValue(buffer_.data(), begin, end, quoted, source_.format, scratch)
                    : std::string_view(buffer_.data() + begin, end - begin);
  ::new (static_cast<void*>(chunk.space.cells + chunk.built))
      Field(quoted ? kQuoted : kUnquoted, value);
  ++chunk.built;
}

void DataLoader::endRecord(Chunk& chunk, std::size_t start) const {
  if (chunk.space.rowEnds != nullptr)
    chunk.space.rowEnds[chunk.row] = chunk.space.firstCell + chunk.built;
  ++chunk.row;
  if (origins_ != nullptr) {
    const std::size_t before = chunk.lines.empty() ? 0 : chunk.lines.back();
    chunk.lines.push_back(before + countFeeds(buffer_.data(), chunk.lineAt, start));
    chunk.lineAt = start;
  }
}

void DataLoader::buildPlain(Chunk& chunk) {
  const char* d = buffer_.data();
  const std::size_t size = used_;
  std::string scratch;
  // A field ends at stop; one that ends its line loses a carriage return
  // before the line feed. A quoted one (its structure checked by the scan)
  // loses its quotes.
  const auto field = [&](std::size_t begin, std::size_t stop, bool lineEnd) {
    if (lineEnd && stop > begin && d[stop - 1] == '\r') --stop;
    if (syntax_.quoting && stop > begin && d[begin] == '"')
      addCell(chunk, begin + 1, stop - 1, true, scratch);
    else
      addCell(chunk, begin, stop, false, scratch);
  };
  std::size_t line = chunk.start, begin = chunk.start;
  bool inQuotes = false;
  for (std::size_t at = chunk.start; at < size; at += 64) {
    ByteMasks m = masksAt(d, at, size, syntax_.sep);
    if (syntax_.quoting && (m.quotes != 0 || inQuotes)) {
      const std::uint64_t inside = prefixParity(m.quotes) ^ (inQuotes ? ~std::uint64_t{0} : 0);
      inQuotes = (inside >> 63) != 0;
      m.feeds &= ~inside;
      m.seps &= ~inside;
    }
    for (std::uint64_t stops = m.feeds | m.seps; stops != 0; stops &= stops - 1) {
      const int bit = std::countr_zero(stops);
      const std::size_t stop = at + static_cast<std::size_t>(bit);
      if ((m.seps >> bit & 1) != 0) {
        field(begin, stop, false);
        begin = stop + 1;
        continue;
      }
      if (begin != line || (stop != line && (stop != line + 1 || d[line] != '\r'))) {
        field(begin, stop, true);
        endRecord(chunk, line);
      }
      line = begin = stop + 1;
      if (chunk.row == chunk.records) return;
    }
  }
  // The file's last line, without a line feed: a carriage return at its end
  // stays.
  if (chunk.row < chunk.records) {
    field(begin, size, false);
    endRecord(chunk, line);
  }
}

void DataLoader::build(Chunk& chunk) {
  if (chunk.records == 0) return;
  prefault(chunk.space.cells, chunk.cells);
  chunk.lineAt = chunk.start;
  if (chunk.plain) {
    buildPlain(chunk);
    return;
  }
  std::string scratch;
  parseRecords(
      buffer_.data(), chunk.start, chunk.stopAt, used_, !more_, syntax_,
      [&](std::size_t b, std::size_t e, bool quoted) {
        if (onRecord_ && chunk.row < chunk.records) noteField(b, e, quoted);
        addCell(chunk, b, e, quoted, scratch);
      },
      [&](std::size_t start) {
        if (onRecord_ && chunk.row < chunk.records) handRecord(DataLine::Kind::kRow);
        endRecord(chunk, start);
        return true;
      });
}

std::size_t DataLoader::block(std::size_t pos) {
  const char* d = buffer_.data();
  const std::size_t size = used_;
  const std::size_t n =
      std::max<std::size_t>(workers_.chunks(size - pos, sizeOf(Size::kLoadChunkBytes)), 1);
  std::vector<Chunk> chunks(n);
  for (std::size_t i = 0; i < n; ++i) {
    chunks[i].stopAt = i + 1 == n ? size : pos + chunkBegin(size - pos, n, i + 1);
    if (i == 0) {
      chunks[i].guess = pos;
      continue;
    }
    const std::size_t from = chunks[i - 1].stopAt;  // the chunk's first byte
    const void* feed = std::memchr(d + from - 1, '\n', size - from + 1);
    chunks[i].guess =
        feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - d) + 1 : size;
  }
  workers_.forEach(n, [&](std::size_t i) { scan(chunks[i], chunks[i].guess); });

  // In file order, each chunk starts where the one before ended.
  std::size_t at = pos, kept = 0, records = 0, cells = 0, width = kNoRows;
  blockFeeds_ = 0;
  for (Chunk& chunk : chunks) {
    if (chunk.guess != at) scan(chunk, at);
    chunk.start = at;
    if (chunk.parsed.fault != Fault::kNone) fault(chunk.parsed);
    ++kept;
    records += chunk.records;
    cells += chunk.cells;
    if (chunk.records != 0)
      width = width == kNoRows || width == chunk.width ? chunk.width : Table::kMixedWidths;
    at = chunk.parsed.end;
    blockFeeds_ += chunk.feeds;
    if (chunk.parsed.cut) break;
  }
  chunks.resize(kept);
  if (records == 0) return at;

  Table::RowSpace space = table_.prepareRows(records, cells, width);
  for (Chunk& chunk : chunks) {
    chunk.space = space;
    space.cells += chunk.cells;
    if (space.rowEnds != nullptr) space.rowEnds += chunk.records;
    space.firstCell += chunk.cells;
  }
  try {
    workers_.forEach(
        kept, [&](std::size_t i) { build(chunks[spreadChunk(i, kept, workers_.threads())]); });
  } catch (...) {
    for (Chunk& chunk : chunks) std::destroy_n(chunk.space.cells, chunk.built);
    table_.abandonRows(records);
    throw;
  }
  table_.commitRows(cells);
  if (origins_ != nullptr) {
    std::size_t feeds = feedsBefore_ + countFeeds(d, 0, pos);
    for (const Chunk& chunk : chunks) {
      for (std::size_t line : chunk.lines) origin_.rowLines.push_back(feeds + line + 1);
      feeds += chunk.feeds;
    }
  }
  return at;
}

Table DataLoader::load() {
  std::size_t pos = header();
  origin_.file = source_.path;
  for (;;) {
    const std::size_t end = block(pos);
    if (!more_) break;
    if (end == 0) {
      capacity_ *= 2;  // a record longer than the buffer
    } else {
      feedsBefore_ += countFeeds(buffer_.data(), 0, pos) + blockFeeds_;
      offset_ += end;
      std::memmove(buffer_.data(), buffer_.data() + end, used_ - end);
      used_ -= end;
      // A block ends at a record start, which is a line start.
      walkAt_ = walkLineStart_ = 0;
      walkLine_ = feedsBefore_ + 1;
    }
    pos = 0;
    fill();
  }
  table_.releaseUnusedRoom();
  if (origins_ != nullptr) origins_->push_back(std::move(origin_));
  return std::move(table_);
}

}  // namespace

void loadDataFrom(int fd, const DataSource& source, Catalogue& catalogue, Workers& workers,
                  std::size_t blockBytes, LoadOrigins* origins, const DataRecordHook& onRecord) {
  Table table =
      DataLoader(fd, source, workers, blockBytes, origins, onRecord, catalogue.size()).load();
  catalogue.append(std::move(table));
}

void loadDataFile(const DataSource& source, Catalogue& catalogue, Workers& workers,
                  LoadOrigins* origins, const DataRecordHook& onRecord) {
  const int fd = ::open(source.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ioError("cannot open data file", source.path, errno);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw ioError("cannot read data file", source.path, EISDIR);
  }
  try {
    // A file of up to 64 MiB is read as one block, so that all of it is
    // parsed side by side at once; a larger one in blocks of that size.
    const std::size_t least = sizeOf(Size::kLoadBlockBytes);
    const std::size_t size = S_ISREG(st.st_mode) && trickOn(Trick::kDataWholeFileBlock)
                                 ? static_cast<std::size_t>(st.st_size) + 1
                                 : 0;
    loadDataFrom(fd, source, catalogue, workers,
                 std::clamp(size, least, std::max(least, sizeOf(Size::kDataBlockMostBytes))),
                 origins, onRecord);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

}  // namespace relrule
