/*
 * Checks picture formatting through tables of mask, value and expected text. Two parameterized
 * fixtures run the rows through PictureLong or PictureReal and also compare the length of the
 * result with that of the mask. The same comma can mean different things in the two: PictureLong
 * appends a point, so a comma in a field that ends the mask groups digits, while PictureReal takes
 * the last separator as the decimal point. Plain tests at the end cover PictureFigure, the
 * 255-character mask and masks with many decimals.
 */
#include "util/picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace taly {
namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

// One row for PictureLong; the PictureFigure test reuses the type with its own expected texts.
struct LongCase {
  const char* mask;
  std::int64_t value;
  const char* expected;
};

struct RealCase {
  const char* mask;
  double value;
  const char* expected;
};

// GoogleTest prints a parameter through this operator when a row fails; without it the report
// would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const LongCase& c) {
  return out << "PictureLong('" << c.mask << "', " << c.value << ")";
}
std::ostream& operator<<(std::ostream& out, const RealCase& c) {
  return out << "PictureReal('" << c.mask << "', " << c.value << ")";
}

class PictureLongTable : public ::testing::TestWithParam<LongCase> {};
class PictureRealTable : public ::testing::TestWithParam<RealCase> {};

TEST_P(PictureLongTable, FormatsTheField) {
  const LongCase& c = GetParam();
  const ShortString result = PictureLong(ShortString(c.mask), c.value);
  EXPECT_EQ(result.str(), c.expected);
  // PictureLong formats with one extra character and cuts it off again, so a point left over would
  // show up here.
  EXPECT_EQ(result.size(), ShortString(c.mask).size());
}

TEST_P(PictureRealTable, FormatsTheField) {
  const RealCase& c = GetParam();
  const ShortString result = PictureReal(ShortString(c.mask), c.value);
  EXPECT_EQ(result.str(), c.expected);
  EXPECT_EQ(result.size(), ShortString(c.mask).size());
}

// For 1000 in "###,###,###" the nine slots hold five blanks and four digits. The right comma stays
// because a digit is still to come, while the left one has only fill beside it and becomes a
// blank. With "@" fill the minus is dropped, so -5 gives "005".
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, PictureLongTable,
    ::testing::Values(LongCase{"###,###,###", 1234567, "  1,234,567"},
                      LongCase{"###,###,###", 1000, "      1,000"},
                      LongCase{"###,###,###", 0, "          0"},
                      LongCase{"###,###,###", -5, "         -5"},
                      LongCase{"###,###,###", kInt32Max, "***,***,***"},
                      LongCase{"###,###", 999999, "999,999"},
                      LongCase{"###,###", 1234567, "***,***"}, LongCase{"@@@@", 42, "0042"},
                      LongCase{"@@@", -5, "005"}, LongCase{"$###,###", 1234, "  $1,234"},
                      LongCase{"$###,###", 123, "    $123"}, LongCase{"+###", -5, "-  5"},
                      LongCase{"###-", 5, "  5 "}, LongCase{"###-", -5, "  5-"}));

// The comma of "###,###" is the decimal point here, so 12.5 becomes "12.500" after one blank.
// 99.999 rounds to "100.00", six characters for a width of five, and turns into stars. For -1.5,
// "$##.##" needs two free places, which "1.50" in a width of six just leaves.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, PictureRealTable,
    ::testing::Values(RealCase{"##.##", 7.25, " 7.25"}, RealCase{"##.##", 3.14159, " 3.14"},
                      RealCase{"##.##", 1.125, " 1.13"}, RealCase{"##.##", 0, " 0.00"},
                      RealCase{"##.##", 99.999, "**.**"}, RealCase{"##.##", -1.5, "-1.50"},
                      RealCase{"##.##", -12.5, "**.**"}, RealCase{"###,###", 12.5, " 12,500"},
                      RealCase{"*##.##", 5, "**5.00"}, RealCase{"$##.##", -1.5, "-$1.50"}));

// In "Size: ###,### bytes" the appended point lands outside the field, so the comma is the decimal
// point and 2048 needs "2048.000", eight characters for a width of seven. The "@" in "$@@@"
// switches the currency sign off.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, PictureLongTable,
    ::testing::Values(LongCase{"abc", 7, "abc"}, LongCase{"", 7, ""}, LongCase{"## ##", 5, " 5 ##"},
                      LongCase{"Size: ###,### bytes", 2048, "Size: ***,*** bytes"},
                      LongCase{"Size: ###### bytes", 2048, "Size:   2048 bytes"},
                      LongCase{"$@@@", 7, "0007"}));

