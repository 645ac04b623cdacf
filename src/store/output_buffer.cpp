/*
 * Hands the buffered bytes to the descriptor until all are taken or an error sticks.
 */
#include "store/output_buffer.h"

#include <unistd.h>

#include <cerrno>

namespace relrule {

bool OutputBuffer::flush() {
  if (fd_ < 0) return true;
  std::size_t done = 0;
  while (error_ == 0 && done < buf_.size()) {
    ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A zero-byte write sets no errno, so EIO ends the loop.
      error_ = n < 0 ? errno : EIO;
    }
  }
  buf_.clear();
  return error_ == 0;
}

}  // namespace relrule
