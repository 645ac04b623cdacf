// floor: the input and output work of a relrule run and nothing else.
//
//   floor INPUT RESULT
//
// Reads the input file the way relrule does (read() in large chunks, split
// into lines, rows cut at commas, quoted values without their quotes) and
// stores every cell, then writes the result file in relrule's format: the
// rule lines, an empty line, then each relation's header line, its rows
// (values starting with a digit bare, others between single quotes) and an
// empty line. No rule is evaluated, so for a workload without rules the result
// equals relrule's.
//
// The storage is as lean as it gets: every cell's bytes are copied once into
// one text arena, and each cell costs one 8-byte end offset (its top bit the
// quoted flag), each row one 8-byte end index. The three arrays are reserved
// up front from the file size (no value, cell or row can outnumber its bytes)
// in huge-page backed mappings, so they never move. The time this takes is
// the least that any program with relrule's input and output can take.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

// A fixed-capacity array in its own mapping; pages are touched only as the
// array fills.
template <typename T>
class Mapped {
 public:
  explicit Mapped(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {
    bytes_ = capacity_ * sizeof(T);
    void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) fail("floor: mmap");
    ::madvise(p, bytes_, MADV_HUGEPAGE);
    data_ = static_cast<T*>(p);
  }
  ~Mapped() { ::munmap(data_, bytes_); }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;

  void push(T value) { data_[size_++] = value; }
  void append(const T* values, std::size_t n) {
    std::memcpy(data_ + size_, values, n * sizeof(T));
    size_ += n;
  }
  std::size_t size() const { return size_; }
  const T* data() const { return data_; }
  T operator[](std::size_t i) const { return data_[i]; }

 private:
  std::size_t capacity_, bytes_;
  T* data_;
  std::size_t size_ = 0;
};

constexpr std::uint64_t kQuotedBit = std::uint64_t{1} << 63;

struct Relation {
  std::string name;
  std::vector<std::string> columns;
  std::size_t firstRow, endRow;  // indexes into the row array
};

// Lines of a descriptor, read in 1 MiB chunks; a line that spans two chunks is
// gathered in a side buffer.
class Lines {
 public:
  explicit Lines(int fd) : fd_(fd), buf_(1 << 20) {}

  // The next line without its line end; false when nothing is left.
  bool next(std::string_view& line) {
    bool spanning = false;
    for (;;) {
      if (pos_ == end_ && !fill()) {
        if (!spanning) return false;
        line = long_;
        return true;
      }
      const char* begin = buf_.data() + pos_;
      const char* feed = static_cast<const char*>(std::memchr(begin, '\n', end_ - pos_));
      if (feed == nullptr) {
        if (!spanning) long_.clear();
        long_.append(begin, end_ - pos_);
        spanning = true;
        pos_ = end_;
        continue;
      }
      std::size_t length = static_cast<std::size_t>(feed - begin);
      pos_ += length + 1;
      if (spanning) {
        long_.append(begin, length);
        line = long_;
      } else {
        line = std::string_view(begin, length);
      }
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return true;
    }
  }

 private:
  bool fill() {
    for (;;) {
      ssize_t n = ::read(fd_, buf_.data(), buf_.size());
      if (n > 0) {
        pos_ = 0;
        end_ = static_cast<std::size_t>(n);
        return true;
      }
      if (n == 0) return false;
      if (errno != EINTR) fail("floor: read");
    }
  }
  int fd_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, end_ = 0;
  std::string long_;
};

template <typename Piece>
void cutAtCommas(std::string_view text, Piece piece) {
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    piece(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
}

class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) { buf_.reserve(kChunk * 2); }
  void put(char c) { buf_.push_back(c); }
  void append(std::string_view s) {
    buf_.append(s);
    if (buf_.size() >= kChunk) flush();
  }
  void flush() {
    std::size_t done = 0;
    while (done < buf_.size()) {
      ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("floor: write");
      done += static_cast<std::size_t>(n);
    }
    buf_.clear();
  }

 private:
  static constexpr std::size_t kChunk = 1 << 20;
  int fd_;
  std::string buf_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: floor INPUT RESULT\n");
    return 2;
  }
  int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) fail("floor: open input");
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "floor: the input must be a regular file\n");
    return 1;
  }
  std::size_t size = static_cast<std::size_t>(st.st_size) + 1;
  Mapped<char> text(size);
  Mapped<std::uint64_t> cellEnds(size);  // end offset in text | quoted bit
  Mapped<std::uint64_t> rowEnds(size);   // end index in cellEnds

  std::vector<std::string> rules;
  std::vector<Relation> relations;
  {
    Lines lines(in);
    std::string_view line;
    bool more = lines.next(line);
    while (more && !line.empty()) {
      rules.emplace_back(line);
      more = lines.next(line);
    }
    bool inBlock = false;
    while (more) {
      if (line.empty()) {
        inBlock = false;
      } else if (!inBlock) {
        Relation rel;
        std::size_t open = line.find('(');
        rel.name = std::string(line.substr(0, open));
        std::size_t begin = open == std::string_view::npos ? line.size() : open + 1;
        std::size_t close = line.find(')', begin);
        cutAtCommas(line.substr(begin, close == std::string_view::npos ? close : close - begin),
                    [&](std::string_view c) { rel.columns.emplace_back(c); });
        rel.firstRow = rel.endRow = rowEnds.size();
        relations.push_back(std::move(rel));
        inBlock = true;
      } else {
        cutAtCommas(line, [&](std::string_view piece) {
          std::uint64_t quoted = 0;
          if (!piece.empty() && piece[0] == '\'') {
            piece = piece.size() >= 2 ? piece.substr(1, piece.size() - 2) : std::string_view();
            quoted = kQuotedBit;
          }
          text.append(piece.data(), piece.size());
          cellEnds.push(text.size() | quoted);
        });
        rowEnds.push(cellEnds.size());
        relations.back().endRow = rowEnds.size();
      }
      more = lines.next(line);
    }
  }
  ::close(in);

  int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) fail("floor: open result");
  Writer w(out);
  for (const std::string& rule : rules) {
    w.append(rule);
    w.put('\n');
  }
  w.put('\n');
  for (const Relation& rel : relations) {
    w.append(rel.name);
    w.put('(');
    for (std::size_t k = 0; k < rel.columns.size(); ++k) {
      if (k) w.put(',');
      w.append(rel.columns[k]);
    }
    w.append(")\n");
    std::size_t cell = rel.firstRow == 0 ? 0 : rowEnds[rel.firstRow - 1];
    for (std::size_t r = rel.firstRow; r < rel.endRow; ++r) {
      std::size_t first = cell;
      for (; cell < rowEnds[r]; ++cell) {
        if (cell != first) w.put(',');
        std::size_t begin = cell == 0 ? 0 : (cellEnds[cell - 1] & ~kQuotedBit);
        std::size_t end = cellEnds[cell] & ~kQuotedBit;
        std::string_view v(text.data() + begin, end - begin);
        if (!v.empty() && v[0] >= '0' && v[0] <= '9') {
          w.append(v);
        } else {
          w.put('\'');
          w.append(v);
          w.put('\'');
        }
      }
      w.put('\n');
    }
    w.put('\n');
  }
  w.flush();
  if (::close(out) != 0) fail("floor: close result");
  return 0;
}
