// A run killed at any moment, outright (SIGKILL, as the out-of-memory killer
// sends it) or by SIGTERM, on the test's temporary file system and on
// tmpfs: the result is the old one or the whole new one, or absent when
// there was none, and the directory holds nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "e2e/run_binary.h"

namespace relrule::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Starts relrule with args, its output streams to /dev/null.
pid_t start(const std::vector<std::string>& args) {
  std::vector<std::string> store{RELRULE_BINARY};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, store[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "posix_spawn");
  return pid;
}

// Waits for pid; true when it ended by itself with status 0, false when a
// signal ended it.
bool finished(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  if (WIFSIGNALED(status)) return false;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return true;
}

// A directory under `under`, removed with everything in it.
class Dir {
 public:
  explicit Dir(const std::string& under) {
    std::string templ = under + "/relrule-kill-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = templ;
  }
  ~Dir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.insert(e.path().filename().string());
    return names;
  }

 private:
  std::string path_;
};

// An input whose result is some tens of megabytes: a relation copied by a
// rule, so that most of the run's time goes to writing the result.
std::string largeInput() {
  std::string input = "r(X,Y,Z)<-s(X,Y,Z)\n\ns(a,b,c)\n";
  for (int i = 0; i < 400000; ++i)
    input += std::to_string(i) + ",'some text in row " + std::to_string(i) + "'," +
             std::to_string(i * 7) + "\n";
  return input;
}

TEST(KillTest, AKilledRunLeavesTheOldResultOrTheNewOneAndNothingElse) {
#ifdef RELRULE_PORTABLE
  GTEST_SKIP() << "a portable build writes through a named temporary file, which a SIGKILL at "
                  "the rename can leave behind: only anonymous files (O_TMPFILE) avoid that";
#endif
  std::string tmp = ::testing::TempDir();
  if (!tmp.empty() && tmp.back() == '/') tmp.pop_back();
  std::vector<std::string> places{tmp};
  if (fs::is_directory("/dev/shm")) places.push_back("/dev/shm");
  const std::string input = largeInput();
  const std::string old = "an older result\n";
  constexpr int kTrials = 40;
  // A run may leave the last step of replacing the file, the rename, to a
  // helper process of its own, which outlives a kill: this process adopts
  // it, to wait for it before looking.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

  for (const std::string& place : places) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(place + ", -j " + threads);
      Dir dir(place);
      const std::string in = dir.file("in.txt"), out = dir.file("out.txt");
      writeFile(in, input);
      // Whole runs, to know the new result and how long a run takes: the
      // quickest of three, as the machine may be busy.
      Clock::duration whole = Clock::duration::max();
      for (int i = 0; i < 3; ++i) {
        const auto begin = Clock::now();
        ASSERT_TRUE(finished(start({"-j", threads, "--no-progress", in, out})));
        whole = std::min(whole, Clock::now() - begin);
      }
      const std::string fresh = readFile(out);
      ASSERT_GT(fresh.size(), std::size_t{20} << 20);

      // SIGKILL, which nothing holds back, and SIGTERM, which a run holds
      // back only while a temporary file has a name.
      for (const int sig : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(sig == SIGKILL ? "SIGKILL" : "SIGTERM");
        const int trials = sig == SIGKILL ? kTrials : kTrials / 2;
        int killed = 0, keptOld = 0, absent = 0, replaced = 0, outlived = 0;
        for (int trial = 0; trial < trials; ++trial) {
          SCOPED_TRACE("trial " + std::to_string(trial));
          // Half the trials replace a result, half make a new one; the kills
          // fall evenly over a little more than a whole run's time.
          const bool existed = trial % 2 == 0;
          if (existed) {
            writeFile(out, old);
          } else {
            fs::remove(out);
          }
          const auto delay = whole * (trial + 0.5) * 1.2 / trials;
          const pid_t pid = start({"-j", threads, "--no-progress", in, out});
          std::this_thread::sleep_for(delay);
          ::kill(pid, sig);
          killed += finished(pid) ? 0 : 1;
          while (::waitpid(-1, nullptr, 0) > 0) ++outlived;

          if (!fs::exists(out)) {
            EXPECT_FALSE(existed);
            ++absent;
            EXPECT_EQ(dir.entries(), std::set<std::string>{"in.txt"});
            continue;
          }
          const std::string now = readFile(out);
          if (now == old) {
            EXPECT_TRUE(existed);
            ++keptOld;
          } else {
            EXPECT_EQ(now.size(), fresh.size());
            EXPECT_TRUE(now == fresh) << "the result is neither the old one nor the new one";
            ++replaced;
          }
          EXPECT_EQ(dir.entries(), (std::set<std::string>{"in.txt", "out.txt"}));
        }
        // Some kills must have landed before the end, or the test shows
        // nothing.
        EXPECT_GT(keptOld + absent, trials / 8);
        std::printf(
            "%s, -j %s, %s: %d trials, a run took %.0f ms, %d killed before the end; "
            "%d old results kept, %d left absent, %d whole new ones (%d put in place by a "
            "helper after the kill)\n",
            place.c_str(), threads, sig == SIGKILL ? "SIGKILL" : "SIGTERM", trials,
            std::chrono::duration<double, std::milli>(whole).count(), killed, keptOld, absent,
            replaced, outlived);
      }
    }
  }
}

}  // namespace
}  // namespace relrule::e2e
