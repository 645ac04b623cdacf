// OutputBuffer: a large write buffer over a file descriptor, or over memory
// when no descriptor is given. Rows are rendered into it without a flush per
// line; the first failed write is remembered (with its errno) and later
// writes are dropped, so the caller checks once at the end.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace relrule {

class OutputBuffer {
 public:
  // fd < 0 keeps everything in memory (see contents()).
  explicit OutputBuffer(int fd = -1);
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  void put(char c) {
    if (used_ < capacity_)
      chunk_[used_++] = c;
    else
      appendSlow(std::string_view(&c, 1));
  }
  void append(std::string_view s) {
    if (s.size() <= capacity_ - used_) {
      if (s.empty()) return;  // its data, or a memory buffer's chunk, may be null
      std::memcpy(chunk_.get() + used_, s.data(), s.size());
      used_ += s.size();
    } else {
      appendSlow(s);
    }
  }
  // Appends a large block: what is buffered goes out first, then the block
  // itself, without being copied into the buffer.
  void appendLarge(std::string_view s);
  // Writes out what is buffered. Gives false once any write has failed.
  bool flush();
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }
  // Everything written, for a memory buffer.
  const std::string& contents() const { return memory_; }

  // The bytes handed to the descriptor so far.
  std::size_t written() const { return written_; }
  // Lets writeBack work, for a descriptor of a regular file opened at its
  // start.
  void enableWriteBack() { writeBackOn_ = fd_ >= 0; }
  // Starts writing the file's bytes before end back to its disk, without
  // waiting for it, once enough of them have gathered since the last call.
  // It may run on another thread than the writes, given an end that those
  // have passed: it reads nothing that they change.
  void writeBack(std::size_t end) noexcept;
  // Where writeBack has started the writing back up to.
  std::size_t writtenBack() const { return writtenBack_; }

 private:
  static constexpr std::size_t kChunk = 1 << 20;
  void appendSlow(std::string_view s);
  void writeOut(const char* data, std::size_t size);

  int fd_;
  std::unique_ptr<char[]> chunk_;  // descriptor mode: bytes not yet written
  std::size_t capacity_ = 0, used_ = 0;
  std::string memory_;  // memory mode
  int error_ = 0;
  std::size_t written_ = 0;
  bool writeBackOn_ = false;
  std::size_t writtenBack_ = 0;  // where writeBack starts next
};

}  // namespace relrule
