/*
 * Converts between calendar dates, day numbers and seconds of the day, and writes them into
 * pictures. Bad input raises no error: it travels on as NoDayNumber, zeros or weekday 7, and the
 * picture functions turn these into blanks where a name or a whole date or time is lacking.
 * DatePicture splits its number and passes the parts to DatePictureDMY, which sends one picture
 * through FillPictureField letter by letter, so each step sees what the earlier ones wrote and
 * their order matters. TimePicture does the same with the parts from SplitSeconds.
 */
#include "util/dates.h"

#include <string_view>

#include "util/text.h"

namespace taly {

namespace {

constexpr std::size_t kPictureLimit = 40;
constexpr std::int32_t kSecondsPerDay = 86400;

constexpr std::string_view kMonthNames[] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};
constexpr std::string_view kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};

// Years 0 to 99 stand for 1900 to 1999.
int FullYear(std::int16_t year) {
  return (year >= 0 && year <= 99) ? year + 1900 : year;
}

bool IsDayNumber(DayNumber n) {
  return n >= 0 && n <= LastDayNumber;
}

bool IsTime(std::int32_t seconds) {
  return seconds >= 0 && seconds < kSecondsPerDay;
}

ShortString CutPicture(const ShortString& picture) {
  return picture.Copy(1, kPictureLimit);
}

bool IsLetterEitherCase(unsigned char c, unsigned char lower, unsigned char upper) {
  return c == lower || c == upper;
}

// An empty name stands for a value out of range; FillPictureField then writes only blanks, which
// is how weekday 7 clears its field.
std::string_view NameFor(unsigned char letter, std::int32_t value) {
  if (letter == 'n' && value >= 1 && value <= 12) return kMonthNames[value - 1];
  if (letter == 'w' && value >= 0 && value <= 6) return kDayNames[value];
  return {};
}

}  // namespace

bool YearHasLeapDay(std::int16_t year) {
  const int y = FullYear(year);
  if (y % 4 != 0) return false;
  // Years 4000 and 8000 count as common years. Both lie beyond the last valid date, so no day
  // number depends on this line.
  if (y % 4000 == 0) return false;
  if (y % 100 != 0) return true;
  return y % 400 == 0;
}

std::int16_t MonthLength(std::int16_t month, std::int16_t year) {
  switch (month) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
      return 31;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return YearHasLeapDay(year) ? 29 : 28;
    default:
      return 0;
  }
}

bool DateIsValid(std::int16_t day, std::int16_t month, std::int16_t year) {
  // The check sees the widened year: 99 passes as 1999, while 100 stays 100 and fails.
  const int y = FullYear(year);
  if (day < 1 || y < 1600 || y > 3999 || month < 1 || month > 12) return false;
  return day <= MonthLength(month, year);
}

DayNumber DayNumberOf(std::int16_t day, std::int16_t month, std::int16_t year) {
  if (!DateIsValid(day, month, year)) return NoDayNumber;
  const DayNumber fullYear = FullYear(year);
  // January and February 1600 come before the first March-based year.
  if (fullYear == 1600 && month <= 2) return (month == 1 ? 0 : 31) + day - 1;
  // Count years from March, so that the leap day ends the year.
  const DayNumber m = month >= 3 ? month - 3 : month + 9;
  const DayNumber y = (month >= 3 ? fullYear : fullYear - 1) - 1600;
  // The terms are the days of whole centuries, of whole years, and of the months since March; 59
  // puts 1 March 1600 at day 60. For 5 March 1994, m is 0 and y is 394: 109572 + 34333 + 0 + 5 +
  // 59 = 143969.
  return (146097 * (y / 100)) / 4 + (1461 * (y % 100)) / 4 + (153 * m + 2) / 5 + day + 59;
}

void SplitDayNumber(DayNumber n, std::int16_t& day, std::int16_t& month, std::int16_t& year) {
  if (!IsDayNumber(n)) {
    day = month = year = 0;
    return;
  }
  // January and February 1600 precede the March-based count: 30 is 31 January, 31 is 1 February
  // and 59 is 29 February.
  if (n < 60) {
    year = 1600;
    month = n < 31 ? 1 : 2;
    day = static_cast<std::int16_t>(n < 31 ? n + 1 : n - 30);
    return;
  }
  // Days since 1 March 1600, taken apart into centuries, years, months and days.
  DayNumber t = n - 60;
  // Adding 3 makes the quotient step up exactly on the first day of a century: t = 36523 gives 0
  // and 36524 gives 1. Day 143969 starts with t = 143909, giving century 3, then year 94 with 4
  // days left, so 5 March 1994.
  const DayNumber century = (4 * t + 3) / 146097;
  t -= (146097 * century) / 4;
  const DayNumber yearOfCentury = (4 * t + 3) / 1461;
  t -= (1461 * yearOfCentury) / 4;
  const DayNumber m = (5 * t + 2) / 153;
  day = static_cast<std::int16_t>(t - (153 * m + 2) / 5 + 1);
  month = static_cast<std::int16_t>(m < 10 ? m + 3 : m - 9);
  // From m = 10 on the month is January or February, which belongs to the next calendar year.
  year = static_cast<std::int16_t>(1600 + 100 * century + yearOfCentury + (m < 10 ? 0 : 1));
}

std::int16_t WeekdayOf(DayNumber n) {
  if (!IsDayNumber(n)) return 7;
  // Day 0 is a Saturday, hence the 6.
  return static_cast<std::int16_t>((n + 6) % 7);
}

