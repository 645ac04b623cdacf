// JSON output: every byte of a rule line comes through, escaped where JSON
// needs it, and invalid UTF-8 never breaks the document.
#include "explain/json_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "explain/json_check.h"

namespace relrule {
namespace {

TEST(JsonWriterTest, EscapesWhatJsonNeedsAndKeepsEveryByte) {
  struct Case {
    std::string text;
    const char* json;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s", "\"q\\\"b\\\\s\""},
      {"\n\t\r", "\"\\n\\t\\r\""},
      {std::string("\x01\x1b\x7f", 3), "\"\\u0001\\u001b\\u007f\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      {"p\xC3\xA8re \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"p\xC3\xA8re \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      // Bytes that are not valid UTF-8 become \udcXX, one per byte.
      {"\xFF", "\"\\udcff\""},
      {"a\xC3", "\"a\\udcc3\""},                                 // cut short
      {"\xC0\xAF", "\"\\udcc0\\udcaf\""},                        // overlong
      {"\xED\xA0\x80", "\"\\udced\\udca0\\udc80\""},             // a surrogate
      {"\xF4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},  // beyond U+10FFFF
      {"\xE2\x82", "\"\\udce2\\udc82\""},
  };
  for (const Case& c : cases) {
    std::string out;
    appendJsonString(out, c.text);
    EXPECT_EQ(out, c.json) << c.text;
    EXPECT_TRUE(jsoncheck::isJson(out)) << out;
  }
}

TEST(JsonWriterTest, SeparatesMembersAndElements) {
  std::string out;
  JsonWriter json(out);
  json.beginObject();
  json.key("a").value(1);
  json.key("b").beginArray();
  json.value("x");
  json.null();
  json.beginObject();
  json.endObject();
  json.value(true);
  json.endArray();
  json.key("c").value(0.25);
  json.key("d").value(std::uint64_t{18446744073709551615u});
  json.endObject();
  EXPECT_EQ(out, "{\"a\":1,\"b\":[\"x\",null,{},true],\"c\":0.25,\"d\":18446744073709551615}");
  EXPECT_TRUE(jsoncheck::isJson(out));
}

}  // namespace
}  // namespace relrule
