// The program's one clock: today's date, the time of day and the elapsed-time clock are all
// read here, and nowhere else.
//
// It reads the host's local time afresh on every call. In a build with TALY_FAULT_SEAM a test
// can fix the clock instead, through SetFixedClock or, at start-up, the environment variable
// TALY_CLOCK:
//   TALY_CLOCK="YYYY-MM-DD HH:MM:SS"         the clock stands at that local time
//   TALY_CLOCK="YYYY-MM-DD HH:MM:SS+250ms"   it moves on by 250 ms after every read (1 to
//                                            86,400,000 ms), so elapsed times are not zero
// Every call below is one read. In every other build there is no fixed clock and the
// environment is never read.
#ifndef TALY_OS_CLOCK_H_
#define TALY_OS_CLOCK_H_

#include <cstdint>
#include <string_view>

#include "util/dates.h"
#include "util/short_string.h"

namespace taly {

// The local date and time of day; NoDayNumber when the host clock cannot be read.
DayNumber TodayDate();
// Seconds since local midnight; -1 when the host clock cannot be read.
std::int32_t SecondsNow();
// TimePicture of the time now.
ShortString TimeNowPicture(const ShortString& picture);
// Milliseconds since local midnight, in steps of 10 ms; 0 when the host clock cannot be read.
std::int32_t ClockMs();

#ifdef TALY_FAULT_SEAM
struct FixedClock {
  DayNumber day = 0;
  std::int32_t msOfDay = 0;  // 0 to 86,399,999
  std::int32_t stepMs = 0;   // added after every read, carried over into the next day
};
// Parses TALY_CLOCK syntax; false on a malformed text or a date outside the calendar.
bool ParseClockSetting(std::string_view text, FixedClock& clock);
void SetFixedClock(const FixedClock& clock);
// Back to the host clock.
void ClearFixedClock();
// Reads TALY_CLOCK; a malformed value ends the program with a message on standard error.
void LoadClockFromEnvironment();
#else
inline void LoadClockFromEnvironment() {}
#endif

}  // namespace taly

#endif  // TALY_OS_CLOCK_H_
