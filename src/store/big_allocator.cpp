#include "store/big_allocator.h"

#include <sys/mman.h>

#include <cstdlib>

namespace relrule {
namespace {
constexpr std::size_t kHuge = std::size_t{2} << 20;
constexpr std::size_t kDirect = 4 * kHuge;  // below this, the heap does better
std::size_t rounded(std::size_t bytes) {
  return (bytes + kHuge - 1) & ~(kHuge - 1);
}
}  // namespace

void* bigAllocate(std::size_t bytes) {
  if (bytes < kDirect) {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  void* p =
      ::mmap(nullptr, rounded(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  ::madvise(p, rounded(bytes), MADV_HUGEPAGE);
  return p;
}

void bigDeallocate(void* p, std::size_t bytes) noexcept {
  if (bytes < kDirect)
    std::free(p);
  else
    ::munmap(p, rounded(bytes));
}

}  // namespace relrule
