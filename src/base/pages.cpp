#include "base/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "base/tuning.h"
#include "base/workers.h"

// RELRULE_PORTABLE builds use plain POSIX calls only.
#if defined(MADV_POPULATE_WRITE) && !defined(RELRULE_PORTABLE)
#define RELRULE_PREFAULT 1
#endif
#if defined(MADV_DONTNEED) && !defined(RELRULE_PORTABLE)
#define RELRULE_DISCARD_ZEROES 1
#endif

namespace relrule {
namespace {

enum class Advice : std::uint8_t { kPrefault, kDiscard };

// Applies the advice to the whole pages of [p, p + bytes).
void adviseWholePages(void* p, std::size_t bytes, Advice advice) noexcept {
  const std::size_t page = pageSize();
  const std::size_t skip = (page - reinterpret_cast<std::uintptr_t>(p) % page) % page;
  if (bytes <= skip) return;
  const std::size_t length = (bytes - skip) / page * page;
  if (length == 0) return;
  void* const first = static_cast<char*>(p) + skip;
  if (advice == Advice::kPrefault) {
#ifdef RELRULE_PREFAULT
    ::madvise(first, length, MADV_POPULATE_WRITE);
#endif
    return;
  }
#ifdef RELRULE_DISCARD_ZEROES
  ::madvise(first, length, MADV_DONTNEED);
#else
  // Only a hint here: the pages may stay, with what they hold.
  ::posix_madvise(first, length, POSIX_MADV_DONTNEED);
#endif
}

}  // namespace

std::size_t pageSize() noexcept {
  static const std::size_t size = [] {
    const long n = ::sysconf(_SC_PAGESIZE);
    // A size that is no power of two would break the rounding.
    return n > 0 && (n & (n - 1)) == 0 ? static_cast<std::size_t>(n) : std::size_t{4096};
  }();
  return size;
}

std::size_t pageRounded(std::size_t bytes) noexcept {
  const std::size_t page = pageSize();
  return (bytes + page - 1) & ~(page - 1);
}

bool discardZeroes() noexcept {
#ifdef RELRULE_DISCARD_ZEROES
  return true;
#else
  return false;
#endif
}

void prefaultBytes(void* p, std::size_t bytes) noexcept {
  static const bool on = trickOn(Trick::kPrefault);
  if (!on || bytes < sizeOf(Size::kAdviseFromBytes)) return;
  // One thread prefaults at a time. Threads that prefault neighbouring
  // parts of an array at once queue on the same page-table locks in the
  // kernel: on fifteen threads a run spent more time waiting there than the
  // calls saved. A thread that finds another one at it lets its own pages
  // fault in as it writes them, which costs little more while the other
  // threads share that work.
  static const bool oneAtATime = trickOn(Trick::kPrefaultOneAtATime);
  static std::atomic<bool> busy{false};
  if (oneAtATime && busy.exchange(true, std::memory_order_acquire)) return;
  adviseWholePages(p, bytes, Advice::kPrefault);
  if (oneAtATime) busy.store(false, std::memory_order_release);
}

void discardBytes(void* p, std::size_t bytes) noexcept {
  if (bytes >= sizeOf(Size::kAdviseFromBytes)) adviseWholePages(p, bytes, Advice::kDiscard);
}

void discardInParallel(void* p, std::size_t bytes, Workers& workers) noexcept {
  // Small ranges are left as they are, as discardBytes leaves them. The
  // slices of a larger one meet at page boundaries, so that every whole page
  // lies in one slice, and each is discarded whole.
  static const bool parallel = trickOn(Trick::kDiscardInParallel);
  if (bytes < sizeOf(Size::kAdviseFromBytes)) return;
  const std::size_t n = parallel ? workers.chunks(bytes, sizeOf(Size::kDiscardSliceBytes)) : 1;
  const std::size_t page = pageSize();
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const auto cut = [&](std::size_t c) {
    if (c == n) return bytes;
    const std::uintptr_t at = start + chunkBegin(bytes, n, c);
    return std::min<std::size_t>(bytes, ((at + page - 1) & ~(page - 1)) - start);
  };
  try {
    workers.forEach(n, [&](std::size_t c) {
      const std::size_t from = cut(c), to = cut(c + 1);
      adviseWholePages(static_cast<char*>(p) + from, to - from, Advice::kDiscard);
    });
  } catch (...) {
    // Should the pool fail to run the loop, this thread does it all.
    adviseWholePages(p, bytes, Advice::kDiscard);
  }
}

}  // namespace relrule
