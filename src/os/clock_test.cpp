/*
 * Checks the clock queries against the host and, with TALY_FAULT_SEAM, against a fixed clock. The
 * host tests bracket a call between two readings of their own, since the exact answer cannot be
 * known beforehand. The fixed clock tests expect exact values, and because each query moves a
 * stepping clock on, the order of their expectations is part of the test. The fixed clock is
 * shared by the whole process, so each test that sets one must clear it before the next test runs.
 */
#include "os/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

namespace taly {
namespace {

// --- The host clock, when no fixed clock is set ------------------------------------------

// The local time as the clock reads it: CLOCK_REALTIME (time() may lag behind it by a tick).
bool LocalTime(std::tm& out) {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  const std::time_t t = now.tv_sec;
  return localtime_r(&t, &out) != nullptr;
}

DayNumber DayOf(const std::tm& t) {
  return DayNumberOf(static_cast<std::int16_t>(t.tm_mday), static_cast<std::int16_t>(t.tm_mon + 1),
                     static_cast<std::int16_t>(t.tm_year + 1900));
}

std::int32_t SecondOf(const std::tm& t) {
  return SecondsOfDay(t.tm_hour, t.tm_min, t.tm_sec);
}

// The host clock is read around each call; the call's answer must lie between the two
// readings, which allows for a change of second or of day in between.
TEST(HostClock, ReadsTheLocalTime) {
  std::tm before{};
  std::tm after{};

  ASSERT_TRUE(LocalTime(before));
  const DayNumber today = TodayDate();
  ASSERT_TRUE(LocalTime(after));
  EXPECT_NE(today, NoDayNumber);
  EXPECT_TRUE(today == DayOf(before) || today == DayOf(after)) << today;

  // Read anew for each query, so that the window the answer must fall in stays as narrow as
  // possible.
  ASSERT_TRUE(LocalTime(before));
  const std::int32_t now = SecondsNow();
  ASSERT_TRUE(LocalTime(after));
  const std::int32_t b = SecondOf(before);
  const std::int32_t a = SecondOf(after);
  if (b <= a) {
    EXPECT_TRUE(now >= b && now <= a) << b << " " << now << " " << a;
  } else {  // midnight passed
    // With 86399 before and 0 after, only those two values pass; requiring both bounds here would
    // reject every answer.
    EXPECT_TRUE(now >= b || now <= a) << b << " " << now << " " << a;
  }

  ASSERT_TRUE(LocalTime(before));
  const ShortString picture = TimeNowPicture("hh:mm:ss");
  ASSERT_TRUE(LocalTime(after));
  bool matches = false;
  // A picture is text and cannot be compared as a range, so each second from the first reading to
  // the second is formatted and compared. The modulo takes 86399 on to 0 when midnight passes.
  for (std::int32_t s = SecondOf(before);; s = (s + 1) % 86400) {
    if (TimePicture("hh:mm:ss", s) == picture) matches = true;
    // Tested after the comparison, so the last second of the window is tried too and the loop ends
    // even without a match.
    if (s == SecondOf(after) || matches) break;
  }
  EXPECT_TRUE(matches) << picture.str();
}

TEST(HostClock, MillisecondsSinceLocalMidnightInStepsOfTen) {
  // Retried when the second changes between the readings.
  for (int attempt = 0; attempt < 5; ++attempt) {
    struct timespec start;
    struct timespec end;
    clock_gettime(CLOCK_REALTIME, &start);
    const std::int32_t ms = ClockMs();
    clock_gettime(CLOCK_REALTIME, &end);
    const std::time_t before = start.tv_sec;
    // Only when both readings share a second is the expected value certain, as ClockMs was then
    // read within that second.
    if (before != end.tv_sec) continue;
    std::tm local{};
    localtime_r(&before, &local);
    const std::int32_t seconds = (local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec;
    EXPECT_EQ(ms / 1000, seconds);
    EXPECT_EQ(ms % 10, 0);
    return;
  }
  FAIL() << "the clock kept moving to the next second";
}

#ifdef TALY_FAULT_SEAM

// --- The fixed clock of the test build ------------------------------------------------------

// Fixes the clock for the life of the object and gives the host clock back on the way out.
struct ClockFixedAt {
  // An ASSERT cannot be used in a constructor, so the result is kept in parsed for the test to
  // assert. After a failed parse the clock is fixed at the default FixedClock until the object
  // goes.
  explicit ClockFixedAt(std::string_view setting) {
    FixedClock clock;
    parsed = ParseClockSetting(setting, clock);
    SetFixedClock(clock);
  }
  // Runs also when a failed ASSERT leaves the test early, so a fixed time does not leak into later
  // tests.
  ~ClockFixedAt() { ClearFixedClock(); }
  // A copy would clear the shared clock as soon as the first of the two objects was destroyed.
  ClockFixedAt(const ClockFixedAt&) = delete;
  ClockFixedAt& operator=(const ClockFixedAt&) = delete;
  bool parsed = false;
};

TEST(FixedClock, ParsesTheSetting) {
  // The rows include both ends of the calendar, day 0 and LastDayNumber, a leap day, and the
  // smallest and largest steps. 43200000 is noon, 12 * 3600 * 1000.
  const struct {
    std::string_view text;
    DayNumber day;
    std::int32_t msOfDay;
    std::int32_t stepMs;
  } cases[] = {
      {"2026-03-05 21:14:07", DayNumberOf(5, 3, 2026), (21 * 3600 + 14 * 60 + 7) * 1000, 0},
      {"2026-03-05 21:14:07+250ms", DayNumberOf(5, 3, 2026), (21 * 3600 + 14 * 60 + 7) * 1000, 250},
      {"1600-01-01 00:00:00", 0, 0, 0},
      {"3999-12-31 23:59:59+1ms", LastDayNumber, 86399000, 1},
      {"2024-02-29 12:00:00+86400000ms", DayNumberOf(29, 2, 2024), 43200000, 86400000},
  };
  for (const auto& c : cases) {
    FixedClock clock;
    ASSERT_TRUE(ParseClockSetting(c.text, clock)) << c.text;
    EXPECT_EQ(clock.day, c.day) << c.text;
    EXPECT_EQ(clock.msOfDay, c.msOfDay) << c.text;
    EXPECT_EQ(clock.stepMs, c.stepMs) << c.text;
  }
}

TEST(FixedClock, RejectsMalformedSettings) {
  // Each text breaks the syntax or a range: missing or extra characters, days that are not in the
  // calendar, an hour of 24, a year below 1600 or above 3999, and steps just outside 1 to
  // 86400000.
  for (std::string_view text : {"",
                                "2026-03-05",
                                "2026-03-05 21:14",
                                "2026-3-05 21:14:07",
                                "2026-03-05T21:14:07",
                                "2026-03-05  21:14:07",
                                "2026-02-30 12:00:00",
                                "2025-02-29 12:00:00",
                                "2026-13-01 12:00:00",
                                "2026-03-05 24:00:00",
                                "2026-03-05 21:60:00",
                                "2026-03-05 21:14:60",
                                "0099-03-05 21:14:07",
                                "4000-01-01 00:00:00",
                                "2026-03-05 21:14:07 ",
                                "2026-03-05 21:14:07+",
                                "2026-03-05 21:14:07+ms",
                                "2026-03-05 21:14:07+0ms",
                                "2026-03-05 21:14:07+250",
                                "2026-03-05 21:14:07+250s",
                                "2026-03-05 21:14:07-250ms",
                                "2026-03-05 21:14:07+86400001ms",
                                "2026-03-05 21:14:07+2x0ms"}) {
    FixedClock clock;
    // Differs from the default of 0 and from the steps in the texts, so a parser that wrote to
    // clock before rejecting would be noticed.
    clock.stepMs = 7;
    EXPECT_FALSE(ParseClockSetting(text, clock)) << text;
    EXPECT_EQ(clock.stepMs, 7) << "a rejected setting leaves the clock as it was: " << text;
  }
}

TEST(FixedClock, StandsStillWithoutAStep) {
  ClockFixedAt fixed("2026-03-05 21:14:07");
  ASSERT_TRUE(fixed.parsed);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(TodayDate(), DayNumberOf(5, 3, 2026));
    EXPECT_EQ(SecondsNow(), 21 * 3600 + 14 * 60 + 7);
    EXPECT_EQ(TimeNowPicture("hh:mm:ss"), "21:14:07");
    EXPECT_EQ(ClockMs(), (21 * 3600 + 14 * 60 + 7) * 1000);
  }
}

TEST(FixedClock, EveryReadMovesItOnByTheStep) {
  ClockFixedAt fixed("2026-03-05 21:14:07+250ms");
  ASSERT_TRUE(fixed.parsed);
  const std::int32_t start = (21 * 3600 + 14 * 60 + 7) * 1000;
  // The seven reads below see the seconds 7.000, 7.250, 7.500, 7.750, 8.000, 8.250 and 8.500.
  // Adding, removing or swapping a query shifts the values after it.
  EXPECT_EQ(ClockMs(), start);
  EXPECT_EQ(ClockMs(), start + 250);
  EXPECT_EQ(SecondsNow(), start / 1000);  // 7.500 s
  EXPECT_EQ(SecondsNow(), start / 1000);  // 7.750 s
  EXPECT_EQ(TimeNowPicture("hh:mm:ss"), "21:14:08");
  EXPECT_EQ(TodayDate(), DayNumberOf(5, 3, 2026));
  EXPECT_EQ(ClockMs(), start + 1500);
}

TEST(FixedClock, AStepCarriesOverMidnightAndTheEndOfAMonth) {
  ClockFixedAt fixed("2024-02-29 23:59:59+600ms");
  ASSERT_TRUE(fixed.parsed);
  EXPECT_EQ(TodayDate(), DayNumberOf(29, 2, 2024));  // 23:59:59.000
  EXPECT_EQ(SecondsNow(), 86399);                    // 23:59:59.600
  // The second read stood at 86,399,600 ms; the step makes 86,400,200, so the day number rises by
  // one and 200 ms remain. The day after 29 February 2024 is 1 March.
  EXPECT_EQ(TodayDate(), DayNumberOf(1, 3, 2024));   // 00:00:00.200
  EXPECT_EQ(ClockMs(), 800);
  EXPECT_EQ(TimeNowPicture("hh:mm:ss"), "00:00:01");  // 00:00:01.400
}

TEST(FixedClock, ClearedClockReadsTheHostAgain) {
  {
    // The year lies well before the 2020 bound below, so a clock that was still fixed would fail
    // the last check.
    ClockFixedAt fixed("1999-12-31 23:59:59");
    ASSERT_EQ(TodayDate(), DayNumberOf(31, 12, 1999));
  }
  EXPECT_GT(TodayDate(), DayNumberOf(1, 1, 2020));
}

TEST(FixedClock, SettingFromTheEnvironment) {
  setenv("TALY_CLOCK", "2026-03-05 21:14:07+10ms", 1);
  LoadClockFromEnvironment();
  // The setting has already been copied into the fixed clock, so the variable can go; the second
  // load below needs it absent.
  unsetenv("TALY_CLOCK");
  EXPECT_EQ(ClockMs(), (21 * 3600 + 14 * 60 + 7) * 1000);
  // A step of 10 ms is the smallest that shows in every ClockMs result, which is cut down to a
  // multiple of 10.
  EXPECT_EQ(ClockMs(), (21 * 3600 + 14 * 60 + 7) * 1000 + 10);
  // Needed before the second load, which returns without touching the clock when the variable is
  // missing.
  ClearFixedClock();
  LoadClockFromEnvironment();  // no variable: the host clock
  EXPECT_GT(TodayDate(), DayNumberOf(1, 1, 2020));
}

TEST(FixedClockDeathTest, MalformedEnvironmentEndsTheProgram) {
  // The statement runs in a child process, so neither the variable nor the exit reaches the other
  // tests. The text has a date but no time, so parsing stops at the missing space.
  EXPECT_EXIT(
      {
        setenv("TALY_CLOCK", "2026-03-05", 1);
        LoadClockFromEnvironment();
      },
      testing::ExitedWithCode(2), "malformed TALY_CLOCK: 2026-03-05");
}

#endif

}  // namespace
}  // namespace taly
