/*
 * Appends fields to the output buffer and counts each record's bytes, so that the longest can be
 * reported.
 */
#include "sql/csv_writer.h"

#include <charconv>

namespace relrule {

void CsvWriter::number(std::uint64_t value) {
  separate();
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  record_ += static_cast<std::size_t>(end - digits);
}

void CsvWriter::text(std::string_view value) {
  separate();
  // The 2 are the outer quotes: a"b counts 3 + 2, and its doubled quote makes 6.
  record_ += value.size() + 2;
  out_.put('"');
  for (std::size_t quote = value.find('"'); quote != std::string_view::npos;
       quote = value.find('"')) {
    out_.append(value.substr(0, quote + 1));
    out_.put('"');
    ++record_;
    value.remove_prefix(quote + 1);
  }
  out_.append(value);
  out_.put('"');
}

}  // namespace relrule
