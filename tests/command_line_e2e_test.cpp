// The program as a process: banner, usage screen, rejected command lines.
#include <gtest/gtest.h>

#include "test_support.h"

namespace taly::test {
namespace {

std::string UsageScreen() {
  return CrLf({
      "",
      " Usage: taly /r /i /llogfile /mlogfile /z /c1,2,3,4 /n1,2,3,4 /u /f verbose",
      "        /c1    bracket type is: [] ",
      "        /c2    bracket type is: ()   (default)",
      "        /c3    bracket type is: {} ",
      "        /c4    bracket type is: <> ",
      "",
      "        /i     Scan all listed FILES.BBS and add initialised",
      "               counters.",
      "",
      "        /n1    change bracket type to []",
      "        /n2    change bracket type to ()",
      "        /n3    change bracket type to {}",
      "        /n4    change bracket type to <>",
      "",
      "        /r     remove any old counters of style selected",
      "               by the /c command.",
      "",
      "        /t     Scans the FILES.BBS and removes extra spaces.",
      "",
      "Any key for more... ",
      "        /w     Confidence check",
      "",
      "        /z     Use leading zeros instead of spaces ie [0001].",
      "",
      "        /u     Update counts in FILES.BBS. Reads MAX.LOG",
      "               Should be run after each caller logs off.",
      "",
      "        /f     Writes to a log (TALY.LOG) any updated files.",
      "",
      "        /mMailerlogfile",
      "               Specifies the Mailer log file to scan. No default.",
      "",
      "        /lBbslogfile",
      "               Specifies the log file to scan, default MAX.LOG.",
      "",
      "        verbose",
      "               Gives more information as it runs.",
      "",
      "                    ###  ###  ###  ###",
  });
}

TEST(CommandLineE2E, NoParametersShowsTheWholeUsageScreen) {
  ScratchDir dir;
  WriteFile(dir / "AREA.DAT", "xy");  // would end the run if it were read
  const RunResult r = RunTaly({.cwd = dir.path});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Banner() + UsageScreen());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"AREA.DAT"});
}

TEST(CommandLineE2E, AKeyOnStandardInputIsTakenAndNotEchoed) {
  ScratchDir dir;
  const RunResult r = RunTaly({.cwd = dir.path, .input = "x"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Banner() + UsageScreen());
}

TEST(CommandLineE2E, ParametersThatAskForNothing) {
  const std::vector<std::vector<std::string>> lines = {
      {"/f"}, {"verbose"}, {"/f", "verbose"}, {"-r", "hello"}, {"/lx"}, {""}};
  for (const auto& args : lines) {
    ScratchDir dir;
    const RunResult r = RunTaly({.args = args, .cwd = dir.path});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, Banner() + CrLf({"Bad command line parameters: nothing done."}));
    EXPECT_TRUE(ListDir(dir.path).empty()) << "no activity log is created";
  }
}

TEST(CommandLineE2E, RejectedBracketDigits) {
  ScratchDir dir;
  RunResult r = RunTaly({.args = {"/c"}, .cwd = dir.path});
  EXPECT_EQ(r.out, Banner() + CrLf({"Incorrect switch parameters. Should be /c1 /c2 /c3 /c4",
                                    "Bad command line parameters: nothing done."}));
  r = RunTaly({.args = {"/n0"}, .cwd = dir.path});
  EXPECT_EQ(r.out, Banner() + CrLf({"Incorrect switch parameters. Should be /n1 /n2 /n3 /n4",
                                    "Bad command line parameters: nothing done."}));
  // A rejected digit does not stop the switches that follow.
  r = RunTaly({.args = {"/c5", "/c1"}, .cwd = dir.path});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Banner() + CrLf({"Incorrect switch parameters. Should be /c1 /c2 /c3 /c4",
                                    " Done processing."}));
}

TEST(CommandLineE2E, BracketSwitchAloneRunsNoJob) {
  ScratchDir dir;
  const RunResult r = RunTaly({.args = {"/C1"}, .cwd = dir.path});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Banner() + CrLf({" Done processing."}));
}

TEST(CommandLineE2E, UnixHelpAndVersion) {
  ScratchDir dir;
  for (const char* flag : {"--help", "-h", "/?"}) {
    const RunResult r = RunTaly({.args = {flag}, .cwd = dir.path, .input = "x"});
    EXPECT_EQ(r.exitCode, 0) << flag;
    EXPECT_EQ(r.out, Banner() + UsageScreen()) << flag;
  }
  const RunResult r = RunTaly({.args = {"--version"}, .cwd = dir.path});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "FILES.BBS Download Counter and Stripper Vers. 1.029\r\n");
}

}  // namespace
}  // namespace taly::test
