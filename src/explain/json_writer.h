// JsonWriter: a small writer of JSON text for relrule's reports. Strings are
// byte strings: valid UTF-8 passes through, control characters are escaped,
// and each byte that is not part of valid UTF-8 is written as the escape
// \udcXX (0xDC00 plus the byte, the convention of Python's surrogateescape),
// so every byte of a rule line comes through and nothing can throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace relrule {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // The key of the next member; inside an object every value needs one.
  JsonWriter& key(std::string_view name);

  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(std::uint64_t number);
  void value(std::int64_t number);
  void value(int number) { value(static_cast<std::int64_t>(number)); }
  void value(double number);
  void value(bool flag);
  void null();

 private:
  void separate();

  std::string& out_;
  std::vector<bool> first_;  // per open container: no member written yet
  bool afterKey_ = false;
};

// The length of the valid UTF-8 sequence that text starts with; 0 when it
// starts with a byte that is not part of one.
std::size_t utf8Length(std::string_view text);

// Appends text as a JSON string literal, quotes included.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace relrule
