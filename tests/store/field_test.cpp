// Field: a value with its type code, copied and compared as a plain value.
#include "store/field.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "store/store_test_util.h"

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

// Values kept in the field itself and values kept on the heap, on both sides
// of the boundary: each survives copies, moves, swaps and rendering whole.
TEST(FieldTest, ValuesOfEveryLengthAroundTheInlineLimitSurvive) {
  for (std::size_t n :
       {std::size_t{0}, std::size_t{8}, std::size_t{Field::kInline - 1},
        std::size_t{Field::kInline}, std::size_t{Field::kInline + 1}, std::size_t{300}}) {
    std::string value;
    for (std::size_t i = 0; i < n; ++i) value += static_cast<char>('a' + i % 26);
    const Field f(kQuoted, value);
    EXPECT_EQ(f.getValue(), value) << n;
    EXPECT_EQ(f.valueSize(), n);
    EXPECT_EQ(std::string_view(f.valueStart(), n), value);
    std::string out(n + Field::kInline, '\0');
    EXPECT_EQ(f.writeValue(out.data()), out.data() + n);
    EXPECT_EQ(out.substr(0, n), value);

    Field copy = f;
    Field moved = std::move(copy);
    EXPECT_EQ(moved, f) << n;
    Field other(kUnquoted, "x");
    other = moved;
    moved.setValue("y");
    EXPECT_EQ(other, f) << n;
    EXPECT_EQ(moved.getValue(), "y");
    std::swap(other, moved);
    EXPECT_EQ(moved, f) << n;
    EXPECT_EQ(other.getValue(), "y");
    EXPECT_NE(Field(kQuoted, value + "z"), f);
  }
}

// A value's length is held in 32 bits: a longer one is a limit of relrule,
// reported as such, not a shortage of memory. The value's bytes are a
// mapping that is never touched, as the field refuses it before reading.
TEST(FieldTest, AValueOf4GiBOrMoreIsRefusedAsALimit) {
  const std::size_t size = std::size_t{UINT32_MAX} + 1;
  void* bytes =
      ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (bytes == MAP_FAILED) GTEST_SKIP() << "no room for 4 GiB of address space";
  EXPECT_THROW(Field(kQuoted, std::string_view(static_cast<const char*>(bytes), size)),
               std::length_error);
  ::munmap(bytes, size);
}

}  // namespace
}  // namespace relrule
