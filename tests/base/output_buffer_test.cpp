// OutputBuffer: every byte arrives in order, whether pieces are small, cross
// the buffer's end, or are large enough to be written straight through, and
// while what was written is being written back to the disk; a failed write
// is remembered and reported.
#include "base/output_buffer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace relrule {
namespace {

// Bytes that show where they stand: piece p holds (p * 31 + i) mod 251.
std::string piece(std::size_t p, std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((p * 31 + i) % 251);
  return s;
}

std::string readAll(int fd) {
  std::string out;
  char buf[1 << 16];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(OutputBufferTest, KeepsEveryByteAcrossSmallAndLargePieces) {
  const std::vector<std::size_t> sizes = {1,       10, (1 << 20) - 5, 7,       (1 << 20), 3,
                                          3 << 20, 0,  (1 << 20) + 1, 9 << 20, 1000};
  std::string expected;
  char path[] = "/tmp/relrule-output-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  OutputBuffer file(fd);
  file.enableWriteBack();
  OutputBuffer memory;
  memory.enableWriteBack();
  for (std::size_t p = 0; p < sizes.size(); ++p) {
    const std::string s = piece(p, sizes[p]);
    expected += s;
    file.append(s);
    memory.append(s);
    file.put('\n');
    memory.put('\n');
    expected += '\n';
    file.writeBack(file.written());
    memory.writeBack(memory.written());
  }
  ASSERT_TRUE(file.flush());
  EXPECT_EQ(file.written(), expected.size());
  EXPECT_TRUE(readAll(fd) == expected) << "the file's bytes differ";
  EXPECT_TRUE(memory.contents() == expected) << "the memory buffer's bytes differ";
  ::close(fd);
}

TEST(OutputBufferTest, AFailedWriteIsRememberedAndLaterOnesDropped) {
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  OutputBuffer out(fd);
  out.append(piece(0, 3 << 20));  // written straight through: fails at once
  EXPECT_TRUE(out.failed());
  EXPECT_EQ(out.error(), ENOSPC);
  out.append("more");
  EXPECT_FALSE(out.flush());
  ::close(fd);
}

}  // namespace
}  // namespace relrule
