/*
 * Appends JSON text straight to the caller's string, building no tree. Keys, values and opening
 * brackets all call separate first, which works out from first_ and afterKey_ whether a comma is
 * due. Strings pass through appendJsonString, which steps through them by utf8Length. The caller
 * must match each end with its begin, as nothing here checks the nesting.
 */
#include "explain/json_writer.h"

#include <cmath>
#include <cstdio>

namespace relrule {
namespace {}  // namespace

// The text must not be empty, since its first byte is read at once. That byte fixes the length,
// and the bytes after it are then checked.
std::size_t utf8Length(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The bound is tested before the byte is read, so a sequence cut off by the end of the text
  // yields 0.
  auto continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  unsigned char b = byte(0);
  if (b < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms.
  if (b >= 0xC2 && b <= 0xDF) return continuation(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (b == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (b == 0xED && byte(1) >= 0xA0) return 0;  // a surrogate
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (b == 0xF0 && byte(1) < 0x90) return 0;   // overlong
    if (b == 0xF4 && byte(1) >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

namespace {

void appendEscape(std::string& out, unsigned code) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", code);
  out += buf;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      appendEscape(out, c);
      ++i;
      continue;
    }
    std::size_t n = utf8Length(text.substr(i));
    if (n == 0) {
      appendEscape(out, 0xDC00u + c);
      ++i;
      continue;
    }
    out.append(text.data() + i, n);
    i += n;
  }
  out += '"';
}

// In [1,2] the first value finds the flag true, writes no comma and clears it; the second then
// writes one. A value after a key skips this, as the key has already dealt with the comma.
void JsonWriter::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
}

void JsonWriter::beginObject() {
  // This must come before the push, so that the comma is decided by the enclosing container and
  // not the new one.
  separate();
  out_ += '{';
  first_.push_back(true);
}
void JsonWriter::endObject() {
  first_.pop_back();
  out_ += '}';
}
void JsonWriter::beginArray() {
  separate();
  out_ += '[';
  first_.push_back(true);
}
void JsonWriter::endArray() {
  first_.pop_back();
  out_ += ']';
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  appendJsonString(out_, name);
  out_ += ':';
  afterKey_ = true;
  return *this;
}

void JsonWriter::value(std::string_view text) {
  separate();
  appendJsonString(out_, text);
}
void JsonWriter::value(std::uint64_t number) {
  separate();
  out_ += std::to_string(number);
}
void JsonWriter::value(std::int64_t number) {
  separate();
  out_ += std::to_string(number);
}
void JsonWriter::value(double number) {
  separate();
  // JSON has no way to write infinity or NaN, so null takes their place.
  if (!std::isfinite(number)) {
    out_ += "null";
    return;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", number);
  out_ += buf;
}
void JsonWriter::value(bool flag) {
  separate();
  out_ += flag ? "true" : "false";
}
void JsonWriter::null() {
  separate();
  out_ += "null";
}

}  // namespace relrule
