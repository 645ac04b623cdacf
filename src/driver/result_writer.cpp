#include "driver/result_writer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "base/io_error.h"

namespace relrule {
namespace {

constexpr std::string_view kCannotWrite = "cannot write result file";

// The descriptor that /dev/stdout, /dev/stderr, /dev/fd/N or /proc/self/fd/N
// stands for, or -1. Writing through it keeps the descriptor's offset, so the
// result and the console line that follows it do not overwrite each other.
int namedDescriptor(std::string_view path) {
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (!path.starts_with(prefix)) continue;
    std::string_view digits = path.substr(prefix.size());
    if (digits.empty() || digits.size() > 6) return -1;
    int fd = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return -1;
      fd = fd * 10 + (c - '0');
    }
    return ::fcntl(fd, F_GETFD) == -1 ? -1 : fd;
  }
  return -1;
}

// Where the result goes: the file that path finally names once symbolic
// links are followed (so the file is replaced and the links stay), or an open
// descriptor when the path or a link on the way names one.
struct Destination {
  std::string path;
  int fd = -1;
};

Destination resolve(std::string path) {
  for (int depth = 0; depth < 40; ++depth) {
    if (int fd = namedDescriptor(path); fd >= 0) return Destination{path, fd};
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0) break;
    target.resize(static_cast<std::size_t>(n));
    if (target[0] != '/') {
      std::size_t slash = path.rfind('/');
      if (slash != std::string::npos) target.insert(0, path, 0, slash + 1);
    }
    path = std::move(target);
  }
  return Destination{path, -1};
}

// Writes the whole result to fd. writeBack: fd is a new file at its start
// that replaces an existing one (see OutputBuffer::writeBack and
// printInChunks).
void writeAll(int fd, const std::string& path, const RuleList& rules, const Catalogue& catalogue,
              Workers& workers, bool writeBack = false) {
  OutputBuffer out(fd);
  if (writeBack) out.enableWriteBack();
  writeResult(out, rules, catalogue, workers);
  if (!out.flush()) throw ioError(kCannotWrite, path, out.error());
}

mode_t newFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The temporary file that becomes the result. Interrupting signals are held
// back while it exists, so that it is either renamed or removed, never left
// behind half-written; they are delivered when it is gone. The program's
// other threads never take them (see startQuietThread), so holding them on
// this thread holds them for the whole process.
class TempFile {
 public:
  explicit TempFile(const std::string& dir) : path_(dir + ".relrule-XXXXXX") {
    sigset_t hold;
    sigemptyset(&hold);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&hold, sig);
    ::pthread_sigmask(SIG_BLOCK, &hold, &saved_);
    fd_ = ::mkstemp(path_.data());
    if (fd_ < 0) error_ = errno;
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (fd_ >= 0 || closed_) ::unlink(path_.c_str());
    ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }

  int fd() const { return fd_; }
  int error() const { return error_; }  // why it could not be created
  // Closes the file and renames it over target; gives 0 or the errno.
  int commit(const std::string& target) {
    int fd = fd_;
    fd_ = -1;
    closed_ = true;
    if (::close(fd) != 0) return errno;
    if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
    closed_ = false;  // renamed: nothing to remove
    return 0;
  }

 private:
  std::string path_;
  int fd_ = -1;
  int error_ = 0;
  bool closed_ = false;
  sigset_t saved_;
};

// A buffer that keeps its room from one round to the next.
struct Rendered {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0, capacity = 0;

  // Holds the text of the table's rows [first, last).
  void render(const Table& table, std::size_t first, std::size_t last) {
    const std::size_t room = table.printedBound(first, last) + Table::kRenderSlack;
    if (room > capacity) {
      capacity = room;
      bytes.reset(new char[capacity]);
    }
    size = static_cast<std::size_t>(table.renderRows(first, last, bytes.get()) - bytes.get());
  }
};

// Writes the rows of a large relation: rounds of chunks are rendered side by
// side into buffers that keep their room, and while one round renders, one
// task writes the buffers of the round before, in order, and another starts
// writing back to the disk what the rounds before that wrote. A file system
// that renames a new file over an old one first writes the new one's data
// back (so that a crash leaves one of them whole); done as the file is
// written, on a thread that would otherwise wait, that costs the rename
// almost nothing (of a 426 MB result, about 0.04 s rather than 0.1 s). On a
// disk slower than the writing, starting the write-back may wait for the
// device, and hold up its round; the rename would wait for it all the same.
void printInChunks(const Table& table, std::size_t rowsPerChunk, OutputBuffer& out,
                   Workers& workers) {
  const std::size_t rows = table.rowCount();
  const std::size_t chunks = (rows + rowsPerChunk - 1) / rowsPerChunk;
  // Two buffers a thread, but no more than kMostPerRound: the one writer sets
  // the pace. On fifteen threads, 30 buffers a round wrote a 426 MB result
  // about 4% sooner than 12 did, and held 8 MB more, an eighth of what a
  // run with a 68 MB peak otherwise needs.
  constexpr std::size_t kMostPerRound = 12;
  const std::size_t perRound = std::min(std::size_t{workers.threads()} * 2, kMostPerRound);
  std::vector<Rendered> ready(perRound), rendering(perRound);
  std::size_t readyCount = 0;
  for (std::size_t start = 0; start < chunks || readyCount != 0; start += perRound) {
    const std::size_t count = start < chunks ? std::min(perRound, chunks - start) : 0;
    const std::size_t written = out.written();
    workers.forEach(count + 2, [&](std::size_t i) {
      if (i == count + 1) {
        out.writeBack(written);
        return;
      }
      if (i == 0) {
        for (std::size_t k = 0; k < readyCount; ++k)
          out.appendLarge(std::string_view(ready[k].bytes.get(), ready[k].size));
        return;
      }
      const std::size_t first = (start + i - 1) * rowsPerChunk;
      const std::size_t last = std::min(rows, first + rowsPerChunk);
      rendering[i - 1].render(table, first, last);
    });
    std::swap(ready, rendering);
    readyCount = count;
  }
}

