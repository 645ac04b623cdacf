// The command line and the result file as the shell sees them: arguments,
// exit status, console output, error messages, and how the result file is
// created, replaced or left alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_binary.h"

namespace relrule::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kInput = "r(X)<-s(X)\n\ns(a)\n'x'\n7\n";
const std::string kResult = "r(X)<-s(X)\n\ns(a)\n'x'\n7\n\nr(X)\n'x'\n7\n\n";

bool runningAsRoot() {
  return ::geteuid() == 0;
}

unsigned modeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0xFFFFFFFFu;
  return st.st_mode & 07777;
}

// A failed run: status 1 and exactly one stderr line that names the path and
// the reason.
void expectOneError(const RunResult& run, const std::string& path, const std::string& reason) {
  EXPECT_EQ(run.status, 1) << run;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_TRUE(!run.err.empty() && run.err.back() == '\n') << run.err;
  EXPECT_EQ(run.err.rfind("relrule: error: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
}

// A directory holding the input file in.txt.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { writeFile(in(), kInput); }
  std::string in() const { return dir_.file("in.txt"); }
  std::string out() const { return dir_.file("out.txt"); }

  ScratchDir dir_;
};

TEST_F(CliTest, SuccessWritesResultAndOneLineEnd) {
  RunResult run = runRelrule({in(), out()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readFile(out()), kResult);
  EXPECT_EQ(readFile(in()), kInput);
  // Nothing else, such as a temporary file, is left behind.
  EXPECT_EQ(dir_.entries(), (std::set<std::string>{"in.txt", "out.txt"}));
}

// A run large enough to start the worker threads writes the same result on
// every thread count, also when its input is a pipe whose size nobody knows.
TEST_F(CliTest, EveryThreadCountWritesTheSameResult) {
  std::string input = "g(X,Z)<-p(X,Y),p(Y,Z)\nf(X)<-p(X,'7'),X>3\n\np(A,B)\n";
  for (int i = 0; i < 60000; ++i) {
    input += std::to_string(i % 7919);
    input += i % 3 == 0 ? ",'" : ",";
    input += std::to_string(i * 31 % 7919);
    input += i % 3 == 0 ? "'\n" : "\n";
  }
  writeFile(in(), input);
  const RunResult one = runRelrule({"-j", "1", in(), out()});
  ASSERT_EQ(one.status, 0) << one;
  const std::string expected = readFile(out());
  ASSERT_GT(expected.size(), 2 * input.size());
  for (const char* threads : {"2", "7"}) {
    const RunResult run = runRelrule({"-j", threads, in(), out()});
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_TRUE(readFile(out()) == expected) << threads << " threads";
  }

  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    for (std::size_t done = 0; fd >= 0 && done < input.size();) {
      const ssize_t n =
          ::write(fd, input.data() + done, std::min<std::size_t>(4096, input.size() - done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (fd >= 0) ::close(fd);
  });
  const RunResult piped = runRelrule({"-j", "2", fifo, out()});
  writer.join();
  EXPECT_EQ(piped.status, 0) << piped;
  EXPECT_TRUE(readFile(out()) == expected) << "from a pipe";
}

TEST_F(CliTest, SamePathForInputAndResultReplacesTheInput) {
  RunResult run = runRelrule({in(), in()});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(readFile(in()), kResult);
  EXPECT_EQ(dir_.entries(), (std::set<std::string>{"in.txt"}));
}

// Paths without a directory part name files in the working directory.
TEST_F(CliTest, RelativePathsInWorkingDirectory) {
  RunResult run = runRelrule({"in.txt", "out.txt"}, StdoutTo::kFile, dir_.path());
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(readFile(out()), kResult);

  fs::create_symlink("out.txt", dir_.file("link"));
  run = runRelrule({"in.txt", "link"}, StdoutTo::kFile, dir_.path());
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_TRUE(fs::is_symlink(dir_.file("link")));
  EXPECT_EQ(readFile(out()), kResult);
  EXPECT_EQ(dir_.entries(), (std::set<std::string>{"in.txt", "out.txt", "link"}));
}

TEST_F(CliTest, LongerExistingResultIsReplacedWhole) {
  writeFile(out(), std::string(10000, 'z') + "\n");
  RunResult run = runRelrule({in(), out()});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(readFile(out()), kResult);
}

TEST_F(CliTest, ExtraArgumentsAreIgnored) {
  RunResult run = runRelrule({in(), out(), dir_.file("extra"), "--", "--help"});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readFile(out()), kResult);
  EXPECT_EQ(dir_.entries(), (std::set<std::string>{"in.txt", "out.txt"}));
}

TEST_F(CliTest, FewerThanTwoArgumentsIsAUsageError) {
  const std::vector<std::vector<std::string>> cases = {{}, {in()}, {"--helpx"}, {"-help"}};
  for (const auto& args : cases) {
    RunResult run = runRelrule(args);
    std::string shown = args.empty() ? "(none)" : args[0];
    EXPECT_EQ(run.status, 2) << shown << ": " << run;
    EXPECT_NE(run.err.find("usage: relrule"), std::string::npos) << shown << ": " << run;
    EXPECT_EQ(run.out, "") << shown;
  }
  EXPECT_EQ(dir_.entries(), (std::set<std::string>{"in.txt"}));
}

TEST(Cli, HelpAndVersionGoToStdout) {
  struct Case {
    const char* arg;
    const char* starts;  // what stdout begins with
  };
  const Case cases[] = {{"-h", "usage: relrule"}, {"--help", "usage: relrule"}, {"--version", ""}};
  for (const Case& c : cases) {
    RunResult run = runRelrule({c.arg});
    EXPECT_EQ(run.status, 0) << c.arg << ": " << run;
    EXPECT_EQ(run.err, "") << c.arg;
    EXPECT_EQ(run.out.rfind(c.starts, 0), 0u) << c.arg << ": " << run.out;
    EXPECT_TRUE(!run.out.empty() && run.out.back() == '\n') << c.arg << ": " << run.out;
  }
  RunResult version = runRelrule({"--version"});
  EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1) << version.out;
  EXPECT_TRUE(std::any_of(version.out.begin(), version.out.end(), [](unsigned char ch) {
    return std::isdigit(ch) != 0;
  })) << version.out;
}

TEST(Cli, UnreadableInputFailsAndLeavesTheResultAlone) {
  struct Case {
    const char* kind;
    int err;  // the OS reason the message must give
  };
  const Case cases[] = {{"missing", ENOENT}, {"directory", EISDIR}, {"no permission", EACCES}};
  const std::string previous = "previous result\nkept\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ScratchDir dir;
    const std::string input = dir.file("input");
    if (c.err == EISDIR) {
      fs::create_directory(input);
    } else if (c.err == EACCES) {
      if (runningAsRoot()) continue;  // root reads the file all the same
      writeFile(input, kInput);
      fs::permissions(input, fs::perms::none);
    }
    writeFile(dir.file("result"), previous);
    const std::set<std::string> before = dir.entries();

    RunResult run = runRelrule({input, dir.file("result")});
    expectOneError(run, input, std::strerror(c.err));
    EXPECT_EQ(readFile(dir.file("result")), previous);
    EXPECT_EQ(dir.entries(), before);
  }
}

