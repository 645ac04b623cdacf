#include "base/atomic_file.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>

#include "base/io_error.h"

namespace relrule {
namespace {

std::atomic<bool> namedOnly{false};

// The descriptor that /dev/stdout, /dev/stderr, /dev/fd/N or /proc/self/fd/N
// stands for, or -1. Writing through it keeps the descriptor's offset, so the
// file's bytes and a console line that follows them do not overwrite each
// other.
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

// Where the bytes go: the file that path finally names once symbolic links
// are followed (so the file is replaced and the links stay), or an open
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

mode_t newFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Holds back the signals that interrupt a run on this thread while it lives;
// they are delivered when it ends. The program's other threads never take
// them (see startQuietThread), so holding them here holds them for the whole
// process.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t hold;
    sigemptyset(&hold);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&hold, sig);
    ::pthread_sigmask(SIG_BLOCK, &hold, &saved_);
  }
  ~HeldSignals() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t saved_;
};

// Can an anonymous file be given a name through /proc/self/fd? Without
// /proc, linkat could only do it for a privileged process.
[[maybe_unused]] bool canLinkAnonymous() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

// A name ".relrule-XXXXXX" in dir that nothing has yet, most likely: six
// letters or digits from the clock, the process and a counter.
std::string freshName(const std::string& dir) {
  static std::atomic<std::uint64_t> counter{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::uint64_t x = static_cast<std::uint64_t>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) ^
                    (static_cast<std::uint64_t>(::getpid()) << 20) ^
                    (counter++ * 0x9E3779B97F4A7C15);
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = dir + ".relrule-";
  for (int i = 0; i < 6; ++i) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    name += kLetters[(x >> 33) % (sizeof kLetters - 1)];
  }
  return name;
}

// Gives the anonymous file that /proc path self stands for the temporary
// name, then renames that over target: 0, kNameTaken when something has the
// temporary name already, or the errno. Runs in a helper process (see
// handOverOutside), so it calls the kernel alone.
struct Handover {
  const char* self;
  const char* name;
  const char* target;
};
constexpr int kNameTaken = 255;

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitized = true;
#else
constexpr bool kThreadSanitized = false;
#endif
#else
constexpr bool kThreadSanitized = false;
#endif

#define RELRULE_UNSANITIZED __attribute__((no_sanitize("address", "thread", "undefined")))

RELRULE_UNSANITIZED int handOver(const Handover& h) noexcept {
  // The kernel's calls themselves, not the C library's wrappers, which a
  // sanitizer may stand in front of with code that keeps thread state.
  if (::syscall(SYS_linkat, AT_FDCWD, h.self, AT_FDCWD, h.name, AT_SYMLINK_FOLLOW) != 0)
    return errno == EEXIST ? kNameTaken : errno;
  if (::syscall(SYS_renameat, AT_FDCWD, h.name, AT_FDCWD, h.target) != 0) {
    const int err = errno;
    ::syscall(SYS_unlinkat, AT_FDCWD, h.name, 0);
    return err;
  }
  return 0;
}

RELRULE_UNSANITIZED int handOverEntry(void* h) noexcept {
  return handOver(*static_cast<const Handover*>(h));
}

