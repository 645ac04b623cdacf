// Field: a value with its type code, copied and compared as a plain value.
#include "store/field.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "store_test_util.h"

namespace relrule {
namespace {

TEST(FieldTest, HoldsTypeAndValue) {
  Field f("S", "abc");
  EXPECT_EQ(f.getType(), "S");
  EXPECT_EQ(f.getValue(), "abc");
  EXPECT_EQ(f.typeCode(), kQuoted);

  f.setType("I");
  f.setValue("");
  EXPECT_EQ(f.getType(), "I");
  EXPECT_EQ(f.getValue(), "");
  EXPECT_EQ(f.typeCode(), kUnquoted);

  // Codes of any length survive a round trip, the empty code included.
  for (const char* code : {"", "V", "<=", "longer code", "\xC3\xA9"}) {
    f.setType(code);
    EXPECT_EQ(f.getType(), code);
  }
}

TEST(FieldTest, CopiesAreIndependent) {
  Field a("ab", "1");
  Field b = a;
  b.setValue("2");
  b.setType("S");
  EXPECT_EQ(a.getValue(), "1");
  EXPECT_EQ(a.getType(), "ab");

  Field c("I", "z");
  c = a;
  EXPECT_EQ(c, a);
  Field& self = c;
  c = self;
  EXPECT_EQ(c.getValue(), "1");
  EXPECT_EQ(c.getType(), "ab");
}

TEST(FieldTest, EqualityComparesTypeAndValue) {
  EXPECT_EQ(Field("S", "1"), Field(kQuoted, "1"));
  EXPECT_NE(Field("S", "1"), Field("I", "1"));
  EXPECT_NE(Field("S", "1"), Field("S", "01"));
  EXPECT_NE(Field("SS", "1"), Field("S", "1"));
}

}  // namespace
}  // namespace relrule
