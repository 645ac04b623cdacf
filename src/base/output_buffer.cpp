/*
 * Gathers small appends in one chunk and writes them to the descriptor in order. Without a
 * descriptor the capacity stays zero, so nonempty appends go to the string instead. The first
 * write error sticks and later bytes are dropped, so the caller must flush last and check.
 */
#include "base/output_buffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/tuning.h"

namespace relrule {

OutputBuffer::OutputBuffer(int fd) : fd_(fd) {
  if (fd_ >= 0) {
    chunk_.reset(new char[kChunk]);
    capacity_ = kChunk;
  }
}

void OutputBuffer::appendSlow(std::string_view s) {
  if (fd_ < 0) {
    memory_.append(s);
    return;
  }
  flush();
  if (s.size() >= capacity_) {
    writeOut(s.data(), s.size());  // too large to buffer: write it straight away
  } else {
    std::memcpy(chunk_.get(), s.data(), s.size());
    used_ = s.size();
  }
}

void OutputBuffer::appendLarge(std::string_view s) {
  if (fd_ < 0) {
    memory_.append(s);
    return;
  }
  flush();
  writeOut(s.data(), s.size());
}

void OutputBuffer::writeOut(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (error_ == 0 && done < size) {
    ssize_t n = ::write(fd_, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      written_ += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A write of 0 bytes sets no errno, so EIO is recorded and ends the loop.
      error_ = n < 0 ? errno : EIO;
    }
  }
}

void OutputBuffer::writeBack(std::size_t end) noexcept {
  // An end behind writtenBack_ returns here too, so the subtraction below cannot wrap.
  if (!writeBackOn_ || end < writtenBack_ + sizeOf(Size::kWriteBackStepBytes) ||
      !trickOn(Trick::kWriteBack))
    return;
#if defined(SYNC_FILE_RANGE_WRITE) && !defined(RELRULE_PORTABLE)
  // Only a hint: where the descriptor cannot do it, nothing changes.
  ::sync_file_range(fd_, static_cast<off_t>(writtenBack_), static_cast<off_t>(end - writtenBack_),
                    SYNC_FILE_RANGE_WRITE);
#endif
  writtenBack_ = end;
}

bool OutputBuffer::flush() {
  if (fd_ >= 0) writeOut(chunk_.get(), used_);
  // Emptied even after a failure, so later appends still find room.
  used_ = 0;
  return error_ == 0;
}

}  // namespace relrule