// Does path name the file open at fd?
bool names(const char* path, int fd) {
  struct stat a, b;
  return ::stat(path, &a) == 0 && ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Runs handOver in a helper process that shares this one's memory and
// descriptors' files, while this thread waits (clone with CLONE_VM and
// CLONE_VFORK, as posix_spawn starts a program). The temporary name then
// exists only while the helper runs, and a SIGKILL that ends this process
// does not end the helper: it renames the file all the same, so that a
// kill at any moment leaves the old file or the whole new one, and nothing
// else. Where no helper can be started, this thread does it.
int handOverOutside(const Handover& h, int fd) {
  // The thread sanitizer cannot follow a process that runs on this thread's
  // memory and loses track of which locks it has seen taken; its builds do
  // the handover here.
  if (kThreadSanitized) return handOver(h);
  constexpr std::size_t kStack = std::size_t{64} << 10;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return handOver(h);
  const pid_t pid = ::clone(handOverEntry, static_cast<char*>(stack) + kStack,
                            CLONE_VM | CLONE_VFORK | SIGCHLD, const_cast<Handover*>(&h));
  if (pid < 0) {
    ::munmap(stack, kStack);
    return handOver(h);
  }
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  ::munmap(stack, kStack);
  if (got == pid && WIFEXITED(status)) return WEXITSTATUS(status);
  // No status (children are reaped unasked where SIGCHLD is ignored), or
  // the helper was killed: the rename happened if target is now the file.
  if (names(h.target, fd)) return 0;
  ::unlink(h.name);
  return EIO;
}

// The new file, in the target's directory. It is anonymous where the file
// system allows, and then gets a name only when it is complete: at once the
// target's, when there is no file to replace, else a temporary one that a
// helper process renames over the target at once. Elsewhere it is a named
// temporary file from the start. While it has a temporary name, the
// interrupting signals are held back, so that it is renamed or removed and
// never left behind; a kill that no process can hold back (SIGKILL) can
// leave a named temporary file behind, but never an anonymous one.
class NewFile {
 public:
  explicit NewFile(std::string dir) : dir_(std::move(dir)) {
#if defined(O_TMPFILE) && !defined(RELRULE_PORTABLE)
    if (!namedOnly.load(std::memory_order_relaxed) && canLinkAnonymous()) {
      fd_ = ::open(dir_.empty() ? "." : dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
      if (fd_ >= 0) return;
      // Not offered here (EOPNOTSUPP, or EISDIR from a kernel without it),
      // or failing for a reason the named file will meet and report.
    }
#endif
    held_.emplace();
    name_ = dir_ + ".relrule-XXXXXX";
    fd_ = ::mkstemp(name_.data());
    if (fd_ < 0) {
      error_ = errno;
      name_.clear();
    }
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) ::unlink(name_.c_str());
  }

  int fd() const {
    return fd_;
  }
  int error() const {
    return error_;
  }  // why it could not be created

  // Puts the file in target's place and closes it; gives 0 or the errno.
  // exists: target named a file when the writing began.
  int commit(const std::string& target, bool exists) {
    if (!name_.empty()) {
      if (::rename(name_.c_str(), target.c_str()) != 0) return errno;
      name_.clear();  // renamed: nothing to remove
      return closeFile();
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (!exists) {
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return closeFile();
      if (errno != EEXIST) return errno;
      // Something took the name meanwhile: replace it as any other file.
    }
    held_.emplace();
    for (int tries = 0; tries < 100; ++tries) {
      const std::string name = freshName(dir_);
      const int err = handOverOutside(Handover{self.c_str(), name.c_str(), target.c_str()}, fd_);
      if (err == kNameTaken) continue;
      if (err != 0) return err;
      return closeFile();
    }
    return EEXIST;
  }

 private:
  int closeFile() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

  // Declared first so that it is released last, once the name is gone.
  std::optional<HeldSignals> held_;
  std::string dir_;
  std::string name_;  // the temporary name while the named file has one
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace

void useNamedTemporaryFilesForTesting(bool on) {
  namedOnly.store(on, std::memory_order_relaxed);
}

void writeFileAtomically(const std::string& path, std::string_view what,
                         const std::function<void(int fd, bool replacing)>& write) {
  Destination dest = resolve(path);
  if (dest.fd >= 0) {
    write(dest.fd, false);
    return;
  }
  const std::string& target = dest.path;
  struct stat st;
  bool exists = ::stat(target.c_str(), &st) == 0;
  // Only a path that names nothing yet makes a new file: one that cannot be
  // looked at (a loop of symbolic links, a directory on the way that cannot
  // be searched) is not replaced.
  if (!exists && errno != ENOENT) throw ioError(what, path, errno);
  if (exists && !S_ISREG(st.st_mode)) {
    // A terminal, a pipe or a device: there is nothing to replace.
    int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw ioError(what, path, errno);
    try {
      write(fd, false);
    } catch (...) {
      ::close(fd);
      throw;
    }
    if (::close(fd) != 0) throw ioError(what, path, errno);
    return;
  }

  if (exists) {
    // Replacing the file must not get round its permissions: it has to be
    // writable by us, as it would be for writing in place.
    int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) throw ioError(what, path, errno);
    ::close(probe);
  }
  std::size_t slash = target.rfind('/');
  NewFile file(slash == std::string::npos ? std::string() : target.substr(0, slash + 1));
  if (file.fd() < 0) throw ioError(what, path, file.error());
  if (exists) {
    // Keep the owner and group where we may; an ordinary user cannot give a
    // file away, and the file is then simply theirs.
    [[maybe_unused]] int kept = ::fchown(file.fd(), st.st_uid, st.st_gid);
  }
  if (::fchmod(file.fd(), exists ? (st.st_mode & 07777) : newFileMode()) != 0)
    throw ioError(what, path, errno);
  write(file.fd(), exists);
  if (int err = file.commit(target, exists); err != 0) throw ioError(what, path, err);
}

}  // namespace relrule
