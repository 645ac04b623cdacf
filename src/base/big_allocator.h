// BigAllocator: a std::allocator replacement for the large arrays of the
// relation store (cells, row ends, view slots). Blocks from a megabyte on are
// mapped directly, so that freeing them returns their memory at once; smaller
// blocks come from the ordinary heap.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace relrule {

void* bigAllocate(std::size_t bytes);
void bigDeallocate(void* p, std::size_t bytes) noexcept;
// Moves a block of oldBytes, of which the first keptBytes are in use, to one
// of newBytes, as allocating, copying those bytes and freeing would: gives
// the new block. Between mapped blocks the pages themselves move (mremap,
// where the system has it), so that a
// large array grows without copying its contents or touching fresh pages
// for them, and shrinks in place. On failure it throws std::bad_alloc and
// the old block stays as it was.
void* bigReallocate(void* p, std::size_t oldBytes, std::size_t newBytes, std::size_t keptBytes);
// The size a block of oldBytes that must hold wantedBytes should grow to:
// twice its size, or wantedBytes if more. An array that keeps growing past
// a few pages (a head that rule after rule appends to) gets a mapped block
// at once, even if it is only partly used: its unused pages cost nothing
// until they are written, and from then on it grows by moving pages
// (bigReallocate) rather than by copying its cells into fresh ones.
std::size_t bigGrownSize(std::size_t oldBytes, std::size_t wantedBytes) noexcept;
// The size a block of oldBytes is best shrunk to when newBytes of it are in
// use: newBytes, except that a mapped block stays mapped, a megabyte at
// least, so that it shrinks in place rather than being copied onto the heap.
std::size_t bigShrunkSize(std::size_t oldBytes, std::size_t newBytes) noexcept;
template <typename T>
struct BigAllocator {
  using value_type = T;
  BigAllocator() = default;
  template <typename U>
  BigAllocator(const BigAllocator<U>&) noexcept {}

  // T may itself be a pointer (views hold const Field*): sizeof(T) is meant.
  static constexpr std::size_t kSize = sizeof(T);  // NOLINT(bugprone-sizeof-expression)

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / kSize) throw std::bad_alloc();
    return static_cast<T*>(bigAllocate(n * kSize));
  }
  void deallocate(T* p, std::size_t n) noexcept { bigDeallocate(p, n * kSize); }

  // Growing a vector of plain values (slots, row ends) leaves the new ones
  // unset instead of zeroing them, so that the threads that fill a large
  // result in chunks are the first to touch its pages.
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <typename U>
  bool operator==(const BigAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace relrule
