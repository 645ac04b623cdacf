// A preloaded library that makes one allocation of a process fail, for
// tests of how a run meets running out of memory at every point. It stands
// in front of malloc, calloc, realloc, the aligned allocations and
// anonymous mmap and mremap (operator new and the relation store's large
// blocks come through these), counts each call from the moment the
// program's main is entered (what the C and C++ runtimes set up before is
// not the program's), and makes the k-th fail:
//   RELRULE_FAIL_ALLOCATION=k       the k-th call fails (counted from 1);
//   RELRULE_FAIL_ALLOCATION_ON=1    ... and every one after it as well;
//   RELRULE_FAIL_ALLOCATION_SEEN=f  the file f is created when a call fails,
//                                   so that a test knows the k-th call came.
// Without RELRULE_FAIL_ALLOCATION nothing fails.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {

// Read from the environment on the first call: getenv does not allocate.
struct Plan {
  std::uint64_t failAt = 0;  // 0: never
  bool onwards = false;
  const char* seen = nullptr;
};

const Plan& plan() {
  static const Plan p = [] {
    Plan r;
    if (const char* at = getenv("RELRULE_FAIL_ALLOCATION"))
      for (const char* c = at; *c >= '0' && *c <= '9'; ++c) r.failAt = r.failAt * 10 + (*c - '0');
    const char* on = getenv("RELRULE_FAIL_ALLOCATION_ON");
    r.onwards = on != nullptr && on[0] == '1';
    r.seen = getenv("RELRULE_FAIL_ALLOCATION_SEEN");
    return r;
  }();
  return p;
}

std::atomic<std::uint64_t> calls{0};
std::atomic<bool> inMain{false};

// Counts one allocation; true when it is to fail.
bool fails() {
  if (!inMain.load(std::memory_order_relaxed)) return false;
  const Plan& p = plan();
  if (p.failAt == 0) return false;
  const std::uint64_t n = calls.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n < p.failAt || (n > p.failAt && !p.onwards)) return false;
  if (n == p.failAt && p.seen != nullptr) {
    const int fd = ::open(p.seen, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  return true;
}

using Main = int (*)(int, char**, char**);
Main programMain = nullptr;

int countingMain(int argc, char** argv, char** envp) {
  inMain.store(true, std::memory_order_relaxed);
  return programMain(argc, argv, envp);
}

}  // namespace

extern "C" {

// The C runtime calls this to run main: here it runs main with counting on.
int __libc_start_main(Main main, int argc, char** argv, void (*init)(), void (*fini)(),
                      void (*rtldFini)(), void* stackEnd) {
  using Start = int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);
  auto start = reinterpret_cast<Start>(::dlsym(RTLD_NEXT, "__libc_start_main"));
  programMain = main;
  return start(countingMain, argc, argv, init, fini, rtldFini, stackEnd);
}

void* malloc(std::size_t size) {
  if (fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  if (fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size) {
  // Shrinking to nothing frees; only a request for room can fail.
  if (size != 0 && fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(p, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  if (fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  if (fails()) return ENOMEM;
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void* mmap(void* addr, std::size_t length, int prot, int flags, int fd, off_t offset) {
  if ((flags & MAP_ANONYMOUS) != 0 && fails()) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  const long r = ::syscall(SYS_mmap, addr, length, prot, flags, fd, offset);
  return r == -1 ? MAP_FAILED : reinterpret_cast<void*>(r);
}

void* mremap(void* old, std::size_t oldSize, std::size_t newSize, int flags, ...) {
  void* at = nullptr;
  if ((flags & MREMAP_FIXED) != 0) {
    va_list args;
    va_start(args, flags);
    at = va_arg(args, void*);
    va_end(args);
  }
  if (newSize > oldSize && fails()) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  const long r = ::syscall(SYS_mremap, old, oldSize, newSize, flags, at);
  return r == -1 ? MAP_FAILED : reinterpret_cast<void*>(r);
}

}  // extern "C"
