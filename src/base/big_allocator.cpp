#include "base/big_allocator.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/tuning.h"
#include "base/workers.h"

namespace relrule {
namespace {
constexpr std::size_t kPage = std::size_t{4} << 10;
// Below kMapped, the heap does better. From there on a block is mapped on
// its own, so that freeing it gives its memory back at once: the parts that
// threads build and hand over are freed while the whole grows, and must not
// stay behind in the heap.
//
// Blocks are not marked for transparent huge pages. Under a hypervisor that
// takes back the guest's free memory in 2 MiB units, as virtual machines with
// free page reporting do, a huge page faulted in after the process (or the
// machine) was idle for a few seconds costs about 4 ms per MiB, several times
// as much as small pages for the same memory; a run over twenty million rows
// took two seconds longer that way, far more than the huge pages saved on
// address translation.
constexpr std::size_t kMapped = std::size_t{1} << 20;
// A block that grows to this size or more is given kMapped at least.
constexpr std::size_t kGrowMappedFrom = std::size_t{64} << 10;
// Below this a range is left to fault: the call would save little.
constexpr std::size_t kPopulateFrom = std::size_t{16} << 10;
std::size_t rounded(std::size_t bytes) {
  return (bytes + kPage - 1) & ~(kPage - 1);
}
}  // namespace

void* bigAllocate(std::size_t bytes) {
  if (bytes < kMapped) {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  void* p =
      ::mmap(nullptr, rounded(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void bigDeallocate(void* p, std::size_t bytes) noexcept {
  if (bytes < kMapped)
    std::free(p);
  else
    ::munmap(p, rounded(bytes));
}

void* bigReallocate(void* p, std::size_t oldBytes, std::size_t newBytes, std::size_t keptBytes) {
  if (oldBytes >= kMapped && newBytes >= kMapped) {
    void* moved = ::mremap(p, rounded(oldBytes), rounded(newBytes), MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    return moved;
  }
  void* fresh = bigAllocate(newBytes);
  const std::size_t copied = std::min({keptBytes, oldBytes, newBytes});
  bigPopulateBytes(fresh, copied);
  if (copied != 0) std::memcpy(fresh, p, copied);
  bigDeallocate(p, oldBytes);
  return fresh;
}

std::size_t bigGrownSize(std::size_t oldBytes, std::size_t wantedBytes) noexcept {
  const std::size_t doubled = oldBytes > static_cast<std::size_t>(-1) / 2 ? oldBytes : 2 * oldBytes;
  const std::size_t grown = std::max(doubled, wantedBytes);
  return oldBytes != 0 && grown >= kGrowMappedFrom ? std::max(grown, kMapped) : grown;
}

std::size_t bigShrunkSize(std::size_t oldBytes, std::size_t newBytes) noexcept {
  return oldBytes >= kMapped && newBytes != 0 ? std::max(newBytes, kMapped) : newBytes;
}

namespace {
// Applies advice to the whole pages of [p, p + bytes).
void adviseWholePages(void* p, std::size_t bytes, int advice) noexcept {
  const std::size_t skip = (kPage - reinterpret_cast<std::uintptr_t>(p) % kPage) % kPage;
  if (bytes <= skip) return;
  const std::size_t length = (bytes - skip) & ~(kPage - 1);
  if (length != 0) ::madvise(static_cast<char*>(p) + skip, length, advice);
}
}  // namespace

void bigPopulateBytes(void* p, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
  // One thread maps pages in at a time. Threads that map in neighbouring
  // parts of a block at once queue on the same page-table locks in the
  // kernel: on fifteen threads a run spent more time waiting there than the
  // calls saved. A thread that finds another one at it lets its own pages
  // fault in as it writes them, which costs little more while the other
  // threads share that work.
  static std::atomic<bool> busy{false};
  if (bytes < kPopulateFrom || busy.exchange(true, std::memory_order_acquire)) return;
  adviseWholePages(p, bytes, MADV_POPULATE_WRITE);
  busy.store(false, std::memory_order_release);
#else
  (void)p;
  (void)bytes;
#endif
}

void bigDiscardBytes(void* p, std::size_t bytes) noexcept {
  if (bytes >= kPopulateFrom) adviseWholePages(p, bytes, MADV_DONTNEED);
}

void bigDiscardSideBySide(void* p, std::size_t bytes, Workers& workers) noexcept {
  // Small ranges are left as they are, as bigDiscardBytes leaves them. The
  // slices of a larger one meet at page boundaries, so that every whole page
  // lies in one slice, and each is discarded whole.
  if (bytes < kPopulateFrom) return;
  const std::size_t n = workers.chunks(bytes, sizeOf(Size::kDiscardSliceBytes));
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const auto cut = [&](std::size_t c) {
    if (c == n) return bytes;
    const std::uintptr_t at = start + chunkBegin(bytes, n, c);
    return std::min<std::size_t>(bytes, ((at + kPage - 1) & ~(kPage - 1)) - start);
  };
  try {
    workers.forEach(n, [&](std::size_t c) {
      const std::size_t from = cut(c), to = cut(c + 1);
      adviseWholePages(static_cast<char*>(p) + from, to - from, MADV_DONTNEED);
    });
  } catch (...) {
    // Should the pool fail to run the loop, this thread does it all.
    adviseWholePages(p, bytes, MADV_DONTNEED);
  }
}

}  // namespace relrule
