// CsvWriter: writes the CSV files of the SQL translation, RFC 4180 style:
// fields separated by commas, records ended by a line feed, every text field
// between double quotes with inner quotes doubled, so that any value
// travels unchanged, commas, quotes and carriage returns included.
//
// For an engine whose text must be UTF-8, the writer can spell each byte
// from 0x80 up as the UTF-8 of the character of the same number (0xE9 as
// C3 A9): any byte string becomes valid UTF-8 that such an engine keeps,
// compares in the original bytes' order and hands back for the run script to
// turn into the original bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/output_buffer.h"

namespace relrule {

class CsvWriter {
 public:
  // latin1AsUtf8: write bytes from 0x80 up as two UTF-8 bytes each.
  explicit CsvWriter(OutputBuffer& out, bool latin1AsUtf8 = false)
      : out_(out), latin1AsUtf8_(latin1AsUtf8) {}

  void number(std::uint64_t value);
  void text(std::string_view value);
  void endRecord() {
    out_.put('\n');
    first_ = true;
    longest_ = record_ > longest_ ? record_ : longest_;
    record_ = 0;
  }
  // The bytes of the longest record written so far, its line feed left out.
  std::size_t longestRecord() const { return longest_; }

 private:
  void separate() {
    if (!first_) {
      out_.put(',');
      ++record_;
    }
    first_ = false;
  }
  // Writes the bytes of a value, no quote among them.
  void bytes(std::string_view value);

  OutputBuffer& out_;
  bool latin1AsUtf8_;
  bool first_ = true;
  std::size_t record_ = 0, longest_ = 0;
};

}  // namespace relrule
