// Writing a file whole or not at all, through an anonymous new file and
// through the named temporary file that stands in where the file system
// offers none: what the directory holds while and after the file is written,
// what a failed write leaves, and the kept mode, links and held signals.
#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/io_error.h"

namespace relrule {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void writeAll(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

bool interruptHeld() {
  sigset_t now;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, SIGINT) == 1 && sigismember(&now, SIGTERM) == 1;
}

// A scratch directory on the test's temporary file system, and one on tmpfs
// when the machine has it: both offer anonymous files.
class Scratch {
 public:
  explicit Scratch(const std::string& under) {
    std::string templ = under + "/relrule-atomic-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = templ;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.insert(e.path().filename().string());
    return names;
  }

 private:
  std::string path_;
};

struct Setting {
  const char* name;
  bool named;         // the named temporary file, as without anonymous files
  std::string under;  // where the scratch directory goes
};

std::vector<Setting> settings() {
  std::string tmp = ::testing::TempDir();
  if (!tmp.empty() && tmp.back() == '/') tmp.pop_back();
  std::vector<Setting> all = {{"anonymous", false, tmp}, {"named", true, tmp}};
  if (fs::is_directory("/dev/shm")) {
    all.push_back({"anonymous on tmpfs", false, "/dev/shm"});
    all.push_back({"named on tmpfs", true, "/dev/shm"});
  }
#ifdef RELRULE_PORTABLE
  // Anonymous files are Linux's (O_TMPFILE): a portable build makes named
  // ones only.
  std::erase_if(all, [](const Setting& s) { return !s.named; });
#endif
  return all;
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void TearDown() override { useNamedTemporaryFilesForTesting(false); }
};

// Whatever the file was before, while the new one is written the directory
// holds no other name (anonymous) or just the temporary one (named), the
// interrupting signals are held exactly while a named file exists, and
// afterwards only the file is there, with the new bytes.
TEST_F(AtomicFileTest, WritesTheWholeFileAndLeavesNothingElse) {
  for (const Setting& s : settings()) {
    for (bool existed : {false, true}) {
      SCOPED_TRACE(std::string(s.name) + (existed ? ", replacing a file" : ", a new file"));
      useNamedTemporaryFilesForTesting(s.named);
      Scratch dir(s.under);
      const std::string target = dir.file("result.txt");
      if (existed) writeFile(target, "old\n");
      std::set<std::string> during;
      bool replacing = !existed, held = !s.named;
      writeFileAtomically(target, "cannot write result file", [&](int fd, bool r) {
        replacing = r;
        held = interruptHeld();
        during = dir.entries();
        writeAll(fd, "new bytes\n");
      });
      EXPECT_EQ(replacing, existed);
      EXPECT_EQ(held, s.named);
      EXPECT_FALSE(interruptHeld());
      std::set<std::string> expected;
      if (existed) expected.insert("result.txt");
      if (s.named) {
        ASSERT_EQ(during.size(), expected.size() + 1);
        for (const std::string& name : during) {
          if (!expected.count(name)) {
            EXPECT_EQ(name.rfind(".relrule-", 0), 0u) << name;
          }
        }
      } else {
        EXPECT_EQ(during, expected);
      }
      EXPECT_EQ(readFile(target), "new bytes\n");
      EXPECT_EQ(dir.entries(), std::set<std::string>{"result.txt"});
    }
  }
}

// A write that throws leaves the old file (or none) and nothing else, and
// the exception goes through unchanged.
TEST_F(AtomicFileTest, AFailedWriteLeavesTheOldFile) {
  for (const Setting& s : settings()) {
    for (bool existed : {false, true}) {
      SCOPED_TRACE(std::string(s.name) + (existed ? ", replacing a file" : ", a new file"));
      useNamedTemporaryFilesForTesting(s.named);
      Scratch dir(s.under);
      const std::string target = dir.file("result.txt");
      if (existed) writeFile(target, "old\n");
      EXPECT_THROW(writeFileAtomically(target, "cannot write result file",
                                       [&](int fd, bool) {
                                         writeAll(fd, "half of it");
                                         throw std::runtime_error("disk gone");
                                       }),
                   std::runtime_error);
      EXPECT_FALSE(interruptHeld());
      if (existed) {
        EXPECT_EQ(readFile(target), "old\n");
        EXPECT_EQ(dir.entries(), std::set<std::string>{"result.txt"});
      } else {
        EXPECT_TRUE(dir.entries().empty());
      }
    }
  }
}

// The replaced file keeps its permission bits; a new one gets 0666 less the
// umask; a symbolic link stays a link to the replaced file.
TEST_F(AtomicFileTest, KeepsModeAndLinks) {
  for (const Setting& s : settings()) {
    SCOPED_TRACE(s.name);
    useNamedTemporaryFilesForTesting(s.named);
    Scratch dir(s.under);
    const auto write = [](int fd, bool) { writeAll(fd, "x\n"); };

    const std::string kept = dir.file("kept.txt");
    writeFile(kept, "old\n");
    ::chmod(kept.c_str(), 0604);
    writeFileAtomically(kept, "w", write);
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms(0604));

    const mode_t mask = ::umask(027);
    const std::string fresh = dir.file("fresh.txt");
    writeFileAtomically(fresh, "w", write);
    ::umask(mask);
    EXPECT_EQ(fs::status(fresh).permissions(), fs::perms(0640));

    fs::create_symlink("kept.txt", dir.file("link"));
    writeFileAtomically(dir.file("link"), "w", [](int fd, bool) { writeAll(fd, "through\n"); });
    EXPECT_TRUE(fs::is_symlink(dir.file("link")));
    EXPECT_EQ(readFile(kept), "through\n");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"fresh.txt", "kept.txt", "link"}));
  }
}

// A directory that cannot hold the new file is reported with the path and
// the reason, and leaves no signal held.
TEST_F(AtomicFileTest, FailuresNameThePath) {
  for (const Setting& s : settings()) {
    SCOPED_TRACE(s.name);
    useNamedTemporaryFilesForTesting(s.named);
    Scratch dir(s.under);
    const std::string missing = dir.file("no/such/dir/result.txt");
    try {
      writeFileAtomically(missing, "cannot write result file", [](int, bool) {});
      ADD_FAILURE() << "no error";
    } catch (const IoError& e) {
      EXPECT_EQ(std::string(e.what()),
                "cannot write result file '" + missing + "': No such file or directory");
    }
    EXPECT_FALSE(interruptHeld());
  }
}

}  // namespace
}  // namespace relrule
