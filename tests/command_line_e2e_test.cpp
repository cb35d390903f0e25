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

std::string LongOptionHelp() {
  return CrLf({
      "",
      " Long options (they may stand anywhere; the switches above are read as before):",
      "        --check       Check the setup and change nothing: each area's download",
      "                      directory and list (drive mapping, missing files, rights,",
      "                      counters), the BBS log (or /l), the mailer log (/m),",
      "                      TALY.LOG and pending downloads. Exit code 1 when",
      "                      something is wrong. /c1 to /c4 select the brackets.",
      "        --top N       The N most downloaded files (default 10) as DOS text, for",
      "                      a bulletin: taly --top 20 > TOPDL.BBS  (/c1 to /c4 too)",
      "        --area DIR    With --check or --top: only the area whose download",
      "                      directory is DIR.",
      "        --dry-run     With any switches: the run does everything but write (no",
      "                      list, log or TALY.LOG changes), then shows what it would",
      "                      change as a unified diff:  taly --dry-run /u /f",
      "        --strict      Exit code 1 when the run wrote a warning: a download that",
      "                      /u or /m could not count (it waits in TALY.PND when a",
      "                      later run can count it), for scripts that check it.",
      "        --help        This text.   --version   The version.",
      "",
      " Drives: DOS drive X: is the directory named by TALY_DRIVE_X, for example",
      "        export TALY_DRIVE_C=/srv/bbs/c",
      " finds C:\\FILES\\UTIL\\FILES.BBS as /srv/bbs/c/FILES/UTIL/FILES.BBS. A drive",
      " without its variable does not exist; letter case in paths does not matter.",
      " AREA.DAT as text and back: taly-areas dump, taly-areas build (man taly-areas)",
  });
}

TEST(CommandLineE2E, UnixHelpAndVersion) {
  ScratchDir dir;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"/?"}, {"/i", "--help", "--bogus"}, {"--help", "--version"}}) {
    const RunResult r = RunTaly({.args = args, .cwd = dir.path, .input = "x"});
    EXPECT_EQ(r.exitCode, 0) << args[0];
    EXPECT_EQ(r.out, Banner() + UsageScreen() + LongOptionHelp()) << args[0];
  }
  // Every line of the help fits a screen of 80 columns.
  std::string help = LongOptionHelp();
  for (std::size_t start = 0, end; (end = help.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
  }
  const RunResult r = RunTaly({.args = {"--version"}, .cwd = dir.path});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "FILES.BBS Download Counter and Stripper Vers. 1.029\r\n");
}

TEST(CommandLineE2E, LongOptionsNeverReachTheSwitches) {
  ScratchDir dir;
  // An unknown long option is refused before anything is read or written.
  RunResult r = RunTaly({.args = {"/f", "/u", "--chek"}, .cwd = dir.path});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "taly: unrecognized option '--chek'\nTry 'taly --help' for more information.\n");
  EXPECT_TRUE(ListDir(dir.path).empty());
  // After "--" every parameter goes to the switches, which ignore what they do not know.
  r = RunTaly({.args = {"--", "--check"}, .cwd = dir.path});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Banner() + CrLf({"Bad command line parameters: nothing done."}));
  r = RunTaly({.args = {"--", "/c1"}, .cwd = dir.path});
  EXPECT_EQ(r.out, Banner() + CrLf({" Done processing."}));
  // "--" alone leaves no parameter: the usage screen, as without parameters.
  r = RunTaly({.args = {"--"}, .cwd = dir.path});
  EXPECT_EQ(r.out, Banner() + UsageScreen());
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace taly::test
