// Dates and times: calendar arithmetic on day numbers and the picture language for dates and
// times. Pure value code: the clock is read in os/clock.h.
//
// A day number counts days in the Gregorian calendar from 1 January 1600 (day 0, a
// Saturday) to 31 December 3999 (day 876,581). A year of 0 to 99 means 1900 plus that year
// wherever a year enters the calendar. Pictures are cut to their first 40 characters; in a
// picture a run of the same letter is a field: d day, m month, y year, n month name,
// w day name; h hours, m minutes, s seconds, t and e the am/pm marker.
#ifndef TALY_UTIL_DATES_H_
#define TALY_UTIL_DATES_H_

#include <cstdint>

#include "util/short_string.h"

namespace taly {

using DayNumber = std::int32_t;
constexpr DayNumber NoDayNumber = -1;
constexpr DayNumber LastDayNumber = 876581;  // 31 December 3999

bool YearHasLeapDay(std::int16_t year);
// Days of month in year; 0 for a month number outside 1 to 12.
std::int16_t MonthLength(std::int16_t month, std::int16_t year);
// True for a date from 1 January 1600 to 31 December 3999.
bool DateIsValid(std::int16_t day, std::int16_t month, std::int16_t year);
// NoDayNumber for an invalid date.
DayNumber DayNumberOf(std::int16_t day, std::int16_t month, std::int16_t year);
// A number outside 0 to LastDayNumber (NoDayNumber among them) gives 0, 0, 0.
void SplitDayNumber(DayNumber n, std::int16_t& day, std::int16_t& month, std::int16_t& year);
// 0 (Sunday) to 6 (Saturday); 7 for a number outside 0 to LastDayNumber.
std::int16_t WeekdayOf(DayNumber n);

// Fills the first field of letter (given in lower case) with value. The field starts at the
// first lower-case letter, or at the first upper-case one when there is none, and runs right
// over the same letter in either case. Names (n: month 1 to 12, w: day 0 to 6) are written
// left to right, cut or blank-padded to the field, upper-cased under upper-case letters.
// Numbers are written right to left and go on leftwards over the same letter in either
// case; under a lower-case letter a leading blank becomes "0".
ShortString FillPictureField(const ShortString& picture, char letter, std::int32_t value);
// Every character that is letter in either case becomes replacement.
ShortString ReplacePictureLetter(const ShortString& picture, char letter, char replacement);

// Fills the fields m, d, y, n and w, in this order.
ShortString DatePictureDMY(const ShortString& picture, std::int16_t day, std::int16_t month,
                           std::int16_t year);
// The letters m, n, d, y and w become blanks for a number that is no date.
ShortString DatePicture(const ShortString& picture, DayNumber n);

// Seconds since midnight: ((hour mod 24) * 3600 + minute * 60 + second) mod 86400.
std::int32_t SecondsOfDay(int hour, int minute, int second);
// A value outside 0 to 86,399 (-1, no time, among them) gives 0, 0, 0.
void SplitSeconds(std::int32_t s, std::uint8_t& h, std::uint8_t& m, std::uint8_t& sec);
// Fills h, m and s. With a lower-case t in the picture, hours run on the 12-hour clock, the
// first t becomes "a" or "p" and the first lower-case e becomes "m". Without a time
// (outside 0 to 86,399) h, m and s become blanks.
ShortString TimePicture(const ShortString& picture, std::int32_t seconds);

}  // namespace taly

#endif  // TALY_UTIL_DATES_H_
