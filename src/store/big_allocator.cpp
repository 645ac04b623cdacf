#include "store/big_allocator.h"

#include <sys/mman.h>

#include <cstdlib>

namespace relrule {
namespace {
constexpr std::size_t kPage = std::size_t{4} << 10;
constexpr std::size_t kHuge = std::size_t{2} << 20;
// Below kMapped, the heap does better. From there on a block is mapped on
// its own, so that freeing it gives its memory back at once: the parts that
// threads build and hand over are freed while the whole grows, and must not
// stay behind in the heap. From kDirect on, a block is large enough to be
// worth huge pages.
constexpr std::size_t kMapped = std::size_t{1} << 20;
constexpr std::size_t kDirect = 4 * kHuge;
std::size_t rounded(std::size_t bytes) {
  const std::size_t unit = bytes < kDirect ? kPage : kHuge;
  return (bytes + unit - 1) & ~(unit - 1);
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
  if (bytes >= kDirect) ::madvise(p, rounded(bytes), MADV_HUGEPAGE);
  return p;
}

void bigDeallocate(void* p, std::size_t bytes) noexcept {
  if (bytes < kMapped)
    std::free(p);
  else
    ::munmap(p, rounded(bytes));
}

}  // namespace relrule
