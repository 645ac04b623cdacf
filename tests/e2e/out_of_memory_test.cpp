// Running out of memory at every point of a run: the k-th allocation made
// from main on fails (alone, or with every one after it), for every k up to
// the last allocation of the run, on one thread and on several. Each run
// either ends with "relrule: error: out of memory", status 1, nothing on
// stdout and the old result file as it was, with nothing else beside it, or
// (when it could do without the memory) succeeds as a run without the
// failure does.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/run_binary.h"

namespace relrule::e2e {
namespace {

namespace fs = std::filesystem;

// The preloaded library that makes allocations fail; none in a build whose
// sanitizers own the allocator.
#ifdef RELRULE_FAILING_ALLOCATIONS
constexpr const char* kInjection = RELRULE_FAILING_ALLOCATIONS;
#else
constexpr const char* kInjection = nullptr;
#endif

// A small program that loads, joins, derives on several rounds and writes.
std::string smallInput() {
  return "path(X,Y)<-edge(X,Y)\n"
         "path(X,Z)<-path(X,Y),edge(Y,Z)\n"
         "named(N,Y)<-label(X,N),path(X,Y),Y>X\n"
         "\n"
         "edge(from,to)\n1,2\n2,3\n3,4\n4,1\n"
         "\n"
         "label(id,name)\n1,'one'\n3,'three'\n"
         "\n";
}

// Rows enough that loading, evaluating and writing are cut into chunks for
// the workers.
std::string threadedInput() {
  std::string input = "r(X,N)<-s(X,N),t(X)\nu(N)<-r(X,N),X>9990\n\ns(id,name)\n";
  for (int i = 0; i < 40000; ++i) input += std::to_string(i) + ",'n" + std::to_string(i) + "'\n";
  input += "\nt(id)\n";
  for (int i = 0; i < 40000; i += 3) input += std::to_string(i) + "\n";
  return input + "\n";
}

struct Case {
  const char* name;
  std::string input;
  std::vector<std::string> threads;
};

TEST(OutOfMemoryTest, EveryFailedAllocationIsReportedAndLeavesTheResult) {
  if (kInjection == nullptr)
    GTEST_SKIP() << "no allocation failure injection in this build (sanitizers own the allocator)";
  const std::vector<Case> cases = {
      {"small input", smallInput(), {"1", "4"}},
      {"input cut into chunks", threadedInput(), {"1", "4"}},
  };
  for (const Case& c : cases) {
    for (const std::string& threads : c.threads) {
      for (bool onwards : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + ", -j " + threads +
                     (onwards ? ", every allocation from k on fails" : ", the k-th fails alone"));
        ScratchDir dir;
        const std::string in = dir.file("in.txt"), out = dir.file("out.txt");
        const std::string seen = dir.file("seen");
        writeFile(in, c.input);
        const std::vector<std::string> args = {"-j", threads, "--no-progress", in, out};
        RunResult whole = runRelrule(args);
        ASSERT_EQ(whole.status, 0) << whole;
        const std::string fresh = readFile(out);
        const std::string old = "an older result\n";

        std::size_t k = 1, failed = 0;
        for (;; ++k) {
          SCOPED_TRACE("allocation " + std::to_string(k));
          writeFile(out, old);
          fs::remove(seen);
          RunResult run =
              runRelrule(args, StdoutTo::kFile, "", "/dev/null",
                         {std::string("LD_PRELOAD=") + kInjection,
                          "RELRULE_FAIL_ALLOCATION=" + std::to_string(k),
                          std::string("RELRULE_FAIL_ALLOCATION_ON=") + (onwards ? "1" : "0"),
                          "RELRULE_FAIL_ALLOCATION_SEEN=" + seen});
          if (!fs::exists(seen)) {
            // The run made fewer than k allocations: the end.
            EXPECT_EQ(run.status, 0) << run;
            EXPECT_EQ(readFile(out), fresh);
            break;
          }
          fs::remove(seen);
          if (run.status == 0) {
            EXPECT_EQ(run.out, whole.out);
            EXPECT_EQ(run.err, whole.err);  // the note on what --check would say, if any
            EXPECT_TRUE(readFile(out) == fresh) << "a run that succeeded wrote another result";
          } else {
            ++failed;
            EXPECT_EQ(run.status, 1) << run;
            EXPECT_EQ(run.err, "relrule: error: out of memory\n") << run;
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(readFile(out), old);
          }
          EXPECT_EQ(dir.entries(), (std::set<std::string>{"in.txt", "out.txt"}));
          if (::testing::Test::HasFailure() || k > 100000) break;
        }
        std::printf("%s, -j %s, %s: allocations 1 to %zu failed in turn, %zu runs out of memory\n",
                    c.name, threads.c_str(), onwards ? "from k on" : "k alone", k - 1, failed);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace relrule::e2e