ShortString FillPictureField(const ShortString& picture, char letter, std::int32_t value) {
  ShortString result = CutPicture(picture);
  const unsigned char lower = static_cast<unsigned char>(letter);
  const unsigned char upper = UpperChar(lower);
  std::size_t start = result.Pos(static_cast<char>(lower));
  // Upper case is tried only when no lower-case letter exists, so the name field of "Nnn" starts
  // at its second character and March gives "NMa".
  if (start == 0) start = result.Pos(static_cast<char>(upper));
  if (start == 0) return result;
  std::size_t end = start;
  while (IsLetterEitherCase(result.At(end + 1), lower, upper)) ++end;

  if (lower == 'n' || lower == 'w') {
    const std::string_view name = NameFor(lower, value);
    for (std::size_t pos = start; pos <= end; ++pos) {
      const std::size_t i = pos - start;
      unsigned char c = i < name.size() ? static_cast<unsigned char>(name[i]) : ' ';
      if (result.At(pos) == upper) c = UpperChar(c);
      result.Set(pos, c);
    }
    return result;
  }

  // The number is right-aligned in as many characters as a picture can hold, so that every
  // position of the field has a character to take.
  const ShortString digits = PadLeftWith(LongToText(value), ' ', kPictureLimit);
  // Digits are taken from the last one leftwards, so a number too long for its field loses its
  // leading digits: 123 in "dd" gives "23".
  std::size_t from = digits.size();
  for (std::size_t pos = end; pos >= 1 && IsLetterEitherCase(result.At(pos), lower, upper); --pos) {
    unsigned char c = digits.At(from--);
    // Only blanks turn into zeros; a minus sign stays where the padding put it, so -5 in "dddd"
    // gives "00-5".
    if (c == ' ' && result.At(pos) == lower) c = '0';
    result.Set(pos, c);
  }
  return result;
}

ShortString ReplacePictureLetter(const ShortString& picture, char letter, char replacement) {
  ShortString result = CutPicture(picture);
  const unsigned char lower = static_cast<unsigned char>(letter);
  const unsigned char upper = UpperChar(lower);
  for (std::size_t pos = 1; pos <= result.size(); ++pos) {
    if (IsLetterEitherCase(result.At(pos), lower, upper)) {
      result.Set(pos, static_cast<unsigned char>(replacement));
    }
  }
  return result;
}

ShortString DatePictureDMY(const ShortString& picture, std::int16_t day, std::int16_t month,
                           std::int16_t year) {
  const std::int16_t fullYear = static_cast<std::int16_t>(FullYear(year));
  // An impossible date yields NoDayNumber, then weekday 7, and so a blank name, while its numbers
  // are still written.
  const std::int16_t weekday = WeekdayOf(DayNumberOf(day, month, fullYear));
  // Numbers go first: a name written into the picture may hold their letters.
  ShortString result = FillPictureField(picture, 'm', month);
  result = FillPictureField(result, 'd', day);
  result = FillPictureField(result, 'y', fullYear);
  // The month name must precede the weekday: "Sunday" holds an "n" that this step would take for
  // its field, whereas no month name holds a "w".
  result = FillPictureField(result, 'n', month);
  return FillPictureField(result, 'w', weekday);
}

ShortString DatePicture(const ShortString& picture, DayNumber n) {
  if (!IsDayNumber(n)) {
    ShortString result = picture;
    for (char letter : {'m', 'n', 'd', 'y', 'w'}) {
      result = ReplacePictureLetter(result, letter, ' ');
    }
    return result;
  }
  std::int16_t day = 0;
  std::int16_t month = 0;
  std::int16_t year = 0;
  SplitDayNumber(n, day, month, year);
  return DatePictureDMY(picture, day, month, year);
}

std::int32_t SecondsOfDay(int hour, int minute, int second) {
  // The outer remainder catches a sixtieth second: 23:59:60 becomes 0.
  return ((hour % 24) * 3600 + minute * 60 + second) % kSecondsPerDay;
}

void SplitSeconds(std::int32_t s, std::uint8_t& h, std::uint8_t& m, std::uint8_t& sec) {
  if (!IsTime(s)) {
    h = m = sec = 0;
    return;
  }
  h = static_cast<std::uint8_t>(s / 3600);
  m = static_cast<std::uint8_t>(s % 3600 / 60);
  sec = static_cast<std::uint8_t>(s % 60);
}

ShortString TimePicture(const ShortString& picture, std::int32_t seconds) {
  ShortString result = CutPicture(picture);
  std::uint8_t hours = 0;
  std::uint8_t minutes = 0;
  std::uint8_t secs = 0;
  SplitSeconds(seconds, hours, minutes, secs);

  std::size_t markerPos = 0;
  const std::size_t amPmPos = result.Pos('t');
  if (amPmPos != 0) {
    // The letter must be chosen before the hour is reduced, since 15 becomes 3 below. Without a
    // time the hour is 0, so the marker still reads "am" beside blank numbers.
    result.Set(amPmPos, hours < 12 ? 'a' : 'p');
    markerPos = result.Pos('e');
    if (hours == 0) {
      hours = 12;
    } else if (hours > 12) {
      hours = static_cast<std::uint8_t>(hours - 12);
    }
  }

  if (!IsTime(seconds)) {
    for (char letter : {'h', 'm', 's'}) result = ReplacePictureLetter(result, letter, ' ');
  } else {
    result = FillPictureField(result, 'h', hours);
    result = FillPictureField(result, 'm', minutes);
    result = FillPictureField(result, 's', secs);
  }
  // Written only now, so that the minutes field cannot take it for one of its letters.
  if (markerPos != 0) result.Set(markerPos, 'm');
  return result;
}

}  // namespace taly
