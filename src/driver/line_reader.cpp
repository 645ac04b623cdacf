/*
 * Cuts a descriptor's bytes into lines through one fixed buffer. next() returns a view into that
 * buffer when the line and its line feed lie in it, and otherwise gathers the pieces in long_. It
 * calls fill() only once the buffer is used up, because fill() overwrites it.
 */
#include "driver/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace relrule {

bool LineReader::fill() {
  if (eof_) return false;
  for (;;) {
    ssize_t n = ::read(fd_, buf_.data(), buf_.size());
    if (n > 0) {
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
      consumed_ += end_;
      return true;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    // A signal that interrupts the read before data arrives is no failure, so the read is
    // repeated.
    if (errno != EINTR) throw std::system_error(errno, std::generic_category());
  }
}

std::string_view LineReader::next() {
  if (atEnd_) return {};
  bool spanning = false;  // the line began in an earlier buffer and sits in long_
  std::string_view line;
  for (;;) {
    if (pos_ == end_ && !fill()) {
      atEnd_ = true;  // nothing left, or a last line without a line feed
      line = spanning ? std::string_view(long_) : std::string_view();
      break;
    }
    const char* begin = buf_.data() + pos_;
    const auto* feed = static_cast<const char*>(std::memchr(begin, '\n', end_ - pos_));
    if (feed == nullptr) {
      if (!spanning) long_.clear();
      long_.append(begin, end_ - pos_);
      spanning = true;
      pos_ = end_;
      continue;
    }
    std::size_t length = static_cast<std::size_t>(feed - begin);
    pos_ += length + 1;
    if (spanning) {
      long_.append(begin, length);
      line = long_;
    } else {
      line = std::string_view(begin, length);
    }
    // Done after the pieces are joined, so a carriage return that ended the previous buffer is
    // removed too.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    break;
  }
  if (line.empty()) return line;  // its data may be null, which memchr must not see
  if (const void* nul = std::memchr(line.data(), '\0', line.size()))
    line = line.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - line.data()));
  return line;
}

bool LineReader::handOver(std::string& rest) {
  rest.assign(buf_.data() + pos_, end_ - pos_);
  pos_ = end_;
  atEnd_ = true;
  // Only a read of 0 bytes sets eof_, so after true the next read may still find the end.
  return !eof_;
}

}  // namespace relrule
