/*
 * Feeds whole command lines to TakeLongOptions and compares what it leaves and what it reports.
 * Each table row becomes a list of ShortString parameters, which the call edits in place, and goes
 * back to plain strings for the comparison. Options and error are made anew for each row, so no
 * row leans on the one before. Most of the refused lines stand in the last test, where the
 * parameters must come back untouched.
 */
#include "app/long_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace taly {
namespace {

std::vector<ShortString> Params(const std::vector<std::string>& texts) {
  std::vector<ShortString> params;
  for (const std::string& t : texts) params.emplace_back(t);
  return params;
}

std::vector<std::string> Texts(const std::vector<ShortString>& params) {
  std::vector<std::string> texts;
  for (const ShortString& p : params) texts.push_back(p.str());
  return texts;
}

// The parameter behind --top is taken only when it begins like a number: '--top 20' gives 20 and
// keeps nothing, while '--top /c1' keeps /c1 and leaves the count at 10. '--version --help' gives
// Version because the first request ends the reading; '--check --version' gives it because a
// request wins over the mode set before it.
TEST(LongOptionsTest, TakenOutOfTheParametersTheRestKeepsItsOrder) {
  const struct Case {
    std::vector<std::string> in;
    std::vector<std::string> kept;
    LongMode mode;
    std::uint32_t top;
    std::string area;  // empty: none given
  } cases[] = {
      {{"/i", "/t"}, {"/i", "/t"}, LongMode::Run, 10, ""},
      {{}, {}, LongMode::Run, 10, ""},
      {{"--check"}, {}, LongMode::Check, 10, ""},
      {{"/c1", "--check", "/lmy.log"}, {"/c1", "/lmy.log"}, LongMode::Check, 10, ""},
      {{"--top"}, {}, LongMode::Top, 10, ""},
      {{"--top", "20"}, {}, LongMode::Top, 20, ""},
      {{"--top=7", "/c1"}, {"/c1"}, LongMode::Top, 7, ""},
      // A parameter that begins as a number is the count (a malformed one is refused, see
      // below); a switch or a word stays a parameter.
      {{"--top", "/c1"}, {"/c1"}, LongMode::Top, 10, ""},
      {{"--top", "verbose"}, {"verbose"}, LongMode::Top, 10, ""},
      {{"--top", "-h"}, {}, LongMode::Help, 10, ""},
      {{"--top", "9999"}, {}, LongMode::Top, 9999, ""},
      {{"--top", "--area", "C:\\FILES\\"}, {}, LongMode::Top, 10, "C:\\FILES\\"},
      {{"--area=c:\\x", "--check"}, {}, LongMode::Check, 10, "c:\\x"},
      // After "--" nothing is a long option.
      {{"/i", "--", "--check", "-h"}, {"/i", "--check", "-h"}, LongMode::Run, 10, ""},
      {{"--help", "--check"}, {}, LongMode::Help, 10, ""},
      {{"--check", "--version"}, {}, LongMode::Version, 10, ""},
      {{"--version", "--check"}, {}, LongMode::Version, 10, ""},
      {{"--version", "--help"}, {}, LongMode::Version, 10, ""},
      {{"/r", "-h"}, {"/r"}, LongMode::Help, 10, ""},
      {{"/?"}, {}, LongMode::Help, 10, ""},
      // A single dash or other spellings are DOS parameters, which the parser ignores.
      {{"-check", "-r", "--", "/?"}, {"-check", "-r", "/?"}, LongMode::Run, 10, ""},
  };
  for (const Case& c : cases) {
    // The rows have no names, so the command line itself is printed with a failure.
    SCOPED_TRACE(::testing::PrintToString(c.in));
    std::vector<ShortString> params = Params(c.in);
    LongOptions options;
    std::string error;
    ASSERT_TRUE(TakeLongOptions(params, options, error)) << error;
    EXPECT_EQ(Texts(params), c.kept);
    EXPECT_EQ(options.mode, c.mode);
    // The count matters only under --top; in the other rows the column is a filler and is not
    // compared.
    if (c.mode == LongMode::Top) {
      EXPECT_EQ(options.topCount, c.top);
    }
    // An empty area in the table stands for no --area at all, so one column serves both checks.
    EXPECT_EQ(options.areaGiven, !c.area.empty());
    EXPECT_EQ(options.area.str(), c.area);
  }
}

// A dry run is a flag beside the mode, not a mode of its own, so mode stays Run. In the third row
// the option stands after '--' and is therefore an ordinary parameter: it is kept and the flag
// stays false.
TEST(LongOptionsTest, DryRunGoesWithAnySwitchesAndLeavesThemAsTheyWere) {
  const struct Case {
    std::vector<std::string> in;
    std::vector<std::string> kept;
    bool dryRun;
  } cases[] = {
      {{"--dry-run", "/i", "/t"}, {"/i", "/t"}, true},
      {{"/u", "/mmail.log", "--dry-run"}, {"/u", "/mmail.log"}, true},
      {{"/r", "--", "--dry-run"}, {"/r", "--dry-run"}, false},
      {{"/r"}, {"/r"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    std::vector<ShortString> params = Params(c.in);
    LongOptions options;
    std::string error;
    ASSERT_TRUE(TakeLongOptions(params, options, error)) << error;
    EXPECT_EQ(Texts(params), c.kept);
    EXPECT_EQ(options.mode, LongMode::Run);
    EXPECT_EQ(options.dryRun, c.dryRun);
  }
}

TEST(LongOptionsTest, StrictStandsAnywhereAndNeverReachesTheSwitches) {
  // Only the first list names its type: the element type of the range is deduced from it, and the
  // other two are converted to it.
  for (const std::vector<std::string>& in : {std::vector<std::string>{"--strict", "/u", "/f"},
                                             {"/u", "--strict", "/f"},
                                             {"/u", "/f", "--strict"}}) {
    SCOPED_TRACE(::testing::PrintToString(in));
    std::vector<ShortString> params = Params(in);
    LongOptions options;
    std::string error;
    ASSERT_TRUE(TakeLongOptions(params, options, error)) << error;
    EXPECT_TRUE(options.strict);
    EXPECT_EQ(options.mode, LongMode::Run);
    EXPECT_EQ(Texts(params), (std::vector<std::string>{"/u", "/f"}));
  }
  // Without the option the flag keeps its default; with '=1' the option is refused rather than
  // read as on.
  std::vector<ShortString> params = Params({"/u"});
  LongOptions options;
  std::string error;
  ASSERT_TRUE(TakeLongOptions(params, options, error));
  EXPECT_FALSE(options.strict);
  params = Params({"--strict=1"});
  EXPECT_FALSE(TakeLongOptions(params, options, error));
  EXPECT_EQ(error, "option '--strict' takes no value");
}

// Text behind --top that begins like a number is taken as the count even when it is wrong, so
// '-1', '+5' and '12x' are refused instead of staying parameters. Behind '=' whatever follows is
// the count, hence 'ten' and the empty value fail too. 10000 is one above kMostTopCount.
TEST(LongOptionsTest, MalformedCommandLinesAreRefusedWithTheirReason) {
  const struct Case {
    std::vector<std::string> in;
    std::string error;
  } cases[] = {
      {{"--chek"}, "unrecognized option '--chek'"},
      {{"/i", "--dry"}, "unrecognized option '--dry'"},
      {{"--CHECK"}, "unrecognized option '--CHECK'"},
      {{"--check=yes"}, "option '--check' takes no value"},
      {{"/u", "--dry-run=yes"}, "option '--dry-run' takes no value"},
      {{"--top", "0"}, "--top wants a number from 1 to 9999, not '0'"},
      {{"--top", "-1"}, "--top wants a number from 1 to 9999, not '-1'"},
      {{"--top", "+5"}, "--top wants a number from 1 to 9999, not '+5'"},
      {{"--top", "12x"}, "--top wants a number from 1 to 9999, not '12x'"},
      {{"--top=10000"}, "--top wants a number from 1 to 9999, not '10000'"},
      {{"--top=ten"}, "--top wants a number from 1 to 9999, not 'ten'"},
      {{"--top="}, "--top wants a number from 1 to 9999, not ''"},
      {{"--top", "--check"}, "--check and --top cannot be given together"},
      {{"--check", "--top", "5"}, "--check and --top cannot be given together"},
      {{"--top", "--area"}, "option '--area' needs a value"},
      {{"--area", "C:\\X\\", "/i"}, "--area goes with --check or --top"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    std::vector<ShortString> params = Params(c.in);
    // The call works in place, so the copy has to be taken before it. A row such as '/u
    // --dry-run=yes' must end with both parameters still there.
    const std::vector<ShortString> before = params;
    LongOptions options;
    std::string error;
    EXPECT_FALSE(TakeLongOptions(params, options, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(Texts(params), Texts(before)) << "the parameters stay as they were";
  }
}

}  // namespace
}  // namespace taly
