#include "base/big_allocator.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/pages.h"
#include "base/tuning.h"

namespace relrule {
namespace {
// Below mappedFrom(), the heap does better. From there on a block is mapped on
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
std::size_t mappedFrom() {
  return sizeOf(Size::kMappedFromBytes);
}
// A block that grows to this size or more is given mappedFrom() at least.
std::size_t growMappedFrom() {
  return sizeOf(Size::kGrowMappedFromBytes);
}
}  // namespace

void* bigAllocate(std::size_t bytes) {
  if (bytes < mappedFrom()) {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  void* p = ::mmap(nullptr, pageRounded(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void bigDeallocate(void* p, std::size_t bytes) noexcept {
  if (bytes < mappedFrom())
    std::free(p);
  else
    ::munmap(p, pageRounded(bytes));
}

void* bigReallocate(void* p, std::size_t oldBytes, std::size_t newBytes, std::size_t keptBytes) {
#if defined(MREMAP_MAYMOVE) && !defined(RELRULE_PORTABLE)
  static const bool movePages = trickOn(Trick::kMovePages);
  if (movePages && oldBytes >= mappedFrom() && newBytes >= mappedFrom()) {
    void* moved = ::mremap(p, pageRounded(oldBytes), pageRounded(newBytes), MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    return moved;
  }
#endif
  void* fresh = bigAllocate(newBytes);
  const std::size_t copied = std::min({keptBytes, oldBytes, newBytes});
  prefaultBytes(fresh, copied);
  if (copied != 0) std::memcpy(fresh, p, copied);
  bigDeallocate(p, oldBytes);
  return fresh;
}

std::size_t bigGrownSize(std::size_t oldBytes, std::size_t wantedBytes) noexcept {
  const std::size_t doubled = oldBytes > static_cast<std::size_t>(-1) / 2 ? oldBytes : 2 * oldBytes;
  const std::size_t grown = std::max(doubled, wantedBytes);
  return oldBytes != 0 && grown >= growMappedFrom() ? std::max(grown, mappedFrom()) : grown;
}

std::size_t bigShrunkSize(std::size_t oldBytes, std::size_t newBytes) noexcept {
  return oldBytes >= mappedFrom() && newBytes != 0 ? std::max(newBytes, mappedFrom()) : newBytes;
}

}  // namespace relrule
