// Pages: the page policy of the large arrays. An array about to be written
// from start to end is prefaulted (its pages mapped in by one madvise call
// rather than one page fault each), and a part of an array that holds
// nothing is given back to the system (its pages discarded). Both only
// ever save time or memory: an array reads the same with or without them.
// The page size is read from the system once.
#pragma once

#include <cstddef>

namespace relrule {

class Workers;

// The system's page size (sysconf), read once.
std::size_t pageSize() noexcept;
// bytes rounded up to whole pages.
std::size_t pageRounded(std::size_t bytes) noexcept;

// Prefaults the pages that lie wholly inside [p, p + bytes) of an array
// about to be written there. Under some hypervisors a page fault per page
// costs several times as much as one call for them all. Small ranges are
// left to fault, and so is everything where the system cannot prefault or
// while another thread is prefaulting.
void prefaultBytes(void* p, std::size_t bytes) noexcept;
template <typename T>
void prefault(T* first, std::size_t count) noexcept {
  prefaultBytes(static_cast<void*>(first),
                count * sizeof(T));  // NOLINT(bugprone-sizeof-expression)
}
// prefault for an array that the workers then fill: only when they are one
// thread. On several, the threads fault in the parts they fill in parallel,
// sooner than one thread could prefault them all.
template <typename T>
void prefaultForOne(T* first, std::size_t count, unsigned threads) noexcept {
  if (threads == 1) prefault(first, count);
}

// Discards the pages that lie wholly inside [p, p + bytes) of an array, a
// part of it that holds nothing: they stay in the array, read as zeros when
// next touched (see discardZeroes), and cost no memory until then. Small
// ranges are left as they are.
void discardBytes(void* p, std::size_t bytes) noexcept;
// Do discarded pages read as zeros here? Where they do not, they may keep
// what they held.
bool discardZeroes() noexcept;
// discardBytes for a large array, the workers each taking a slice of it in
// parallel: the kernel's work of freeing the pages is then not left to one
// thread while the others wait (freeing a join index of 10,000,000 rows took
// one thread 35 ms).
void discardInParallel(void* p, std::size_t bytes, Workers& workers) noexcept;

}  // namespace relrule
