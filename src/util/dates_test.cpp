/*
 * Checks the calendar arithmetic and the picture functions against fixed tables, and the calendar
 * also by a walk over its whole range. The tables pin known dates, the limits of the range and the
 * results for input that is no date or time; the walk then ties SplitDayNumber, DayNumberOf and
 * WeekdayOf to one another for every day between. The picture tests first cover whole dates, then
 * single fields through FillPictureField and ReplacePictureLetter, and last the clock, where the
 * marker and the minutes compete for the letter "m".
 */
#include "util/dates.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace taly {
namespace {

// One date with the day number and weekday it must have; weekdays run from 0 for Sunday to 6 for
// Saturday.
struct CalendarCase {
  std::int16_t day;
  std::int16_t month;
  std::int16_t year;
  DayNumber number;
  std::int16_t weekday;
};

// Day numbers and weekdays checked against an independent Gregorian calendar.
constexpr CalendarCase kCalendarCases[] = {
    {1, 1, 1600, 0, 6},       {31, 1, 1600, 30, 1},      {1, 2, 1600, 31, 2},
    {29, 2, 1600, 59, 2},     {1, 3, 1600, 60, 3},       {31, 12, 1600, 365, 0},
    {1, 1, 1601, 366, 1},     {28, 2, 1700, 36583, 0},   {1, 3, 1700, 36584, 1},
    {28, 2, 1900, 109631, 3}, {1, 3, 1900, 109632, 4},   {31, 12, 1999, 146096, 5},
    {1, 1, 2000, 146097, 6},  {29, 2, 2000, 146156, 2},  {1, 3, 2000, 146157, 3},
    {5, 3, 1994, 143969, 6},  {23, 11, 1994, 144232, 3}, {3, 3, 1996, 144698, 0},
    {29, 2, 2024, 154922, 4}, {31, 12, 3999, 876581, 5},
};

// Each row is checked in both directions, from date to number and back. The rows sit around the
// places where the formulas change: the end of February 1600, century years with and without a
// leap day, and both ends of the range.
TEST(Calendar, DayNumbersAndWeekdaysOfKnownDates) {
  for (const CalendarCase& c : kCalendarCases) {
    SCOPED_TRACE(std::to_string(c.day) + "." + std::to_string(c.month) + "." +
                 std::to_string(c.year));
    EXPECT_TRUE(DateIsValid(c.day, c.month, c.year));
    EXPECT_EQ(DayNumberOf(c.day, c.month, c.year), c.number);
    EXPECT_EQ(WeekdayOf(c.number), c.weekday);
    // No date has the value -9, so an output that SplitDayNumber left unwritten would fail the
    // comparison.
    std::int16_t day = -9;
    std::int16_t month = -9;
    std::int16_t year = -9;
    SplitDayNumber(c.number, day, month, year);
    EXPECT_EQ(day, c.day);
    EXPECT_EQ(month, c.month);
    EXPECT_EQ(year, c.year);
  }
}

// Year 0 means 1900, which has no leap day, so 29 February is refused there although 0 itself
// divides by 400. Year 96 means 1996 and has one.
TEST(Calendar, TwoDigitYearsAreNineteenHundreds) {
  EXPECT_EQ(DayNumberOf(5, 3, 94), 143969);
  EXPECT_EQ(DayNumberOf(1, 1, 0), DayNumberOf(1, 1, 1900));
  EXPECT_EQ(DayNumberOf(31, 12, 99), DayNumberOf(31, 12, 1999));
  EXPECT_TRUE(YearHasLeapDay(96));
  EXPECT_FALSE(YearHasLeapDay(0));
  EXPECT_EQ(MonthLength(2, 0), 28);
  EXPECT_FALSE(DateIsValid(29, 2, 0));
  EXPECT_FALSE(DateIsValid(1, 1, 100));  // 100 is taken as it is, before 1600
}

// The rows break one limit at a time: a day past the end of its month, day or month 0 and below,
// month 13, and years on either side of 1600 to 3999. Year -1 is not widened to the 1900s, so it
// fails as well.
TEST(Calendar, InvalidDatesGiveNoDayNumber) {
  const struct {
    std::int16_t day, month, year;
  } invalid[] = {{29, 2, 1900}, {29, 2, 2100},  {30, 2, 2000},  {31, 4, 1994}, {31, 4, 3000},
                 {31, 6, 1994}, {31, 9, 1994},  {31, 11, 1994}, {32, 1, 1994}, {0, 1, 2000},
                 {-1, 1, 2000}, {1, 0, 2000},   {1, 13, 2000},  {1, -1, 2000}, {1, 1, 4000},
                 {1, 1, 32767}, {31, 12, 1599}, {1, 1, 1000},   {1, 1, -1}};
  for (const auto& d : invalid) {
    SCOPED_TRACE(std::to_string(d.day) + "." + std::to_string(d.month) + "." +
                 std::to_string(d.year));
    EXPECT_FALSE(DateIsValid(d.day, d.month, d.year));
    EXPECT_EQ(DayNumberOf(d.day, d.month, d.year), NoDayNumber);
  }
  EXPECT_TRUE(DateIsValid(29, 2, 2000));
  EXPECT_TRUE(DateIsValid(29, 2, 1996));
  EXPECT_TRUE(DateIsValid(31, 12, 3999));
}

// The years cover each outcome of the rule: 1996 divides by 4, 1900 by 100 only, 2000 by 400, and
// 4000 falls under the exception for multiples of 4000.
TEST(Calendar, LeapYearsAndMonthLengths) {
  const struct {
    std::int16_t year;
    bool leap;
  } years[] = {{1600, true}, {1700, false}, {1900, false}, {1994, false},
               {1996, true}, {2000, true},  {2100, false}, {2400, true},
               {3996, true}, {4000, false}, {8000, false}, {2001, false}};
  for (const auto& y : years) EXPECT_EQ(YearHasLeapDay(y.year), y.leap) << y.year;

  const std::int16_t lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (std::int16_t m = 1; m <= 12; ++m) {
    EXPECT_EQ(MonthLength(m, 1994), lengths[m - 1]) << m;
  }
  EXPECT_EQ(MonthLength(2, 2000), 29);
  EXPECT_EQ(MonthLength(0, 1994), 0);
  EXPECT_EQ(MonthLength(13, 1994), 0);
}

// The outputs start at 9, so the zeros must come from SplitDayNumber itself. LastDayNumber + 1 is
// the first number too large.
TEST(Calendar, NumbersOutsideTheCalendarAreNoDate) {
  for (DayNumber n : {NoDayNumber, DayNumber{-5}, LastDayNumber + 1}) {
    std::int16_t day = 9;
    std::int16_t month = 9;
    std::int16_t year = 9;
    SplitDayNumber(n, day, month, year);
    EXPECT_EQ(day, 0) << n;
    EXPECT_EQ(month, 0) << n;
    EXPECT_EQ(year, 0) << n;
    EXPECT_EQ(WeekdayOf(n), 7) << n;
  }
}

// Every day number from 1 January 1600 to 31 December 3999 splits into the day after the
// previous one and converts back to itself.
TEST(Calendar, EveryDayNumberRoundTripsAndFollowsThePreviousDay) {
  // These start values are never compared, because the first pass checks for 1 January 1600
  // directly.
  std::int16_t prevDay = 0;
  std::int16_t prevMonth = 12;
  std::int16_t prevYear = 1599;
  for (DayNumber n = 0; n <= LastDayNumber; ++n) {
    std::int16_t day = 0;
    std::int16_t month = 0;
    std::int16_t year = 0;
    SplitDayNumber(n, day, month, year);
    bool follows = false;
    if (n == 0) {
      follows = day == 1 && month == 1 && year == 1600;
    } else if (day == prevDay + 1) {
      // Within a month only the day may change. A return to day 1 is accepted only after the full
      // length of the previous month, and the year may change only from December to January.
      follows = month == prevMonth && year == prevYear;
    } else if (day == 1 && prevDay == MonthLength(prevMonth, prevYear)) {
      follows = (month == prevMonth + 1 && year == prevYear) ||
                (month == 1 && prevMonth == 12 && year == prevYear + 1);
    }
    // ASSERT ends the walk at the first wrong day; a single slip could otherwise report a failure
    // for hundreds of thousands of days after it.
    ASSERT_TRUE(follows) << n << ": " << day << "." << month << "." << year;
    ASSERT_EQ(DayNumberOf(day, month, year), n);
    ASSERT_EQ(WeekdayOf(n), (n + 6) % 7);
    prevDay = day;
    prevMonth = month;
    prevYear = year;
  }
  // The walk must also end on the right date, which ties LastDayNumber to 31 December 3999.
  EXPECT_EQ(prevDay, 31);
  EXPECT_EQ(prevMonth, 12);
  EXPECT_EQ(prevYear, 3999);
}

// Holds std::string rather than a view because some rows build their text at run time, and a view
// of such a temporary would dangle.
struct PictureCase {
  std::string picture;
  std::string result;
};

// The date is Saturday, 5 March 1994. In "DDdd" the field starts at the lower-case pair, yet the
// number runs on to the left and leaves blanks under the capitals: "  05". "NNn" starts at its
// last letter, and a name does not run left, so the result is "NNM". The row of 38 filler
// characters shows the cut at 40, which leaves two of its four field letters.
TEST(DatePicture, FillsDateFields) {
  const DayNumber march5 = DayNumberOf(5, 3, 1994);
  const PictureCase cases[] = {
      {"dd nnn", "05 Mar"},
      {"mm/dd/yy", "03/05/94"},
      {"DD NNN", " 5 MAR"},
      {"www, nnn dd, yyyy", "Sat, Mar 05, 1994"},
      {"nnnnnnnnnn", "March     "},
      {"y", "4"},
      {"DDdd", "  05"},
      {"Ddd", " 05"},
      {"Nnn", "NMa"},
      {"nNN", "MAR"},
      {"NNn", "NNM"},
      {"WWWW", "SATU"},
      {"wwwwwwwwww", "Saturday  "},
      {"dd/dd", "05/dd"},
      {"dd DD", "05 DD"},
      {"MM-DD-YY", " 3- 5-94"},
      {"[yyyy]", "[1994]"},
      {"#!?", "#!?"},
      {"", ""},
      {std::string(38, 'x') + "dddd", std::string(38, 'x') + "05"},
  };
  for (const PictureCase& c : cases) {
    EXPECT_EQ(DatePicture(ShortString(c.picture), march5), c.result) << c.picture;
  }
  EXPECT_EQ(DatePicture("dd nnn", DayNumberOf(23, 11, 1994)), "23 Nov");
  // "February" has eight letters, so the field of nine ends in a blank.
  EXPECT_EQ(DatePicture("www dd nnnnnnnnn", DayNumberOf(29, 2, 2000)), "Tue 29 February ");
  EXPECT_EQ(DatePicture("wwwwwwwww", DayNumberOf(1, 3, 1600)), "Wednesday");
}

// Blanking reaches every date letter in either case, not just the first field, and the cut still
// applies: 45 letters leave 40 blanks.
TEST(DatePicture, NoDateBlanksEveryDateLetter) {
  EXPECT_EQ(DatePicture("dd nnn", NoDayNumber), "      ");
  EXPECT_EQ(DatePicture("www, NNN Dd, YyyY!", NoDayNumber), "   ,       ,     !");
  EXPECT_EQ(DatePicture("Mm/dD x", NoDayNumber), "  /   x");
  EXPECT_EQ(DatePicture("dd nnn", LastDayNumber + 1), "      ");
  EXPECT_EQ(DatePicture(ShortString(std::string(45, 'd')), NoDayNumber), std::string(40, ' '));
}

TEST(DatePicture, DayMonthYearTakesTwoDigitYearsAndInvalidDates) {
  EXPECT_EQ(DatePictureDMY("dd.mm.yyyy www", 5, 3, 94), "05.03.1994 Sat");
  // No weekday for a date that does not exist; the numbers are written as given.
  EXPECT_EQ(DatePictureDMY("dd/mm www", 31, 4, 1994), "31/04    ");
  // Month 13 has no name, so the field is blank although the month number itself would be written.
  EXPECT_EQ(DatePictureDMY("nnn", 13, 13, 1994), "   ");
}

// In "dDd" the value 5 lands under the last letter, the capital keeps its blank and the first
// letter turns its blank into a zero: "0 5". In "Dd Dd" the field begins at the first lower-case
// letter and runs left over the capital, so 42 fills the first pair and leaves the second alone.
TEST(PictureField, NumberFields) {
  const struct {
    std::string_view picture;
    char letter;
    std::int32_t value;
    std::string_view result;
  } cases[] = {
      {"dd", 'd', 123, "23"},       {"ddd", 'd', 7, "007"},       {"DDD", 'd', 7, "  7"},
      {"xDDx", 'd', 5, "x 5x"},     {"DDdd", 'd', 12345, "2345"}, {"dddd", 'd', -5, "00-5"},
      {"abc", 'd', 5, "abc"},       {"dDd", 'd', 5, "0 5"},       {"Dd Dd", 'd', 42, "42 Dd"},
      {"q dd q", 'd', 0, "q 00 q"}, {"DDDd", 'd', 1, "   1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FillPictureField(c.picture, c.letter, c.value), c.result)
        << c.picture << " " << c.value;
  }
}

// Case follows the picture letter by letter, so "nNnN" gives "SEpT". "n/n" fills only the first
// field, and in "Www" the leading capital lies before the field and stays.
TEST(PictureField, NameFields) {
  const struct {
    std::string_view picture;
    char letter;
    std::int32_t value;
    std::string_view result;
  } cases[] = {
      {"nnn", 'n', 12, "Dec"}, {"NNN", 'n', 1, "JAN"},   {"nnn", 'n', 0, "   "},
      {"nnn", 'n', 13, "   "}, {"nNnN", 'n', 9, "SEpT"}, {"www", 'w', 0, "Sun"},
      {"www", 'w', 7, "   "},  {"www", 'w', -1, "   "},  {"Www", 'w', 3, "WWe"},
      {"n/n", 'n', 5, "M/n"},  {"wW", 'w', 4, "TH"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FillPictureField(c.picture, c.letter, c.value), c.result)
        << c.picture << " " << c.value;
  }
}

TEST(PictureField, ReplaceLetterInEitherCase) {
  EXPECT_EQ(ReplacePictureLetter("Dd-dD x", 'd', '*'), "**-** x");
  EXPECT_EQ(ReplacePictureLetter("abc", 'd', '*'), "abc");
  EXPECT_EQ(ReplacePictureLetter(ShortString(std::string(41, 'h')), 'h', ' '),
            std::string(40, ' '));
}

// Hour 25 wraps to 1, and 23:59:60 wraps to midnight.
TEST(Clock, SecondsOfDayAndSplit) {
  const struct {
    int hour, minute, second;
    std::int32_t seconds;
  } cases[] = {{9, 5, 7, 32707}, {0, 0, 0, 0},     {23, 59, 59, 86399}, {12, 0, 0, 43200},
               {24, 0, 0, 0},    {25, 1, 2, 3662}, {23, 59, 60, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(SecondsOfDay(c.hour, c.minute, c.second), c.seconds)
        << c.hour << ":" << c.minute << ":" << c.second;
  }

  const struct {
    std::int32_t seconds;
    int hour, minute, second;
  } splits[] = {{32707, 9, 5, 7}, {0, 0, 0, 0},     {86399, 23, 59, 59},
                {-1, 0, 0, 0},    {86400, 0, 0, 0}, {3600, 1, 0, 0}};
  for (const auto& c : splits) {
    // No expected part is 99, so a value left unwritten shows up; this matters for -1 and 86400,
    // which must give zeros.
    std::uint8_t h = 99;
    std::uint8_t m = 99;
    std::uint8_t s = 99;
    SplitSeconds(c.seconds, h, m, s);
    EXPECT_EQ(h, c.hour) << c.seconds;
    EXPECT_EQ(m, c.minute) << c.seconds;
    EXPECT_EQ(s, c.second) << c.seconds;
  }
}

// Midnight and noon both show 12 and differ only in the marker. In "tete" only the first "t" and
// the first "e" change. "h:mm" has room for one digit, so 15 hours show as 5.
TEST(TimePicture, FillsTimeFields) {
  const struct {
    std::string picture;
    std::int32_t seconds;
    std::string result;
  } cases[] = {
      {"hh:mm:ss", SecondsOfDay(9, 5, 7), "09:05:07"},
      {"hh:mm:ss", 0, "00:00:00"},
      {"hh:mm:ss", SecondsOfDay(23, 59, 59), "23:59:59"},
      {"hh:mm:ss", -1, "  :  :  "},
      {"hh:mm te", SecondsOfDay(9, 5, 0), "09:05 am"},
      {"hh:mm te", SecondsOfDay(15, 7, 0), "03:07 pm"},
      {"hh:mm te", 0, "12:00 am"},
      {"hh:mm te", SecondsOfDay(12, 30, 0), "12:30 pm"},
      {"hh:mm te", SecondsOfDay(11, 59, 0), "11:59 am"},
      {"hh:mm te", SecondsOfDay(23, 59, 0), "11:59 pm"},
      {"hh:mm te", -1, "  :   am"},
      {"HH:MM", SecondsOfDay(9, 5, 0), " 9: 5"},
      {"h:mm", SecondsOfDay(15, 7, 0), "5:07"},
      {"HH:MM:SS", SecondsOfDay(15, 7, 0), "15: 7: 0"},
      // Without a lower-case t the clock stays at 24 hours and e is plain text.
      {"hh:mm e", SecondsOfDay(15, 7, 0), "15:07 e"},
      {"hh:mm Te", SecondsOfDay(15, 7, 0), "15:07 Te"},
      // The e becomes "m" only after the minutes are written.
      {"te mm", SecondsOfDay(9, 5, 0), "am 05"},
      {"e hh:mm t", SecondsOfDay(15, 7, 0), "m 03:07 p"},
      {"tete", 0, "amte"},
      {std::string(38, 'x') + "hhh", SecondsOfDay(9, 0, 0), std::string(38, 'x') + "09"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimePicture(ShortString(c.picture), c.seconds), c.result)
        << c.picture << " " << c.seconds;
  }
}

}  // namespace
}  // namespace taly
