// BigAllocator: blocks from the heap and blocks mapped directly hold what is
// written to them, and vectors and moved blocks keep their contents as they
// grow or shrink from one kind of block into the other.
#include "base/big_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/workers.h"

namespace relrule {
namespace {

TEST(BigAllocatorTest, BlocksOfEverySizeHoldTheirBytes) {
  for (std::size_t size :
       {std::size_t{1}, std::size_t{4096}, std::size_t{300} << 10, (std::size_t{8} << 20) - 1,
        std::size_t{8} << 20, (std::size_t{8} << 20) + 1, std::size_t{64} << 20}) {
    auto* p = static_cast<unsigned char*>(bigAllocate(size));
    ASSERT_NE(p, nullptr) << size;
    for (std::size_t i = 0; i < size; i += 4093) p[i] = static_cast<unsigned char>(i * 7);
    p[size - 1] = 0xA5;
    bool intact = p[size - 1] == 0xA5;
    for (std::size_t i = 0; i + 1 < size; i += 4093)
      intact = intact && p[i] == static_cast<unsigned char>(i * 7);
    EXPECT_TRUE(intact) << size;
    bigDeallocate(p, size);
  }
}

TEST(BigAllocatorTest, GrowingVectorsKeepTheirContents) {
  constexpr std::uint64_t kMul = 2654435761;
  std::vector<std::uint64_t, BigAllocator<std::uint64_t>> v;
  const std::uint64_t n = std::uint64_t{3} << 20;  // 24 MiB: well into mapped blocks
  for (std::uint64_t i = 0; i < n; ++i) v.push_back(i * kMul);
  bool intact = v.size() == n;
  for (std::uint64_t i = 0; i < n && intact; ++i) intact = v[i] == i * kMul;
  EXPECT_TRUE(intact);
  v.resize(10);
  v.shrink_to_fit();
  EXPECT_EQ(v[9], 9 * kMul);
}

// Every move between the two kinds of block, and within each, keeps the
// bytes in use; between mapped blocks the pages move rather than the bytes.
TEST(BigAllocatorTest, MovedBlocksKeepTheBytesInUse) {
  constexpr std::size_t kKiB = 1024, kMiB = 1024 * kKiB;
  struct Move {
    std::size_t from, to, kept;
  };
  for (const Move& m : {Move{300 * kKiB, 600 * kKiB, 300 * kKiB},   // heap to heap
                        Move{600 * kKiB, 3 * kMiB, 500 * kKiB},     // heap to mapped
                        Move{2 * kMiB, 9 * kMiB + 5, 2 * kMiB},     // mapped, growing
                        Move{9 * kMiB, 1 * kMiB, 1 * kMiB - 3},     // mapped, shrinking
                        Move{4 * kMiB, 100 * kKiB, 100 * kKiB}}) {  // mapped to heap
    auto* p = static_cast<unsigned char*>(bigAllocate(m.from));
    for (std::size_t i = 0; i < m.kept; ++i) p[i] = static_cast<unsigned char>(i * 31 + i / 4093);
    auto* q = static_cast<unsigned char*>(bigReallocate(p, m.from, m.to, m.kept));
    bool intact = true;
    for (std::size_t i = 0; i < m.kept && intact; ++i)
      intact = q[i] == static_cast<unsigned char>(i * 31 + i / 4093);
    EXPECT_TRUE(intact) << m.from << " to " << m.to;
    q[m.to - 1] = 0x5A;  // the whole new block is there to write
    bigDeallocate(q, m.to);
  }
}

}  // namespace
}  // namespace relrule
