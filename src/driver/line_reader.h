// LineReader: reads a file line by line with the end-of-file rules of the
// input format. A line is the text up to the next line feed, of any length;
// a carriage return directly before the line feed belongs to the line end; a
// NUL byte ends the line's text. A read "meets the end" when it delivers a
// last line without a line feed, or when nothing is left; reads after that
// deliver empty lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/tuning.h"

namespace relrule {

class LineReader {
 public:
  // Reads from an open descriptor, which the reader does not close.
  explicit LineReader(int fd) : fd_(fd) {}

  // Reads the next line; the view stays valid until the next call. Throws
  // std::system_error when the file cannot be read.
  std::string_view next();
  // Did the last read meet the end of the file?
  bool atEnd() const { return atEnd_; }
  // Bytes of the file taken up by the lines read so far.
  std::size_t consumed() const { return consumed_ - (end_ - pos_); }
  // Hands over the bytes read from the descriptor but not yet delivered as
  // lines, for a reader that goes on from there; gives whether the
  // descriptor has more to read. Valid only after a line that ended in a line
  // feed; the reader delivers nothing afterwards.
  bool handOver(std::string& rest);

 private:
  bool fill();

  int fd_;
  std::vector<char> buf_ = std::vector<char>(sizeOf(Size::kLineReadBytes));
  std::size_t pos_ = 0, end_ = 0;
  std::size_t consumed_ = 0;  // bytes read from the descriptor
  bool eof_ = false;          // the descriptor has nothing more to give
  bool atEnd_ = false;        // a read has met the end
  std::string long_;          // a line that spans buffer refills
};

}  // namespace relrule