TEST_F(CliTest, ResultInMissingDirectoryFails) {
  const std::string result = dir_.file("no/such/out.txt");
  RunResult run = runRelrule({in(), result});
  expectOneError(run, result, std::strerror(ENOENT));
  EXPECT_EQ(dir_.entries(), (std::set<std::string>{"in.txt"}));
}

TEST_F(CliTest, ResultInReadOnlyDirectoryFails) {
  if (runningAsRoot()) GTEST_SKIP() << "root may write into a read-only directory";
  fs::create_directory(dir_.file("ro"));
  fs::permissions(dir_.file("ro"), fs::perms::owner_read | fs::perms::owner_exec);
  const std::string result = dir_.file("ro/out.txt");
  RunResult run = runRelrule({in(), result});
  expectOneError(run, result, std::strerror(EACCES));
  EXPECT_TRUE(dir_.entries("ro").empty());
}

TEST(Cli, ResultOnFullDeviceFails) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ScratchDir dir;
  writeFile(dir.file("in.txt"), kInput);
  RunResult run = runRelrule({dir.file("in.txt"), "/dev/full"});
  expectOneError(run, "/dev/full", std::strerror(ENOSPC));
}

// The result goes to the file a link names; the link stays as it was.
TEST_F(CliTest, ResultThroughSymbolicLink) {
  struct Case {
    const char* name;
    const char* link;    // created at links/<name>
    bool targetExists;   // whether target/file exists before the run
    const char* second;  // a further link in the chain, or nullptr
  };
  const Case cases[] = {
      {"relative", "../target/file", true, nullptr},
      {"absolute", "", true, nullptr},  // "" stands for the absolute target path
      {"dangling", "../target/file", false, nullptr},
      {"chain", "hop", true, "../target/file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    fs::create_directory(dir.file("links"));
    fs::create_directory(dir.file("target"));
    const std::string target = dir.file("target/file");
    if (c.targetExists) writeFile(target, "old target content that is longer than the result\n");
    const std::string linkText = *c.link ? c.link : target;
    const std::string link = dir.file("links/result");
    fs::create_symlink(linkText, link);
    if (c.second) fs::create_symlink(c.second, dir.file("links/hop"));

    RunResult run = runRelrule({in(), link});
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link).string(), linkText);
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(readFile(target), kResult);
    EXPECT_EQ(dir.entries("target"), (std::set<std::string>{"file"}));
    EXPECT_EQ(dir.entries("links").count("result"), 1u);
    EXPECT_EQ(dir.entries("links").size(), c.second ? 2u : 1u);
  }
}

