/*
 * Turns values into CSV fields in the output buffer and counts their bytes as it goes, so that
 * record_ holds the record's full length when endRecord compares it with the longest.
 */
#include "sql/csv_writer.h"

#include <charconv>

namespace relrule {

void CsvWriter::number(std::uint64_t value) {
  separate();
  // 24 bytes hold the 20 digits of the largest 64-bit value, so to_chars cannot run out of room.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  record_ += static_cast<std::size_t>(end - digits);
}

void CsvWriter::text(std::string_view value) {
  separate();
  // Counts the enclosing quotes at once: a"b takes 2 + 2 + 1 + 1 = 6 bytes, the length of "a""b".
  record_ += 2;
  out_.put('"');
  for (std::size_t quote = value.find('"'); quote != std::string_view::npos;
       quote = value.find('"')) {
    bytes(value.substr(0, quote + 1));
    out_.put('"');
    ++record_;
    value.remove_prefix(quote + 1);
  }
  bytes(value);
  out_.put('"');
}

void CsvWriter::bytes(std::string_view value) {
  if (!latin1AsUtf8_) {
    out_.append(value);
    record_ += value.size();
    return;
  }
  // Runs of ASCII go out whole; each byte from 0x80 up as its two bytes.
  std::size_t start = 0;
  for (std::size_t k = 0; k < value.size(); ++k) {
    const auto b = static_cast<unsigned char>(value[k]);
    if (b < 0x80) continue;
    out_.append(value.substr(start, k - start));
    out_.put(static_cast<char>(0xC0 | (b >> 6)));
    out_.put(static_cast<char>(0x80 | (b & 0x3F)));
    record_ += k - start + 2;
    start = k + 1;
  }
  out_.append(value.substr(start));
  record_ += value.size() - start;
}

}  // namespace relrule
