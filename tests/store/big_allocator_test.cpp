// BigAllocator: blocks from the heap and blocks mapped directly hold what is
// written to them, and vectors keep their contents as they grow from one
// kind of block into the other.
#include "store/big_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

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

}  // namespace
}  // namespace relrule