// The mask ".##" has room for three characters, but a number keeps a digit before its point, so
// "0.50" does not fit. 99.995 rounds up to "100.00" and overflows, while 99.994 still fits.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, PictureRealTable,
    ::testing::Values(RealCase{"abc", 7, "abc"}, RealCase{"", 7, ""},
                      RealCase{"## ##", 42, "42 ##"}, RealCase{"##.##", 0.5, " 0.50"},
                      RealCase{".##", 0.5, ".**"}, RealCase{"##.##", 99.995, "**.**"},
                      RealCase{"##.##", 99.994, "99.99"}, RealCase{"##.##", 100, "**.**"}));

// kInt32Min has ten digits and a minus: eleven slots hold it and ten do not. Negating kInt64Min
// would overflow a signed type, so its row depends on the magnitude being taken in unsigned
// arithmetic.
INSTANTIATE_TEST_SUITE_P(WideValues, PictureLongTable,
                         ::testing::Values(
                             // Free-space figures beyond 32 bits.
                             LongCase{"###,###,###", 5'000'000'000, "***,***,***"},
                             LongCase{"###,###,###", kInt64Max, "***,***,***"},
                             LongCase{"###,###,###", kInt64Min, "***,***,***"},
                             LongCase{"###,###,###,###", 5'000'000'000, "  5,000,000,000"},
                             LongCase{"###,###,###,###", kInt32Max, "  2,147,483,647"},
                             LongCase{"##########", kInt32Max, "2147483647"},
                             LongCase{"###########", kInt32Min, "-2147483648"},
                             LongCase{"##########", kInt32Min, "**********"},
                             // Digits beyond double precision stay exact.
                             LongCase{"###################", kInt64Max, "9223372036854775807"},
                             LongCase{"####################", kInt64Min, "-9223372036854775808"},
                             LongCase{"###,###,###", 999'999'999, "999,999,999"},
                             LongCase{"###,###,###", 1'000'000'000, "***,***,***"}));

// For 42 in "@@@,@@@" the text is "000042"; the comma takes one of its zeros, and the slot left
// over at the front gets the fill, giving "0000042". For -123 in "###,###" the minus lands in the
// comma's place. On overflow "+##" still shows the sign and only its digit slots become stars.
INSTANTIATE_TEST_SUITE_P(
    Rules, PictureLongTable,
    ::testing::Values(
        // Literal text around the field; only the first run is formatted.
        LongCase{"Free: ###,### kB", 12, "Free:  12,000 kB"}, LongCase{"[####]", 12, "[  12]"},
        LongCase{"x#x#", 3, "x3x#"},
        // The last of "*" and "@" decides the fill.
        LongCase{"*@##", 5, "0005"}, LongCase{"@*##", 5, "***5"},
        // "*" fill keeps the currency sign but drops a floating minus.
        LongCase{"*$###", 12, "**$12"}, LongCase{"****", -5, "***5"},
        // A leading "0" fill replaces grouping separators left of the number.
        LongCase{"@@@,@@@", 42, "0000042"}, LongCase{"@@@,@@@", 1234, "001,234"},
        // The floating minus also replaces a grouping separator.
        LongCase{"###,###", -123, "   -123"}, LongCase{"###,###", -1234, " -1,234"},
        LongCase{"##,###", -1234, "-1,234"}, LongCase{"##,###", -12345, "**,***"},
        // Explicit signs anywhere in the field.
        LongCase{"+###", 5, "+  5"}, LongCase{"+###", 0, "+  0"}, LongCase{"-###", 5, "   5"},
        LongCase{"##+", -7, " 7-"}, LongCase{"+##", -123, "-**"}, LongCase{"##-", 123, "** "},
        // A field without digit slots cannot show any number.
        LongCase{"+", 5, "+"}, LongCase{"-", -5, "-"}, LongCase{",", 5, ","},
        // The room for the floating minus and the currency sign is part of the fit.
        LongCase{"###", -99, "-99"}, LongCase{"###", -100, "***"}, LongCase{"$##", 99, "$99"},
        LongCase{"$##", 100, "***"}, LongCase{"$###", 99, " $99"}));

// -999.96 rounds to 1000.0 and gains a digit: "##,###.#" still has a place for the minus,
// "#,###.#" has none. Negative zero is not less than zero, hence no sign, whereas for -0.004 the
// sign is taken before rounding. 1e300 has a decimal text and fails on its width; infinity and NaN
// are turned away before one is made.
INSTANTIATE_TEST_SUITE_P(
    Rules, PictureRealTable,
    ::testing::Values(
        // Halves round away from zero, also for negative values and without decimals.
        RealCase{"##.##", -1.125, "-1.13"}, RealCase{"##", 2.5, " 3"}, RealCase{"##", 1.5, " 2"},
        RealCase{"#", 0.5, "1"}, RealCase{"#.##", 0.125, "0.13"}, RealCase{"#.##", 0.124, "0.12"},
        RealCase{"##.##", 9.995, "10.00"}, RealCase{"#.#", 0.05, "0.1"},
        // Negative zero has no sign; a negative value that rounds to zero keeps its minus.
        RealCase{"##.##", -0.0, " 0.00"}, RealCase{"+#.##", -0.0, "+0.00"},
        RealCase{"##.##", -0.004, "-0.00"}, RealCase{"#.##", -0.004, "*.**"},
        // Grouping in the whole part with a decimal point.
        RealCase{"###,###.##", 1234.5, "  1,234.50"}, RealCase{"###,###.##", 12.345, "     12.35"},
        RealCase{"##,###.#", -999.96, "-1,000.0"}, RealCase{"#,###.#", -999.96, "*,***.*"},
        // Twelve significant digits and eleven decimals.
        RealCase{"############", 123456789012.0, "123456789012"},
        RealCase{"##########", 2147483647.0, "2147483647"},
        RealCase{"#.###########", 1.0 / 3.0, "0.33333333333"}, RealCase{"##.##", 1e-20, " 0.00"},
        // Values without a fitting decimal form.
        RealCase{"##.##", 1e300, "**.**"},
        RealCase{"+##.##", -std::numeric_limits<double>::infinity(), "-**.**"},
        RealCase{"##.##", std::numeric_limits<double>::quiet_NaN(), "**.**"}));

// A figure keeps its picture where it fits and is written whole, grouped by threes, where
// the picture would show stars.
TEST(PictureFigure, ThePictureOrTheWholeFigure) {
  // The whole figure ignores the separators of the mask: 1234 in "###" becomes "1,234". -100 needs
  // four places, so it is written whole too, and its three digits take no comma.
  const LongCase cases[] = {
      {"###,###,###", 0, "          0"},
      {"###,###,###", 100, "        100"},
      {"###,###,###", 999'999'999, "999,999,999"},
      {"###,###,###", 1'000'000'000, "1,000,000,000"},
      {"###,###,###", 78'123'456'789, "78,123,456,789"},
      {"###,###,###", 5'000'000'000, "5,000,000,000"},
      {"###,###,###", kInt64Max, "9,223,372,036,854,775,807"},
      {"###,###,###", kInt64Min, "-9,223,372,036,854,775,808"},
      {"###,###,###", -1'234'567'890, "-1,234,567,890"},
      {"###,###", 999'999, "999,999"},
      {"###,###", 1'000'000, "1,000,000"},
      {"###,###", 12'345'678, "12,345,678"},
      {"###,###", -1, "     -1"},
      {"###", -100, "-100"},
      {"###", 1234, "1,234"},
  };
  for (const LongCase& c : cases) {
    EXPECT_EQ(PictureFigure(ShortString(c.mask), c.value).str(), c.expected) << c;
  }
}

TEST(PictureLong, MaskOf255CharactersGetsNoAppendedPoint) {
  // With a "." appended the "," would group; without it, it is the decimal point.
  const std::string mask = std::string(248, 'x') + "###,###";
  const ShortString result = PictureLong(ShortString(mask), 12);
  ASSERT_EQ(result.size(), 255u);
  EXPECT_EQ(result.str(), std::string(248, 'x') + " 12,000");

  // One character less leaves room for the point, so the comma becomes a grouping place and is
  // filled with a blank.
  const std::string shorter = std::string(247, 'x') + "###,###";
  EXPECT_EQ(PictureLong(ShortString(shorter), 12).str(), std::string(247, 'x') + "     12");
}

TEST(PictureReal, ResultKeepsTheMaskLengthForFieldsWithManyDecimals) {
  const ShortString mask("x#.##############y");  // 14 decimal places
  // At most 11 decimals are calculated, so 0.0 gives 13 characters for a width of 16 and the rest
  // is fill. Only the length and the letters around the field are checked.
  for (const double value : {0.0, 1.0 / 7.0, -3.25, 12.0}) {
    EXPECT_EQ(PictureReal(mask, value).size(), mask.size()) << value;
    EXPECT_EQ(PictureReal(mask, value).First(), 'x');
    EXPECT_EQ(PictureReal(mask, value).Last(), 'y');
  }
}

}  // namespace
}  // namespace taly
