// relrule [OPTION]... INPUT [RESULT]: see cli.h.
#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <iostream>

#include "driver/cli.h"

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
}  // namespace

int main(int argc, char** argv) {
  // A closed pipe shows up as a failed write, reported like any other,
  // rather than as a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  // Rules allocate and free working arrays of up to a few megabytes again
  // and again. Keep them on the heap and keep freed heap memory, rather than
  // mapping fresh pages for each (large blocks are mapped by the relation
  // store itself).
  mallopt(M_MMAP_THRESHOLD, 8 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  return relrule::run(argc, argv, std::cout, std::cerr, ::isatty(2) == 1, !kLeakChecked);
}
