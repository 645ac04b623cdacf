// floor: the input and output work of a relrule run and nothing else.
//
//   floor INPUT RESULT
//
// Reads the input file with relrule's own line reader and comma cutting
// (quoted values lose their quotes) and stores every cell, then writes the
// result file through relrule's output buffer in relrule's format: the
// rule lines, an empty line, then each relation's header line, its rows
// (values starting with a digit bare, others between single quotes) and an
// empty line. No rule is evaluated, so for a workload without rules the result
// equals relrule's.
//
// The storage is as lean as it gets: every cell's bytes are copied once into
// one text arena, and each cell costs one 8-byte end offset (its top bit the
// quoted flag), each row one 8-byte end index. The three arrays are reserved
// up front from the file size (no value, cell or row can outnumber its bytes)
// in mappings of their own, so they never move. Like relrule's, they are not
// marked for huge pages, which cost more to fault in on a virtual machine that
// hands freed memory back to its host. The time this takes is
// the least that any program with relrule's input and output can take.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/output_buffer.h"
#include "driver/line_reader.h"
#include "driver/loader.h"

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
    relrule::LineReader lines(in);
    std::string_view line = lines.next();
    while (!lines.atEnd() && !line.empty()) {
      rules.emplace_back(line);
      line = lines.next();
    }
    bool inBlock = false;
    while (!(lines.atEnd() && line.empty())) {
      if (line.empty()) {
        inBlock = false;
      } else if (!inBlock) {
        Relation rel;
        std::size_t open = line.find('(');
        rel.name = std::string(line.substr(0, open));
        std::size_t begin = open == std::string_view::npos ? line.size() : open + 1;
        std::size_t close = line.find(')', begin);
        relrule::cutAtCommas(
            line.substr(begin, close == std::string_view::npos ? close : close - begin),
            [&](std::string_view c) { rel.columns.emplace_back(c); });
        rel.firstRow = rel.endRow = rowEnds.size();
        relations.push_back(std::move(rel));
        inBlock = true;
      } else {
        relrule::cutAtCommas(line, [&](std::string_view piece) {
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
      line = lines.next();
    }
  }
  ::close(in);

  int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) fail("floor: open result");
  relrule::OutputBuffer w(out);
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
  if (!w.flush()) fail("floor: write result");
  if (::close(out) != 0) fail("floor: close result");
  return 0;
}