// Writes the rows of a relation on this thread, rendered in place a slice
// of rowsPerSlice rows at a time into one buffer.
void printInSlices(const Table& table, std::size_t rowsPerSlice, OutputBuffer& out) {
  const std::size_t rows = table.rowCount();
  Rendered text;
  for (std::size_t first = 0; first < rows; first += rowsPerSlice) {
    const std::size_t last = std::min(rows, first + rowsPerSlice);
    text.render(table, first, last);
    out.append(std::string_view(text.bytes.get(), text.size));
  }
}

// The rows rendered into one buffer: about 128 KiB of text, judged from the
// first rows, so that the buffers of a round are still in the processor's
// cache when they are written out (larger ones went out at two thirds of
// the speed).
std::size_t rowsPerBuffer(const Table& table) {
  constexpr std::size_t kBytes = std::size_t{128} << 10, kSample = 1024;
  const std::size_t sample = std::min(table.rowCount(), kSample);
  if (sample == 0) return 1;
  const std::size_t perRow = std::max<std::size_t>(1, table.printedBound(0, sample) / sample);
  return std::max<std::size_t>(1, kBytes / perRow);
}

}  // namespace

void writeResult(OutputBuffer& out, const RuleList& rules, const Catalogue& catalogue,
                 Workers& workers) {
  for (const std::string& rule : rules) {
    out.append(rule);
    out.put('\n');
  }
  out.put('\n');
  for (const Table& table : catalogue) {
    out.append(table.getName());
    out.put('(');
    const Schema& schema = table.getSchema();
    for (std::size_t k = 0; k < schema.size(); ++k) {
      if (k != 0) out.put(',');
      out.append(schema[k].first);
    }
    out.append(")\n");
    const std::size_t rows = table.rowCount();
    const std::size_t chunks = workers.chunks(rows, Workers::kRowGrain);
    const std::size_t perBuffer = rowsPerBuffer(table);
    if (chunks > 1)
      printInChunks(table, std::max<std::size_t>(1, std::min(perBuffer, rows / chunks)), out,
                    workers);
    else
      printInSlices(table, perBuffer, out);
    out.put('\n');
  }
}

void writeResultFile(const std::string& path, const RuleList& rules, const Catalogue& catalogue,
                     Workers& workers) {
  Destination dest = resolve(path);
  if (dest.fd >= 0) {
    writeAll(dest.fd, path, rules, catalogue, workers);
    return;
  }
  const std::string& target = dest.path;
  struct stat st;
  bool exists = ::stat(target.c_str(), &st) == 0;
  // Only a path that names nothing yet makes a new file: one that cannot be
  // looked at (a loop of symbolic links, a directory on the way that cannot
  // be searched) is not replaced.
  if (!exists && errno != ENOENT) throw ioError(kCannotWrite, path, errno);
  if (exists && !S_ISREG(st.st_mode)) {
    // A terminal, a pipe or a device: there is nothing to replace.
    int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw ioError(kCannotWrite, path, errno);
    try {
      writeAll(fd, path, rules, catalogue, workers);
    } catch (...) {
      ::close(fd);
      throw;
    }
    if (::close(fd) != 0) throw ioError(kCannotWrite, path, errno);
    return;
  }

  if (exists) {
    // Replacing the file must not get round its permissions: it has to be
    // writable by us, as it would be for writing in place.
    int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) throw ioError(kCannotWrite, path, errno);
    ::close(probe);
  }
  std::size_t slash = target.rfind('/');
  TempFile temp(slash == std::string::npos ? std::string() : target.substr(0, slash + 1));
  if (temp.fd() < 0) throw ioError(kCannotWrite, path, temp.error());
  if (exists) {
    // Keep the owner and group where we may; an ordinary user cannot give a
    // file away, and the result is then simply theirs.
    [[maybe_unused]] int kept = ::fchown(temp.fd(), st.st_uid, st.st_gid);
  }
  if (::fchmod(temp.fd(), exists ? (st.st_mode & 07777) : newFileMode()) != 0)
    throw ioError(kCannotWrite, path, errno);
  writeAll(temp.fd(), path, rules, catalogue, workers, exists);
  if (int err = temp.commit(target); err != 0) throw ioError(kCannotWrite, path, err);
}

}  // namespace relrule
