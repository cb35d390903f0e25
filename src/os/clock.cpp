/*
 * Turns one reading of the local time into a day number, seconds, a formatted picture or
 * milliseconds. Each query takes its own reading through ReadClock, so a date and a time fetched
 * by two calls can fall on either side of midnight. With TALY_FAULT_SEAM, ReadClock serves a fixed
 * clock held in one process-wide state while that is set, and the host clock otherwise. Settings
 * are parsed in full before they reach that state.
 */
#include "os/clock.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace taly {

namespace {

constexpr std::int32_t kMsPerDay = 86400 * 1000;

// One read of the clock: the local day and the milliseconds since its midnight.
struct ClockReading {
  // Stays false when the host clock or the conversion to local time fails; each query then returns
  // its own failure value.
  bool valid = false;
  DayNumber day = NoDayNumber;
  std::int32_t msOfDay = 0;
};

ClockReading ReadHostClock() {
  ClockReading reading;
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return reading;
  struct tm local;
  const time_t seconds = now.tv_sec;
  if (localtime_r(&seconds, &local) == nullptr) return reading;
  reading.valid = true;
  // The tm fields count months from 0 and years from 1900, so March 2026 arrives as 2 and 126.
  reading.day = DayNumberOf(static_cast<std::int16_t>(local.tm_mday),
                            static_cast<std::int16_t>(local.tm_mon + 1),
                            static_cast<std::int16_t>(local.tm_year + 1900));
  // A leap second counts as the last second of its minute.
  const std::int32_t second =
      SecondsOfDay(local.tm_hour, local.tm_min, local.tm_sec < 59 ? local.tm_sec : 59);
  reading.msOfDay = second * 1000 + static_cast<std::int32_t>(now.tv_nsec / 1000000);
  return reading;
}

#ifdef TALY_FAULT_SEAM

struct ClockState {
  bool fixed = false;
  FixedClock clock;
};

ClockState& State() {
  static ClockState state;
  return state;
}

ClockReading ReadClock() {
  ClockState& state = State();
  if (!state.fixed) return ReadHostClock();
  FixedClock& c = state.clock;
  // The reading is copied before the clock moves, so the first read returns exactly the time that
  // was set.
  const ClockReading reading{true, c.day, c.msOfDay};
  // Added in 64 bits so that the sum cannot overflow. At 86,399,600 with a step of 600 it is
  // 86,400,200, which gives one more day and 200 ms.
  const std::int64_t next = static_cast<std::int64_t>(c.msOfDay) + c.stepMs;
  c.day += static_cast<DayNumber>(next / kMsPerDay);
  c.msOfDay = static_cast<std::int32_t>(next % kMsPerDay);
  return reading;
}

// Reads exactly digits decimal digits from the front of text.
bool TakeNumber(std::string_view& text, std::size_t digits, std::int32_t& value) {
  if (text.size() < digits) return false;
  value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // Cut only on success; after a failure text is unchanged, though value may hold the digits read
  // so far.
  text.remove_prefix(digits);
  return true;
}

bool TakeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// "+<n>ms" with n from 1 to the milliseconds of a day.
bool ParseStep(std::string_view text, std::int32_t& stepMs) {
  // After the plus sign at least one digit and the unit must remain; the size test also keeps the
  // substr position in range.
  if (!TakeChar(text, '+') || text.size() < 3 || text.substr(text.size() - 2) != "ms") {
    return false;
  }
  text.remove_suffix(2);
  // The largest step, 86400000, has 8 digits; the limit also keeps the number within 32 bits.
  if (text.empty() || text.size() > 8) return false;
  return TakeNumber(text, text.size(), stepMs) && stepMs >= 1 && stepMs <= kMsPerDay;
}

#else

ClockReading ReadClock() {
  return ReadHostClock();
}

#endif

}  // namespace

DayNumber TodayDate() {
  const ClockReading reading = ReadClock();
  return reading.valid ? reading.day : NoDayNumber;
}

std::int32_t SecondsNow() {
  const ClockReading reading = ReadClock();
  return reading.valid ? reading.msOfDay / 1000 : -1;
}

ShortString TimeNowPicture(const ShortString& picture) {
  return TimePicture(picture, SecondsNow());
}

std::int32_t ClockMs() {
  const ClockReading reading = ReadClock();
  return reading.valid ? reading.msOfDay - reading.msOfDay % 10 : 0;
}

#ifdef TALY_FAULT_SEAM

bool ParseClockSetting(std::string_view text, FixedClock& clock) {
  std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The && chain consumes text from left to right and stops at the first mismatch; what is left
  // afterwards can only be the step.
  const bool shape = TakeNumber(text, 4, year) && TakeChar(text, '-') &&
                     TakeNumber(text, 2, month) && TakeChar(text, '-') &&
                     TakeNumber(text, 2, day) && TakeChar(text, ' ') && TakeNumber(text, 2, hour) &&
                     TakeChar(text, ':') && TakeNumber(text, 2, minute) && TakeChar(text, ':') &&
                     TakeNumber(text, 2, second);
  if (!shape || hour > 23 || minute > 59 || second > 59) return false;
  FixedClock parsed;
  parsed.day = DayNumberOf(static_cast<std::int16_t>(day), static_cast<std::int16_t>(month),
                           static_cast<std::int16_t>(year));
  // Years 0 to 99 would stand for the 1900s; a fixed clock names its year in full.
  if (parsed.day == NoDayNumber || year < 1600) return false;
  parsed.msOfDay = SecondsOfDay(hour, minute, second) * 1000;
  // With nothing after the seconds, stepMs keeps its 0 and the clock stands still.
  if (!text.empty() && !ParseStep(text, parsed.stepMs)) return false;
  clock = parsed;
  return true;
}

void SetFixedClock(const FixedClock& clock) {
  State().fixed = true;
  State().clock = clock;
}

void ClearFixedClock() {
  State().fixed = false;
}

void LoadClockFromEnvironment() {
  const char* value = std::getenv("TALY_CLOCK");
  // An empty variable counts as unset and leaves the current clock alone.
  if (value == nullptr || *value == '\0') return;
  FixedClock clock;
  if (!ParseClockSetting(value, clock)) {
    std::fprintf(stderr, "taly: malformed TALY_CLOCK: %s\n", value);
    std::exit(2);
  }
  SetFixedClock(clock);
}

#endif

}  // namespace taly
