// CsvWriter: writes the CSV files of the SQL translation, RFC 4180 style:
// fields separated by commas, records ended by a line feed, every text field
// between double quotes with inner quotes doubled, so that any value
// travels unchanged, commas, quotes and carriage returns included.
#pragma once

#include <cstdint>
#include <string_view>

#include "store/output_buffer.h"

namespace relrule {

class CsvWriter {
 public:
  explicit CsvWriter(OutputBuffer& out) : out_(out) {}

  void number(std::uint64_t value);
  void text(std::string_view value);
  void endRecord() {
    out_.put('\n');
    first_ = true;
  }

 private:
  void separate() {
    if (!first_) out_.put(',');
    first_ = false;
  }

  OutputBuffer& out_;
  bool first_ = true;
};

}  // namespace relrule
