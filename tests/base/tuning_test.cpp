// The tuning table: every trick and size has one entry with a name of its
// own, the switches parse as the environment gives them, and the small sizes
// make a loop over a few rows split on several threads.
#include "base/tuning.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "base/workers.h"

namespace relrule {
namespace {

// Starts from the defaults, whatever the environment sets, and restores
// them whatever a test leaves behind.
class TuningTest : public ::testing::Test {
 protected:
  void SetUp() override { setTuningForTesting("", false); }
  void TearDown() override { setTuningForTesting("", false); }
};

TEST_F(TuningTest, EveryEntryHasItsPlaceAndANameOfItsOwn) {
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < static_cast<std::size_t>(Trick::kCount); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(kTricks[i].trick), i) << kTricks[i].name;
    EXPECT_FALSE(kTricks[i].buys.empty()) << kTricks[i].name;
    EXPECT_TRUE(names.insert(kTricks[i].name).second) << kTricks[i].name;
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(Size::kCount); ++i) {
    const SizeInfo& size = kSizes[i];
    EXPECT_EQ(static_cast<std::size_t>(size.size), i) << size.name;
    EXPECT_FALSE(size.why.empty()) << size.name;
    EXPECT_TRUE(names.insert(size.name).second) << size.name;
    EXPECT_GE(size.small, 1u) << size.name;
    EXPECT_LE(size.small, size.normal) << size.name;
  }
}

TEST_F(TuningTest, SwitchesTurnOffTheTricksTheyName) {
  const std::string_view first = kTricks[0].name;
  const std::string firstInList = std::string(first) + ",no-such-trick";
  const struct {
    std::string_view off;
    bool firstOn;
  } cases[] = {
      {"", true},     {first, false}, {firstInList, false}, {"no-such-trick", true},
      {"all", false}, {",", true},
  };
  for (const auto& c : cases) {
    setTuningForTesting(c.off, false);
    EXPECT_EQ(trickOn(kTricks[0].trick), c.firstOn) << "RELRULE_TRICKS_OFF=" << c.off;
  }
}

TEST_F(TuningTest, SmallSizesSplitAFewRowsOverTheThreads) {
  const Workers two(2);
  for (std::size_t i = 0; i < static_cast<std::size_t>(Size::kCount); ++i)
    EXPECT_EQ(sizeOf(kSizes[i].size), kSizes[i].normal) << kSizes[i].name;
  EXPECT_EQ(two.chunks(100, Workers::rowGrain()), 1u);
  setTuningForTesting("", true);
  for (std::size_t i = 0; i < static_cast<std::size_t>(Size::kCount); ++i)
    EXPECT_EQ(sizeOf(kSizes[i].size), kSizes[i].small) << kSizes[i].name;
  EXPECT_GT(two.chunks(100, Workers::rowGrain()), 1u);
  EXPECT_TRUE(smallSizes());
}

}  // namespace
}  // namespace relrule
