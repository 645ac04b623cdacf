// relrule [OPTION]... INPUT [RESULT]: see cli.h.
#include <unistd.h>

#if defined(__GLIBC__) && !defined(RELRULE_PORTABLE)
#include <malloc.h>
#define RELRULE_MALLOPT 1
#endif

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>

#include "base/tuning.h"
#include "driver/cli.h"
#include "driver/error_message.h"

namespace {
// A build with a leak checker frees everything before it exits, so that the
// checker sees every block freed.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLeakChecked = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kLeakChecked = true;
#else
constexpr bool kLeakChecked = false;
#endif
#else
constexpr bool kLeakChecked = false;
#endif
std::terminate_handler defaultTerminate = nullptr;

// Memory that runs out where no caller can take the failure (a function
// that may not throw, a thread's own body) ends the run as running out of
// memory does everywhere else, rather than as a crash. The result file is
// then as it was: it is only ever replaced whole.
[[noreturn]] void onTerminate() {
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      // Written without allocating: there is no memory to be had.
      static constexpr char kMessage[] = "out of memory\n";
      [[maybe_unused]] ssize_t n =
          ::write(2, relrule::kErrorPrefix, sizeof relrule::kErrorPrefix - 1);
      n = ::write(2, kMessage, sizeof kMessage - 1);
      ::_exit(1);
    } catch (...) {
    }
  }
  if (defaultTerminate != nullptr) defaultTerminate();
  std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  defaultTerminate = std::set_terminate(onTerminate);
  // A closed pipe shows up as a failed write, reported like any other,
  // rather than as a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  // Rules allocate and free working arrays of up to a few megabytes again
  // and again. Keep them on the heap and keep freed heap memory, rather than
  // mapping fresh pages for each (large blocks are mapped by the relation
  // store itself).
#ifdef RELRULE_MALLOPT
  if (relrule::trickOn(relrule::Trick::kMallocSettings)) {
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
  }
#endif
  return relrule::run(argc, argv, std::cout, std::cerr, ::isatty(2) == 1, !kLeakChecked);
}
