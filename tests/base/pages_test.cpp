// The page policy: prefaulting and discarding touch only the whole pages
// inside their range, whatever its alignment, on the heap and in mapped
// blocks, and prefaulting changes no byte.
#include "base/pages.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "base/big_allocator.h"
#include "base/workers.h"

namespace relrule {
namespace {

TEST(PagesTest, PageSizeIsThePowerOfTwoTheSystemUses) {
  const std::size_t page = pageSize();
  EXPECT_GE(page, 4096u);
  EXPECT_EQ(page & (page - 1), 0u);
  EXPECT_EQ(pageRounded(0), 0u);
  EXPECT_EQ(pageRounded(1), page);
  EXPECT_EQ(pageRounded(page), page);
  EXPECT_EQ(pageRounded(page + 1), 2 * page);
}

// Prefaulting changes no byte, inside the range or
// next to it, whether the block is on the heap or mapped, and whatever the
// range's alignment.
TEST(PagesTest, PrefaultingARangeKeepsEveryByte) {
  constexpr std::size_t kKiB = 1024, kMiB = 1024 * kKiB;
  for (std::size_t size : {200 * kKiB, 3 * kMiB + 7}) {
    auto* p = static_cast<unsigned char*>(bigAllocate(size));
    for (std::size_t i = 0; i < size; i += 997) p[i] = static_cast<unsigned char>(i * 13 + 1);
    prefault(p + 4095, size / 2);
    prefault(p, size);
    prefault(p + 1, 10);
    bool intact = true;
    for (std::size_t i = 0; i < size && intact; i += 997)
      intact = p[i] == static_cast<unsigned char>(i * 13 + 1);
    EXPECT_TRUE(intact) << size;
    bigDeallocate(p, size);
  }
}

// Discarding gives back only the pages wholly inside the range, which then
// read as zeros where the system clears them; no byte outside it changes, on the heap or in a
// mapped block, whatever the range's alignment. The same holds when the workers share the range,
// each a slice of it.
TEST(PagesTest, DiscardingARangeClearsOnlyItsWholePages) {
  constexpr std::size_t kKiB = 1024, kMiB = 1024 * kKiB;
  const std::size_t kPage = pageSize();
  Workers workers(3);
  workers.splitEverything(true);
  for (int way = 0; way < 3; ++way) {
    for (std::size_t size : {200 * kKiB, 3 * kMiB + 7}) {
      for (std::size_t from : {std::size_t{0}, std::size_t{1}, kPage - 1, 5 * kPage + 3}) {
        auto* p = static_cast<unsigned char*>(bigAllocate(size));
        auto pattern = [](std::size_t i) { return static_cast<unsigned char>(i % 251 + 1); };
        for (std::size_t i = 0; i < size; ++i) p[i] = pattern(i);
        const std::size_t length = size - from - 1;
        if (way == 0)
          discardBytes(p + from, length);
        else
          discardInParallel(p + from, length, way == 1 ? Workers::serial() : workers);
        const auto page = [&](std::size_t i) {
          return reinterpret_cast<std::uintptr_t>(p + i) / kPage;
        };
        // Pages wholly inside [from, from + length): from the first boundary at
        // or after from, to the last boundary at or before its end.
        const std::uintptr_t firstWhole =
            page(from) + (reinterpret_cast<std::uintptr_t>(p + from) % kPage != 0);
        const std::uintptr_t endWhole = page(from + length);
        bool outsideKept = true, insideCleared = true;
        for (std::size_t i = 0; i < size; ++i) {
          const bool cleared = page(i) >= firstWhole && page(i) < endWhole;
          if (cleared)
            insideCleared = insideCleared && (p[i] == 0 || !discardZeroes());
          else
            outsideKept = outsideKept && p[i] == pattern(i);
        }
        EXPECT_TRUE(outsideKept) << size << " from " << from << ", way " << way;
        EXPECT_TRUE(insideCleared) << size << " from " << from << ", way " << way;
        bigDeallocate(p, size);
      }
    }
  }
}

}  // namespace
}  // namespace relrule
