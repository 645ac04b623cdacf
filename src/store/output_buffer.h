// OutputBuffer: a large write buffer over a file descriptor, or over memory
// when no descriptor is given. Rows are rendered into it without a flush per
// line; the first failed write is remembered (with its errno) and later
// writes are dropped, so the caller checks once at the end.
#pragma once

#include <string>
#include <string_view>

namespace relrule {

class OutputBuffer {
 public:
  // fd < 0 keeps everything in memory (see contents()).
  explicit OutputBuffer(int fd = -1) : fd_(fd) { buf_.reserve(fd < 0 ? 256 : kChunk * 2); }
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  void put(char c) {
    buf_.push_back(c);
    if (buf_.size() >= kChunk) drain();
  }
  void append(std::string_view s) {
    buf_.append(s);
    if (buf_.size() >= kChunk) drain();
  }
  // Writes out what is buffered. Gives false once any write has failed.
  bool flush();
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }
  // Everything written, for a memory buffer.
  const std::string& contents() const { return buf_; }

 private:
  static constexpr std::size_t kChunk = 1 << 20;
  void drain() {
    if (fd_ >= 0) flush();
  }
  std::string buf_;
  int fd_;
  int error_ = 0;
};

}  // namespace relrule