// Links that lead round in a loop name no file: the run fails as opening the
// path would, and the links stay.
TEST_F(CliTest, ResultThroughALoopOfLinksFails) {
  fs::create_symlink("b", dir_.file("a"));
  fs::create_symlink("a", dir_.file("b"));
  RunResult run = runRelrule({in(), dir_.file("a")});
  expectOneError(run, dir_.file("a"), std::strerror(ELOOP));
  EXPECT_TRUE(fs::is_symlink(dir_.file("a")));
  EXPECT_EQ(fs::read_symlink(dir_.file("a")).string(), "b");
  EXPECT_EQ(dir_.entries(), (std::set<std::string>{"in.txt", "a", "b"}));
}

// /dev/stdout is no file to replace: the result is written into whatever
// standard output is, followed by the program's own line end. The same holds
// for a link to it and for /dev/fd/1.
TEST_F(CliTest, ResultToStandardOutput) {
  fs::create_symlink("/dev/stdout", dir_.file("to-stdout"));
  struct Case {
    std::string path;
    StdoutTo to;
  };
  const Case cases[] = {
      {"/dev/stdout", StdoutTo::kPipe},
      {"/dev/stdout", StdoutTo::kFile},
      {"/dev/fd/1", StdoutTo::kPipe},
      {"/dev/fd/1", StdoutTo::kFile},
      {dir_.file("to-stdout"), StdoutTo::kPipe},
      {dir_.file("to-stdout"), StdoutTo::kFile},
  };
  for (const Case& c : cases) {
    const char* to = c.to == StdoutTo::kPipe ? "stdout is a pipe" : "stdout is a file";
    RunResult run = runRelrule({in(), c.path}, c.to);
    EXPECT_EQ(run.status, 0) << c.path << ", " << to << ": " << run;
    EXPECT_EQ(run.err, "") << c.path << ", " << to;
    EXPECT_EQ(run.out, kResult + "\n") << c.path << ", " << to;
  }
  EXPECT_TRUE(fs::is_symlink(dir_.file("to-stdout")));
}

// A named pipe is written in place, not replaced by a regular file.
TEST_F(CliTest, ResultIntoNamedPipe) {
  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  // A reader that is open before the run lets the program open the pipe
  // without waiting; the result fits into the pipe's buffer.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  RunResult run = runRelrule({in(), fifo});
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  ::close(reader);
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(got, kResult);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(dir_.entries(), (std::set<std::string>{"in.txt", "fifo"}));
}

// Sets the process umask, which a spawned child inherits, for one scope.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t old_;
};

