/*
 * Runs ParseCommandLine on short parameter lists and checks the resulting RunOptions and, where it
 * matters, the return value. The cases pin down the edges of the switch rules: letter case, path
 * length, repeated brackets, and switches that alone give nothing to do.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace taly {
namespace {

// Starts from fresh options on each call. Keep the list non-empty: an empty one shows the usage
// screen and waits for a key.
RunOptions Parse(std::vector<ShortString> params, bool* result = nullptr) {
  RunOptions options;
  const bool r = ParseCommandLine(params, options);
  if (result) *result = r;
  return options;
}

TEST(ParseCommandLine, ParametersAreLowerCasedFirst) {
  RunOptions o = Parse({"/C2", "/Lc:\\MAX\\MAX.LOG", "/R", "VERBOSE"});
  EXPECT_EQ(o.counter.openBracket, '(');
  EXPECT_EQ(o.bbsLogPath, "c:\\max\\max.log");
  EXPECT_TRUE(o.removeCounters);
  EXPECT_TRUE(o.verbose);
}

TEST(ParseCommandLine, VerboseAnywhereAlsoInAPath) {
  RunOptions o = Parse({"/lverbose.log"});
  EXPECT_TRUE(o.verbose);
  EXPECT_EQ(o.bbsLogPath, "verbose.log");
  EXPECT_TRUE(o.anyAction);
}

TEST(ParseCommandLine, LogPathLengthRules) {
  // "/lx" has three characters and is ignored, so the default path stays; "/lxy" has four and is
  // taken.
  EXPECT_EQ(Parse({"/lx", "/u"}).bbsLogPath, "MAX.LOG");
  EXPECT_EQ(Parse({"/lxy"}).bbsLogPath, "xy");
  bool result = true;
  RunOptions o = Parse({"/mx"}, &result);
  EXPECT_FALSE(o.mailerLogGiven);
  EXPECT_FALSE(result);
  o = Parse({"/mC:\\Mail\\BT.LOG"}, &result);
  EXPECT_TRUE(result);
  EXPECT_TRUE(o.mailerLogGiven);
  EXPECT_EQ(o.mailerLogPath, "c:\\mail\\bt.log");
}

TEST(ParseCommandLine, LaterBracketPairWins) {
  RunOptions o = Parse({"/c3", "/r", "/n1"});
  EXPECT_EQ(o.counter.openBracket, '[');
  EXPECT_EQ(o.counter.closeBracket, ']');
  EXPECT_TRUE(o.changeBracketType);
  // The reversed order shows that /c3 replaces the pair of /n4 but leaves its change flag set.
  o = Parse({"/n4", "/c3"});
  EXPECT_EQ(o.counter.openBracket, '{');
  EXPECT_TRUE(o.changeBracketType);
}

TEST(ParseCommandLine, EachSwitchSetsItsField) {
  struct Case {
    const char* param;
    bool RunOptions::*field;
  };
  const Case cases[] = {
      {"/r", &RunOptions::removeCounters}, {"/t", &RunOptions::removeExtraSpaces},
      {"/i", &RunOptions::addCounters},    {"/w", &RunOptions::confidenceCheck},
      {"/u", &RunOptions::updateCounts},   {"/rxyz", &RunOptions::removeCounters},
  };
  for (const Case& c : cases) {
    bool result = false;
    RunOptions o = Parse({c.param}, &result);
    EXPECT_TRUE(o.*(c.field)) << c.param;
    EXPECT_TRUE(result) << c.param;
  }
  bool result = false;
  // Tested apart from the table because leadingZeros sits in the nested counter, which a bool
  // RunOptions::* cannot point to.
  EXPECT_TRUE(Parse({"/z"}, &result).counter.leadingZeros);
  EXPECT_TRUE(result);
}

TEST(ParseCommandLine, NothingToDo) {
  // Each list fails for its own reason: flags that only accompany work, a wrong prefix, a missing
  // or rejected digit, or a path that is too short.
  for (std::vector<ShortString> params : std::vector<std::vector<ShortString>>{
           {"/f"}, {"verbose"}, {"/f", "verbose"}, {"-r"}, {"foo"}, {"/c"}, {"/n9"}, {"/l"}}) {
    bool result = true;
    RunOptions o = Parse(params, &result);
    EXPECT_FALSE(result) << params[0].str();
    EXPECT_FALSE(o.anyAction);
  }
  bool result = true;
  RunOptions o = Parse({"/f"}, &result);
  EXPECT_TRUE(o.activityLogOn);
}

TEST(ParseCommandLine, RejectedDigitKeepsTheDefaultPair) {
  bool result = false;
  // The true result comes from "/r"; "/c5" only adds a message.
  RunOptions o = Parse({"/c5", "/r"}, &result);
  EXPECT_TRUE(result);
  EXPECT_EQ(o.counter.openBracket, '(');
  o = Parse({"/c1x"});
  EXPECT_EQ(o.counter.openBracket, '[');
  EXPECT_TRUE(o.anyAction);
}

}  // namespace
}  // namespace taly
