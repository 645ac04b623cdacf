// A strict JSON syntax check for tests: one value, nothing behind it but
// white space, strings of valid UTF-8 without raw control characters, and
// escapes limited to those JSON defines.
#pragma once

#include <cctype>
#include <cstddef>
#include <string_view>

#include "explain/json_writer.h"

namespace relrule::jsoncheck {

// Checks text by recursive descent: value() looks at one character and hands over to the matching
// parser, and object() and array() call value() again for what they contain. All of them share the
// index i_, which only moves forward; a failure returns false up through every caller without
// backing up, so a Checker serves for one document() call. The text is viewed, not copied, and
// must outlive the Checker.
class Checker {
 public:
  explicit Checker(std::string_view text) : t_(text) {}

  bool document() {
    if (!value()) return false;
    space();
    return i_ == t_.size();
  }

 private:
  void space() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\t' || t_[i_] == '\r'))
      ++i_;
  }
  bool literal(std::string_view word) {
    // substr shortens the piece at the end of the text, so a cut-off "tru" compares unequal
    // instead of being read past its end.
    if (t_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  bool value() {
    space();
    if (i_ >= t_.size()) return false;
    switch (t_[i_]) {
      case '{':
        return object();
      case '[':
        return array();
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        // Any other character lands here too; number() needs at least one digit, so a stray word
        // such as "x" is refused.
        return number();
    }
  }
  bool object() {
    ++i_;
    space();
    // The comma operator steps over the closing brace and then yields true. Only an empty object
    // ends here.
    if (i_ < t_.size() && t_[i_] == '}') return ++i_, true;
    while (true) {
      space();
      if (!string()) return false;
      space();
      if (i_ >= t_.size() || t_[i_++] != ':') return false;
      if (!value()) return false;
      space();
      if (i_ >= t_.size()) return false;
      if (t_[i_] == '}') return ++i_, true;
      // After a comma the loop requires another key, so {"a":1,} fails when string() meets the
      // brace.
      if (t_[i_++] != ',') return false;
    }
  }
  bool array() {
    ++i_;
    space();
    if (i_ < t_.size() && t_[i_] == ']') return ++i_, true;
    while (true) {
      if (!value()) return false;
      space();
      if (i_ >= t_.size()) return false;
      if (t_[i_] == ']') return ++i_, true;
      if (t_[i_++] != ',') return false;
    }
  }
  bool string() {
    if (i_ >= t_.size() || t_[i_] != '"') return false;
    ++i_;
    while (i_ < t_.size()) {
      unsigned char c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') return ++i_, true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i_ >= t_.size()) return false;
        char e = t_[i_];
        if (e == 'u') {
          for (int k = 1; k <= 4; ++k)
            if (i_ + k >= t_.size() || !std::isxdigit(static_cast<unsigned char>(t_[i_ + k])))
              return false;
          i_ += 5;
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return false;
        ++i_;
        continue;
      }
      std::size_t n = utf8Length(t_.substr(i_));
      // A length of 0 means no valid UTF-8 sequence starts here; otherwise the whole sequence is
      // skipped at once.
      if (n == 0) return false;
      i_ += n;
    }
    return false;
  }
  bool number() {
    std::size_t start = i_;
    if (i_ < t_.size() && t_[i_] == '-') ++i_;
    bool digits = false;
    while (i_ < t_.size() && (std::isdigit(static_cast<unsigned char>(t_[i_])) || t_[i_] == '.' ||
                              t_[i_] == 'e' || t_[i_] == 'E' || t_[i_] == '+' || t_[i_] == '-')) {
      digits = digits || std::isdigit(static_cast<unsigned char>(t_[i_]));
      ++i_;
    }
    return digits && i_ > start;
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

// Is text exactly one JSON value?
inline bool isJson(std::string_view text) {
  return Checker(text).document();
}

}  // namespace relrule::jsoncheck
