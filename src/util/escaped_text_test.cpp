/*
 * Checks that escaping changes only the bytes it must, that unescaping restores the text, and that
 * broken escapes are refused.
 */
#include "util/escaped_text.h"

#include <gtest/gtest.h>

#include <string>

namespace taly {
namespace {

using namespace std::string_literals;

TEST(EscapedText, ControlBytesAndThePercentSignOnly) {
  const struct {
    // A std::string with the s suffix keeps an embedded zero byte, which a plain literal would end
    // at.
    std::string text;
    bool escapeBlank;
    std::string field;
  } cases[] = {
      {"C:\\FILES\\UTIL\\", false, "C:\\FILES\\UTIL\\"},
      {" John Doe", false, " John Doe"},
      {" John Doe", true, "%20John%20Doe"},
      {"a\tb\r\nc\x1a"s, false, "a%09b%0D%0Ac%1A"},
      {"100%", false, "100%25"},
      {"\0\x7f"s, false, "%00%7F"},
      // The PC character set stays as it is.
      {"M\x84rz \x9a", false, "M\x84rz \x9a"},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    // PrintToString makes control bytes readable in a failure message.
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(EscapeField(c.text, c.escapeBlank), c.field);
    std::string back;
    ASSERT_TRUE(UnescapeField(c.field, back));
    EXPECT_EQ(back, c.text);
  }
}

// Runs all 256 byte values through both settings; the inner loop proves that no byte that could
// break a record is left.
TEST(EscapedText, EveryByteComesBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (const bool blank : {false, true}) {
    const std::string field = EscapeField(all, blank);
    for (const char c : field) {
      EXPECT_FALSE(static_cast<unsigned char>(c) < 32 || c == 127 || (blank && c == ' '));
    }
    std::string back;
    ASSERT_TRUE(UnescapeField(field, back));
    EXPECT_EQ(back, all);
  }
}

TEST(EscapedText, APercentSignWithoutTwoDigitsIsNoField) {
  std::string text;
  for (const std::string field : {"%", "%4", "a%G0", "%0g", "abc%"}) {
    SCOPED_TRACE(field);
    EXPECT_FALSE(UnescapeField(field, text));
  }
  // Lower-case digits are accepted too, although EscapeField writes only upper-case ones.
  ASSERT_TRUE(UnescapeField("%4a%4A", text));
  EXPECT_EQ(text, "JJ");
}

}  // namespace
}  // namespace taly
