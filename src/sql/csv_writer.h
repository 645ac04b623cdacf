// CsvWriter: writes the CSV files of the SQL translation, RFC 4180 style:
// fields separated by commas, records ended by a line feed, every text field
// between double quotes with inner quotes doubled, so that any value
// travels unchanged, commas, quotes and carriage returns included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/output_buffer.h"

namespace relrule {

class CsvWriter {
 public:
  explicit CsvWriter(OutputBuffer& out) : out_(out) {}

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

  OutputBuffer& out_;
  bool first_ = true;
  std::size_t record_ = 0, longest_ = 0;
};

}  // namespace relrule
