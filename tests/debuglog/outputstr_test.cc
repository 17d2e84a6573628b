// outputstr: appending, numbers, copies and concatenation.
#include <string>

#include <gtest/gtest.h>

#include "lorvan.h"

namespace {

// Checks that outputstr allocates nothing for empty text, keeps length and terminator in step
// while growing, and survives being its own source. Copies must not share later changes, and a
// failed allocation must leave the text as it was.
TEST(OutputstrTest, AppendsTextAndNumbers) {
  outputstr text;
  EXPECT_EQ(text.data(), nullptr);
  EXPECT_STREQ(text.c_str(), "");
  text.append(nullptr);
  text.append("");
  EXPECT_EQ(text.data(), nullptr) << "nothing happens for a null or empty text";

  text.append("sixteen bytes!!!");  // exactly a multiple of 16: the NUL still fits
  EXPECT_EQ(text.length(), 16u);
  // The largest 32-bit and 64-bit values show that neither is cut or printed as negative.
  text.append_number(0).append(" ").append_number(4294967295u).append(" ").append_number(18446744073709551615ull);
  EXPECT_STREQ(text.c_str(), "sixteen bytes!!!0 4294967295 18446744073709551615");
  EXPECT_EQ(text.length(), std::string(text.c_str()).size());

  std::string expected;
  outputstr grown;
  for (int i = 0; i < 100; ++i) {
    grown.append("abc");
    expected += "abc";
  }
  EXPECT_EQ(std::string(grown.c_str(), grown.length()), expected);
}

TEST(OutputstrTest, AppendingItselfKeepsTheText) {
  outputstr text("0123456789abcde");  // 15 bytes: the next append reallocates
  // The source is the buffer being replaced, so it must be copied before it is freed.
  text.append(text);
  EXPECT_STREQ(text.c_str(), "0123456789abcde0123456789abcde");
  text.append(text.c_str() + 10, 5);
  EXPECT_STREQ(text.c_str(), "0123456789abcde0123456789abcdeabcde");
}

TEST(OutputstrTest, CopiesAndConcatenationsAreIndependent) {
  const outputstr left("left");
  outputstr copy(left);
  copy.append("+");
  EXPECT_STREQ(left.c_str(), "left");
  EXPECT_STREQ(copy.c_str(), "left+");
  copy = left;
  EXPECT_STREQ(copy.c_str(), "left");

  // The 7u and ull operands exercise number concatenation in both widths.
  const outputstr joined = left + " " + outputstr("right") + " " + 7u + " " + 12345678901ull;
  EXPECT_STREQ(joined.c_str(), "left right 7 12345678901");
  EXPECT_STREQ((outputstr() + "").c_str(), "");
  EXPECT_EQ((outputstr() + "").data(), nullptr);

  outputstr moved(std::move(copy));
  EXPECT_STREQ(moved.c_str(), "left");
}

TEST(OutputstrTest, FailedAllocationThrowsTheNamedException) {
  outputstr text("x");
  try {
    // 1 + (2^64 - 5) plus the NUL is 2^64 - 3; rounding that up to a multiple of 16 would wrap to
    // 0. The throw must come before "y" is read past its end.
    text.append("y", UINT64_MAX - 4);
    FAIL() << "no exception";
  } catch (const std::bad_alloc& error) {
    EXPECT_STREQ(error.what(), "outputstr failed to allocate memory");
  }
  EXPECT_STREQ(text.c_str(), "x");
}

}  // namespace
