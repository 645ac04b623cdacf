// The progress line, seen through a pseudo-terminal: it appears on a
// terminal once a run takes more than about a second, and the screen holds
// nothing of it when the run ends; with --no-progress, or when stderr is not
// a terminal, it never appears. The input comes through a FIFO that is fed
// slowly, which makes the run take its time without heavy work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_binary.h"

namespace relrule::e2e {
namespace {

const std::string kEarly = "r(X)<-s(X)\n";
const std::string kLate = "\ns(a)\n'x'\n7\n";

// Writes early into the FIFO once the program opens it, waits, then writes
// late and closes it.
void feed(const std::string& fifo, std::chrono::milliseconds pause) {
  int fd = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
    fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // ENXIO until a reader opens it
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (fd < 0) return;
  ::fcntl(fd, F_SETFL, 0);
  auto put = [fd](const std::string& s) { return ::write(fd, s.data(), s.size()); };
  put(kEarly);
  std::this_thread::sleep_for(pause);
  put(kLate);
  ::close(fd);
}

struct TerminalRun {
  int status = -1;
  std::string bytes;  // everything the terminal received
};

// Runs relrule with stdin, stdout and stderr on a new pseudo-terminal.
TerminalRun runOnTerminal(std::vector<std::string> args, const std::string& fifo,
                          std::chrono::milliseconds pause) {
  args.insert(args.begin(), RELRULE_BINARY);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "forkpty");
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  std::thread feeder(feed, fifo, pause);
  TerminalRun run;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the program has exited and closed the terminal
    run.bytes.append(buf, static_cast<std::size_t>(n));
  }
  feeder.join();
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  ::close(master);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return run;
}

// What a terminal shows once it has received bytes: carriage return, line
// feed, and "erase to the end of the line" are all the program may use.
std::vector<std::string> screen(const std::string& bytes) {
  std::vector<std::string> lines(1);
  std::size_t row = 0, col = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      if (++row == lines.size()) lines.emplace_back();
    } else if (bytes.compare(i, 3, "\x1b[K") == 0) {
      lines[row].resize(std::min(col, lines[row].size()));
      i += 2;
    } else {
      if (lines[row].size() <= col) lines[row].resize(col + 1, ' ');
      lines[row][col++] = c;
    }
  }
  return lines;
}

bool blank(const std::vector<std::string>& lines) {
  for (const std::string& l : lines)
    if (l.find_first_not_of(' ') != std::string::npos) return false;
  return true;
}

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fifo_ = dir_.file("in.fifo");
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  }
  ScratchDir dir_;
  std::string fifo_;
};

TEST_F(ProgressTest, ShowsOnATerminalDuringALongRunAndLeavesNothingBehind) {
  TerminalRun run =
      runOnTerminal({fifo_, dir_.file("out.txt")}, fifo_, std::chrono::milliseconds(1800));
  EXPECT_EQ(run.status, 0) << run.bytes;
  EXPECT_NE(run.bytes.find("\rrelrule: loading the input"), std::string::npos) << run.bytes;
  EXPECT_TRUE(blank(screen(run.bytes))) << run.bytes;
  EXPECT_EQ(readFile(dir_.file("out.txt")), kEarly + kLate + "\nr(X)\n'x'\n7\n\n");
}

// A result written to the terminal itself is not interleaved with the line.
TEST_F(ProgressTest, NoneWhenTheResultGoesToTheSameTerminal) {
  TerminalRun run = runOnTerminal({fifo_, "/dev/stderr"}, fifo_, std::chrono::milliseconds(1500));
  EXPECT_EQ(run.status, 0) << run.bytes;
  EXPECT_EQ(run.bytes.find("relrule"), std::string::npos) << run.bytes;
  std::string shown;  // the result as the terminal writes it, then the one line end
  for (char c : kEarly + kLate + "\nr(X)\n'x'\n7\n\n\n")
    shown += c == '\n' ? "\r\n" : std::string(1, c);
  EXPECT_EQ(run.bytes, shown);
}

TEST_F(ProgressTest, NoProgressKeepsTheTerminalQuiet) {
  TerminalRun run = runOnTerminal({"--no-progress", fifo_, dir_.file("out.txt")}, fifo_,
                                  std::chrono::milliseconds(1500));
  EXPECT_EQ(run.status, 0) << run.bytes;
  EXPECT_EQ(run.bytes, "\r\n");  // the one line end, as the terminal writes it
}

TEST_F(ProgressTest, NothingWhenStderrIsNoTerminal) {
  std::thread feeder(feed, fifo_, std::chrono::milliseconds(1500));
  RunResult run = runRelrule({fifo_, dir_.file("out.txt")});
  feeder.join();
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "\n");
}

}  // namespace
}  // namespace relrule::e2e