TEST_F(CliTest, NewResultFileModeFollowsUmask) {
  const mode_t masks[] = {022, 077, 002, 0, 0222};
  for (mode_t mask : masks) {
    const std::string result = dir_.file("new-" + std::to_string(mask));
    RunResult run;
    {
      UmaskScope scope(mask);
      run = runRelrule({in(), result});
    }
    EXPECT_EQ(run.status, 0) << "umask " << std::oct << mask << ": " << run;
    EXPECT_EQ(modeOf(result), 0666u & ~mask) << "umask " << std::oct << mask;
    EXPECT_EQ(readFile(result), kResult) << "umask " << std::oct << mask;
  }
}

TEST_F(CliTest, ExistingResultFileKeepsItsMode) {
  const mode_t modes[] = {0600, 0640, 0604, 0755, 0660};
  UmaskScope scope(022);
  for (mode_t mode : modes) {
    writeFile(out(), "old\n");
    ASSERT_EQ(::chmod(out().c_str(), mode), 0);
    RunResult run = runRelrule({in(), out()});
    EXPECT_EQ(run.status, 0) << "mode " << std::oct << mode << ": " << run;
    EXPECT_EQ(readFile(out()), kResult);
    EXPECT_EQ(modeOf(out()), static_cast<unsigned>(mode)) << "mode " << std::oct << mode;
  }
}

// A rule whose cross product (2000^3 rows) cannot fit in memory: the run must
// end with one "out of memory" line, exit 1 and the old result untouched.
TEST_F(CliTest, RunningOutOfMemoryLeavesTheResultAlone) {
  std::string input = "r(X,Y,Z)<-a(X),b(Y),c(Z)\n\n";
  for (const char* name : {"a", "b", "c"}) {
    input += std::string(name) + "(v)\n";
    for (int i = 0; i < 2000; ++i) input += std::to_string(i) + "\n";
    input += "\n";
  }
  writeFile(in(), input);
  const std::string previous = "previous result\n";
  writeFile(out(), previous);
  const std::set<std::string> before = dir_.entries();

  RunResult run = runRelrule({in(), out()});
  EXPECT_EQ(run.status, 1) << run;
  EXPECT_EQ(run.err, "relrule: error: out of memory\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(readFile(out()), previous);
  EXPECT_EQ(dir_.entries(), before);
}

// Runs a shell command line and gives its exit status.
int shellStatus(const std::string& command) {
  int status = std::system(("bash -c '" + command + "'").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(CliTest, ResultWithTheLongestAllowedNameIsWritten) {
  const std::string result = dir_.file(std::string(255, 'r'));
  RunResult run = runRelrule({in(), result});
  EXPECT_EQ(run.status, 0) << run;
  EXPECT_EQ(readFile(result), kResult);
}

// Output that nobody reads any more, or that cannot be stored, is a failure
// with a message, not a silent death or a success.
TEST_F(CliTest, FailedWritesToStandardOutputAreReported) {
  std::string big = "r(X)<-s(X)\n\ns(a)\n";
  for (int i = 0; i < 200000; ++i) big += "'some value'\n";
  writeFile(in(), big);
  const std::string bin = RELRULE_BINARY;
  const std::string err = dir_.file("err");
  EXPECT_EQ(shellStatus("set -o pipefail; " + bin + " " + in() + " /dev/stdout 2>" + err +
                        " | head -c 10 >/dev/null"),
            1);
  EXPECT_EQ(readFile(err), "relrule: error: cannot write result file '/dev/stdout': Broken pipe\n");

  writeFile(in(), kInput);
  EXPECT_EQ(shellStatus(bin + " " + in() + " " + out() + " >/dev/full 2>" + err), 1);
  EXPECT_EQ(readFile(err), "relrule: error: cannot write to standard output\n");
}

// Replacing a file through a temporary one must not get round its
// permissions: a result file we may not write stays as it is.
TEST_F(CliTest, ReadOnlyResultFileIsNotReplaced) {
  if (runningAsRoot()) GTEST_SKIP() << "root may write a read-only file";
  writeFile(out(), "kept\n");
  fs::permissions(out(), fs::perms::owner_read);
  RunResult run = runRelrule({in(), out()});
  expectOneError(run, out(), std::strerror(EACCES));
  EXPECT_EQ(readFile(out()), "kept\n");
}

}  // namespace
}  // namespace relrule::e2e
