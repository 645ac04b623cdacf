// The worker pool: every index of a loop runs exactly once, loops follow one
// another without mixing, a failing task's exception reaches the caller, and
// the pool keeps working after it. The loops are many and short, so that a
// lost wake-up or an early return shows up as a hang or a missed index.
#include "base/workers.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "base/tuning.h"

namespace relrule {
namespace {

TEST(WorkersTest, EveryIndexRunsExactlyOnceInManyLoops) {
  for (unsigned threads : {1u, 2u, 3u, 7u}) {
    Workers workers(threads);
    for (std::size_t loop = 0; loop < 2000; ++loop) {
      const std::size_t count = loop % 37;
      std::vector<std::atomic<int>> runs(count);
      workers.forEach(count, [&](std::size_t i) { runs[i].fetch_add(1); });
      for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(runs[i].load(), 1) << threads << " threads, loop " << loop << ", index " << i;
    }
  }
}

TEST(WorkersTest, ALoopInsideATaskRunsOnItsThread) {
  Workers workers(4);
  std::vector<std::atomic<int>> runs(64);
  workers.forEach(8, [&](std::size_t i) {
    workers.forEach(8, [&](std::size_t j) { runs[i * 8 + j].fetch_add(1); });
  });
  for (std::size_t k = 0; k < runs.size(); ++k) EXPECT_EQ(runs[k].load(), 1) << k;
}

TEST(WorkersTest, AFailingTaskReachesTheCallerAndThePoolGoesOn) {
  Workers workers(3);
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> ran{0};
    EXPECT_THROW(workers.forEach(50,
                                 [&](std::size_t i) {
                                   ran.fetch_add(1);
                                   if (i == 7) throw std::runtime_error("chunk 7");
                                 }),
                 std::runtime_error);
    EXPECT_LE(ran.load(), 50);
    std::atomic<int> after{0};
    workers.forEach(50, [&](std::size_t) { after.fetch_add(1); });
    EXPECT_EQ(after.load(), 50);
  }
}

// The signals that interrupt a run go to the thread that started it, which
// holds them back while it writes the result file; a pool thread that took
// one would end the run with the file half-written.
TEST(WorkersTest, PoolThreadsLeaveInterruptingSignalsToTheCaller) {
  const int interrupting[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  const auto blocked = [&] {
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    int n = 0;
    for (int sig : interrupting) n += sigismember(&mask, sig);
    return n;
  };
  ASSERT_EQ(blocked(), 0) << "the test runs with the signals allowed";
  Workers workers(2);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> started{0}, poolRuns{0}, poolBlocked{0};
  workers.forEach(2, [&](std::size_t) {
    // Each index waits for the other, so that the pool thread takes one.
    started.fetch_add(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (started.load() < 2 && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    if (std::this_thread::get_id() == caller) return;
    poolRuns.fetch_add(1);
    poolBlocked.fetch_add(blocked());
  });
  ASSERT_EQ(poolRuns.load(), 1);
  EXPECT_EQ(poolBlocked.load(), 4);
  EXPECT_EQ(blocked(), 0) << "the caller's own mask is left as it was";
}

TEST(WorkersTest, ChunksCoverTheItemsInOrder) {
  Workers one(1), two(2), seven(7);
  EXPECT_EQ(one.chunks(1000000, 10), 1u);
  EXPECT_EQ(two.chunks(100, 1000), 1u);  // too small to split
  EXPECT_EQ(two.chunks(0, 1), 1u);
  EXPECT_GT(two.chunks(1000000, 1000), 1u);
  EXPECT_LE(seven.chunks(1000000, 1), 28u);
  seven.splitEverything(true);
  EXPECT_EQ(seven.chunks(3, 1000000), 3u);
  EXPECT_EQ(seven.chunks(1, 1000000), 1u);

  for (std::size_t items : {0u, 1u, 5u, 99u, 1000u}) {
    for (std::size_t n : {1u, 2u, 3u, 7u, 28u}) {
      EXPECT_EQ(chunkBegin(items, n, 0), 0u);
      EXPECT_EQ(chunkBegin(items, n, n), items);
      for (std::size_t i = 0; i < n; ++i)
        EXPECT_LE(chunkBegin(items, n, i), chunkBegin(items, n, i + 1)) << items << " " << n;
    }
  }
  EXPECT_GE(Workers::available(), 1u);
}

TEST(WorkersTest, SpreadChunksGoOutOnceEachAndTheFirstFarApart) {
  // The order under test, whatever RELRULE_TRICKS_OFF turns off.
  setTuningForTesting("", smallSizes());
  // A pool never has fewer than one thread; none counts as one.
  const std::pair<std::size_t, unsigned> cases[] = {{1, 0},   {2, 0},   {1, 1},   {7, 1},
                                                    {3, 2},   {60, 15}, {50, 15}, {5, 15},
                                                    {16, 15}, {61, 15}, {64, 7}};
  for (auto [count, threads] : cases) {
    std::vector<int> seen(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t c = spreadChunk(i, count, threads);
      ASSERT_LT(c, count) << count << " chunks, " << threads << " threads";
      ++seen[c];
    }
    for (std::size_t c = 0; c < count; ++c)
      EXPECT_EQ(seen[c], 1) << "chunk " << c << " of " << count << ", " << threads << " threads";
    // The chunks that start first begin rows of chunks that one thread would
    // otherwise take in turn.
    const std::size_t rows = std::max(threads, 1u);
    const std::size_t perRow = (count + rows - 1) / rows;
    for (std::size_t i = 0; i * perRow < count; ++i)
      EXPECT_EQ(spreadChunk(i, count, threads), i * perRow) << count << " " << threads;
  }
}

}  // namespace
}  // namespace relrule
