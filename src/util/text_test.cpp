/*
 * Checks the text functions and ShortString against fixed inputs and results. The tests share no
 * state, and those that walk a table print the failing input. Together they hold down the edge
 * rules that callers build on: positions count from 1, position 0 means not found, texts stop at
 * 255 bytes, and a failed number conversion returns a position in place of the value.
 */
#include "util/text.h"

#include <gtest/gtest.h>

namespace taly {
namespace {

TEST(TrimBlanks, DropsControlAndBlankBytesAtBothEnds) {
  EXPECT_EQ(TrimBlanks(ShortString("  A B  ")), "A B");
  // The explicit length is needed because a view made from the literal alone would stop at the
  // first NUL.
  EXPECT_EQ(TrimBlanks(ShortString(std::string_view(" \0\t\0 ", 5))), "");
  // A NUL inside the text stays; the trailing NUL fill goes.
  EXPECT_EQ(TrimBlanks(ShortString(std::string_view("C:\\\0X\0\0", 7))),
            std::string_view("C:\\\0X", 5));
  EXPECT_EQ(TrimBlanks(ShortString("\r\nC:\\FILES\\\x01")), "C:\\FILES\\");
}

TEST(Words, CountStartAndNthWithSpaceDelimiters) {
  const CharSet& sp = SpaceDelimiters();
  // The words start at bytes 3 and 8. A run of spaces separates only once, and the space at the
  // end starts no third word.
  const std::string_view text = "  one  two ";
  EXPECT_EQ(WordStart(1, text, sp), 3);
  EXPECT_EQ(WordStart(2, text, sp), 8);
  EXPECT_EQ(WordStart(3, text, sp), 0);
  EXPECT_EQ(WordStart(0, text, sp), 0);
  EXPECT_EQ(NthWord(2, text, sp), "two");
  EXPECT_EQ(NthWord(5, text, sp), "");
  EXPECT_EQ(WordStart(1, "", sp), 0);
  EXPECT_EQ(WordStart(1, "   ", sp), 0);
  // A tab is part of a word.
  EXPECT_EQ(WordStart(2, "a\tb c", sp), 5);
  EXPECT_EQ(NthWord(1, "a\tb c", sp), "a\tb");
}

TEST(CaseFolding, AsciiLettersOnlyBelow128) {
  EXPECT_EQ(UpperCase(ShortString("files.bbs")), "FILES.BBS");
  // The bytes @ and [ lie just outside A to Z, and ` and { just outside a to z, so a range that is
  // one too wide shows up here.
  EXPECT_EQ(LowerCase(ShortString("C:\\FILES\\[X]@`{")), "c:\\files\\[x]@`{");
  for (int c = 0; c < 128; ++c) {
    const auto u = static_cast<unsigned char>(c);
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    EXPECT_EQ(UpperChar(u), lower ? c - 32 : c) << c;
    EXPECT_EQ(LowerChar(u), upper ? c + 32 : c) << c;
  }
}

TEST(CaseFolding, CodePage437Tables) {
  // The fields upper and lower are what UpperChar and LowerChar must return for code. The mapping
  // is not symmetric: 131 goes up to 65, a plain A, but 65 goes down to 97.
  struct Row {
    int code, upper, lower;
  };
  // Every byte from 128 to 165 with its upper- and lower-case form.
  const Row rows[] = {
      {128, 128, 135}, {129, 154, 129}, {130, 69, 130},  {131, 65, 131},  {132, 142, 132},
      {133, 65, 133},  {134, 143, 134}, {135, 128, 135}, {136, 69, 136},  {137, 69, 137},
      {138, 69, 138},  {139, 73, 139},  {140, 73, 140},  {141, 73, 141},  {142, 142, 132},
      {143, 143, 134}, {144, 144, 130}, {145, 146, 145}, {146, 146, 145}, {147, 79, 147},
      {148, 153, 148}, {149, 79, 149},  {150, 85, 150},  {151, 85, 151},  {152, 89, 152},
      {153, 153, 148}, {154, 154, 129}, {155, 155, 155}, {156, 156, 156}, {157, 157, 157},
      {158, 158, 158}, {159, 159, 159}, {160, 65, 160},  {161, 73, 161},  {162, 79, 162},
      {163, 85, 163},  {164, 165, 164}, {165, 165, 164},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(UpperChar(static_cast<unsigned char>(r.code)), r.upper) << r.code;
    EXPECT_EQ(LowerChar(static_cast<unsigned char>(r.code)), r.lower) << r.code;
  }
  // No byte from 166 up is folded, not even the Greek letters that code page 437 has there.
  for (int c = 166; c < 256; ++c) {
    EXPECT_EQ(UpperChar(static_cast<unsigned char>(c)), c);
    EXPECT_EQ(LowerChar(static_cast<unsigned char>(c)), c);
  }
  // Upper then lower is not the identity: é loses its accent.
  EXPECT_EQ(LowerCase(UpperCase(ShortString("\x82"))), "e");
}

TEST(PadLeftWith, FillsButNeverShortens) {
  EXPECT_EQ(PadLeftWith("12", '0', 4), "0012");
  EXPECT_EQ(PadLeftWith("123", '0', 2), "123");
  EXPECT_EQ(PadLeftWith("", ' ', 4), "    ");
  // The text has 8 bytes including its own leading space, so 8 dots are added to reach 16.
  EXPECT_EQ(PadLeftWith(" FOO.ZIP", '.', 16), "........ FOO.ZIP");
}

TEST(TextToWord, Successes) {
  struct Case {
    const char* text;
    std::uint16_t value;
  };
  // Only the low 16 bits come back: 70000 gives 4464, and -$10, which is -16, gives 65520. Decimal
  // digits go up to 2147483647, while hexadecimal ones may fill all 32 bits.
  const Case cases[] = {
      {"  12", 12},     {"0012", 12},   {"12  ", 12},           {"+12", 12},
      {"$1F", 31},      {"$1f", 31},    {"-1", 65535},          {"70000", 70000 - 65536},
      {"   0", 0},      {"9999", 9999}, {"2147483647", 0xFFFF}, {"$FFFFFFFF", 0xFFFF},
      {"-$10", 0xFFF0},
  };
  for (const Case& c : cases) {
    // No case expects 1234, so a value that was never set fails the comparison.
    std::uint16_t v = 1234;
    EXPECT_TRUE(TextToWord(c.text, v)) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST(TextToWord, FailuresGiveThePositionOfTheFirstUnusableByte) {
  struct Case {
    const char* text;
    std::uint16_t position;
  };
  // A number that is too large fails at the digit that takes it over the limit, here byte 10 in
  // both cases. A lone sign or "$" fails one past its end. Only spaces are dropped at the end, so
  // the tab in "1\t" is the unusable byte.
  const Case cases[] = {
      {"", 1},     {"1 2", 2},  {"12a", 3},         {"2147483648", 10},
      {"-", 2},    {"$", 2},    {"$100000000", 10}, {"    ", 1},
      {"abcd", 1}, {"  +x", 4}, {"1\t", 2},         {"$G", 2},
  };
  for (const Case& c : cases) {
    std::uint16_t v = 0;
    EXPECT_FALSE(TextToWord(c.text, v)) << c.text;
    EXPECT_EQ(v, c.position) << c.text;
  }
}

TEST(LongToText, DecimalWithoutPadding) {
  EXPECT_EQ(LongToText(0), "0");
  EXPECT_EQ(LongToText(-42), "-42");
  EXPECT_EQ(LongToText(10000), "10000");
  // The lowest value has no positive counterpart in 32 bits, so negating it before the conversion
  // would overflow.
  EXPECT_EQ(LongToText(INT32_MIN), "-2147483648");
}

TEST(ShortString, KeepsTheFirst255Bytes) {
  ShortString s(std::string(300, 'x'));
  EXPECT_EQ(s.size(), 255u);
  // This leaves 245 bytes, so only 10 of the 20 appended ones fit and the first y stands at 246.
  s.Delete(1, 10);
  s.Append(std::string(20, 'y'));
  EXPECT_EQ(s.size(), 255u);
  EXPECT_EQ(s.At(245), 'x');
  EXPECT_EQ(s.At(246), 'y');
  // Inserting into a full text pushes the last two bytes out at the end.
  s.Insert("ab", 1);
  EXPECT_EQ(s.size(), 255u);
  EXPECT_EQ(s.view().substr(0, 3), "abx");
  EXPECT_EQ(s.Last(), 'y');
}

TEST(ShortString, PascalStylePositions) {
  ShortString s("ARC.ZIP Archiver");
  EXPECT_EQ(s.Pos("ZIP"), 5u);
  EXPECT_EQ(s.Pos("zip"), 0u);
  EXPECT_EQ(s.Pos(""), 0u);
  EXPECT_EQ(s.Pos('A'), 1u);
  // The text has 16 bytes: a count that is too large is cut to what is there, and a start of 17
  // gives an empty text.
  EXPECT_EQ(s.Copy(9, 100), "Archiver");
  EXPECT_EQ(s.Copy(17, 1), "");
  s.Insert("(   0) ", 9);
  EXPECT_EQ(s, "ARC.ZIP (   0) Archiver");
  s.Insert("!", 100);  // past the end appends
  EXPECT_EQ(s.Last(), '!');
  // The six bytes are "(   0)" without the space after it, hence the two spaces in the result.
  s.Delete(9, 6);
  EXPECT_EQ(s, "ARC.ZIP  Archiver!");
  s.Delete(50, 3);  // outside the text: nothing
  EXPECT_EQ(s.size(), 18u);
  // Inserting a text into itself.
  ShortString t("ab");
  // The view points at the bytes that Insert itself moves, so the result is right only if the
  // source is not overwritten before it is copied.
  t.Insert(t.view(), 2);
  EXPECT_EQ(t, "aabb");
}

TEST(TextTest, RarestByteIndexPrefersCapitalsAndDigitsToSmallLettersToBlanks) {
  struct Case {
    std::string_view needle;
    std::size_t index;
  };
  // Among bytes of equal rank the first wins, as in "ab c". An empty needle gives 0 although it
  // has no byte there.
  for (const Case& c : {Case{"TALY Begin", 0}, Case{"ab c", 0}, Case{" ab", 1}, Case{"a Z", 2},
                        Case{"ab9", 2}, Case{"x", 0}, Case{"", 0}}) {
    EXPECT_EQ(RarestByteIndex(c.needle), c.index) << c.needle;
  }
}

}  // namespace
}  // namespace taly
