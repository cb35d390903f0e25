// The program as a process: the start-up check of AREA.DAT, the activity log TALY.LOG and
// the elapsed-time report.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace taly::test {
namespace {

// The clock stands still at this time, so stamps are predictable and the elapsed time is 0.00.
// kHeader repeats the day and time, so the two must be changed together.
constexpr const char* kFrozen = "2026-03-05 21:14:07";
const std::string kHeader = "TALY Vers. 1.029 Log  Created 05 Mar 21:14:07\r\n";

std::string Done() {
  return CrLf({" Done processing."});
}

// Runs taly inside the scratch directory, so AREA.DAT and TALY.LOG are looked up and made there.
// Tests that need another clock call RunTaly themselves.
RunResult RunFrozen(const ScratchDir& dir, std::vector<std::string> args,
                    std::map<std::string, std::string> env = {}) {
  return RunTaly(
      {.args = std::move(args), .cwd = dir.path, .env = std::move(env), .frozenTime = kFrozen});
}

// The one line of an input/output failure: "taly: <what>: <path>: <reason>\n".
void ExpectFailureLine(const std::string& err, const std::string& path) {
  // This must stop the helper: for an empty text both find and size() - 1 give npos, so the next
  // check would pass. The assertion leaves only this function, and the calling test goes on.
  ASSERT_FALSE(err.empty());
  // The first newline must be the last byte, which allows exactly one line.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  EXPECT_EQ(err.rfind("taly: ", 0), 0u) << err;
  const std::size_t at = err.find(": " + path + ": ");
  ASSERT_NE(at, std::string::npos) << err;
  // The prefix "taly: " takes 6 bytes, so a position of 6 would mean that nothing stands between
  // it and the path. For "taly: cannot open: area.dat: ..." the position is 17.
  EXPECT_GT(at, 6u) << "what failed is named: " << err;
  // The 4 is the two separators around the path, and the 1 taken off is the newline; something
  // must remain for the reason.
  EXPECT_GT(err.size() - 1, at + path.size() + 4) << "the reason is given: " << err;
}

TEST(AreaHeaderE2E, AnAreaFileShorterThanSixBytesEndsTheRun) {
  // An existing but empty file is too short as well, whereas a file that does not exist is
  // accepted by the next test.
  for (const std::string bytes : {"", "x", "abcd", "abcde"}) {
    ScratchDir dir;
    WriteFile(dir / "AREA.DAT", bytes);
    // The switch /f would create TALY.LOG, so a listing with AREA.DAT alone shows that the size
    // check comes first.
    const RunResult r = RunFrozen(dir, {"/c1", "/f"});
    // The tests here expect 74 whenever a failure on a file ends the run; a bad clock setting
    // gives 2.
    EXPECT_EQ(r.exitCode, 74) << bytes.size() << " bytes";
    EXPECT_EQ(r.out, Banner()) << "nothing after the banner";
    ExpectFailureLine(r.err, "area.dat");
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"AREA.DAT"})
        << "the run ends before the activity log is opened";
  }
}

TEST(AreaHeaderE2E, AnAreaFileOfSixBytesOrNoneAtAllIsFine) {
  struct Case {
    const char* name;
    std::string file;  // empty: no AREA.DAT
    std::string bytes;
  };
  // The letters "abcdef" are no real area record: this run asks only for the length, and 6 is the
  // smallest that passes.
  const std::vector<Case> cases = {
      {"six bytes", "AREA.DAT", "abcdef"},
      {"one record", "AREA.DAT", AreaDatBytes({{"C:\\FILES\\", ""}})},
      {"another spelling", "Area.Dat", "abcdefgh"},
      {"no area file", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (!c.file.empty()) WriteFile(dir / c.file, c.bytes);
    const RunResult r = RunFrozen(dir, {"/c1"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, Banner() + Done());
    EXPECT_EQ(r.err, "");
  }
}

// The directory is treated like an absent file and not like one that cannot be opened, so the run
// ends normally.
TEST(AreaHeaderE2E, ADirectoryNamedAreaDatIsNoAreaFile) {
  ScratchDir dir;
  MakeDirs(dir / "AREA.DAT");
  const RunResult r = RunFrozen(dir, {"/c1"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Banner() + Done());
  EXPECT_EQ(r.err, "");
}

TEST(AreaHeaderE2E, AnAreaFileThatCannotBeOpenedOrReadEndsTheRun) {
  struct Case {
    std::string faults;
    std::string err;
  };
  // Each rule names an operation, a file and the error it is to fail with. A failing close ends
  // the run too, even though the bytes had been read by then.
  const std::vector<Case> cases = {
      {"open@area.dat=EACCES", "taly: cannot open: area.dat: Permission denied\n"},
      {"read@area.dat=EIO", "taly: cannot read: area.dat: Input/output error\n"},
      {"close@area.dat=EIO", "taly: cannot close: area.dat: Input/output error\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    // The file holds a proper record, so only the injected fault can end the run.
    WriteFile(dir / "AREA.DAT", AreaDatBytes({{"C:\\FILES\\", ""}}));
    const RunResult r = RunFrozen(dir, {"/c1"}, {{"TALY_FAULTS", c.faults}});
    EXPECT_EQ(r.exitCode, 74) << c.faults;
    EXPECT_EQ(r.out, Banner()) << c.faults;
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(ActivityLogE2E, FirstRunCreatesTheLogWithItsHeaderOnly) {
  ScratchDir dir;
  const RunResult r = RunFrozen(dir, {"/c1", "/f"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Banner() + Done());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(dir / "TALY.LOG"), kHeader);
  EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"TALY.LOG"});
}

TEST(ActivityLogE2E, ALaterRunAddsNoSecondHeader) {
  ScratchDir dir;
  ASSERT_EQ(RunFrozen(dir, {"/c1", "/f"}).exitCode, 0);
  // The second run takes place on another day, so a header that was added or written anew would
  // carry 06 Mar and show up in the comparison.
  const RunResult r =
      RunTaly({.args = {"/c1", "/f"}, .cwd = dir.path, .frozenTime = "2026-03-06 08:00:00"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Banner() + Done());
  EXPECT_EQ(ReadFile(dir / "TALY.LOG"), kHeader);
}

TEST(ActivityLogE2E, AnExistingLogIsFoundWithoutRegardToLetterCase) {
  ScratchDir dir;
  WriteFile(dir / "taly.log", CrLf({"old"}));
  const RunResult r = RunFrozen(dir, {"/c1", "/f"});
  EXPECT_EQ(r.exitCode, 0);
  // The listing must hold this one name: on a file system that heeds case, a missed match would
  // leave a new TALY.LOG beside it.
  EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"taly.log"});
  EXPECT_EQ(ReadFile(dir / "taly.log"), CrLf({"old"}));
}

TEST(ActivityLogE2E, OpeningCutsAtTheFirstEndMarkOfTheLast128Bytes) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::string z(1, '\x1a');
  const std::string lines = CrLf({"DL:   05 Mar 21:07:45 ........ FOO.ZIP [0012] A Caller"});
  // The 150 bytes after the mark push it out of the last 128, so it is not seen and the file stays
  // whole.
  const std::string early = lines + z + std::string(150, 'x');
  // In the second case the first mark decides: the 10 bytes from it to the end go, the second mark
  // among them.
  const std::vector<Case> cases = {
      {"mark at the end", kHeader + lines + z, kHeader + lines},
      {"two marks in the tail", kHeader + lines + z + "junk" + z + "more", kHeader + lines},
      {"a mark earlier than the last 128 bytes", early, early},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFile(dir / "TALY.LOG", c.before);
    const RunResult r = RunFrozen(dir, {"/c1", "/f"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, Banner() + Done());
    EXPECT_EQ(ReadFile(dir / "TALY.LOG"), c.after);
  }
}

// Unlike a log file that cannot be opened, which ends the run with 74, a directory of that name
// costs only one line on standard output and the exit code stays 0.
TEST(ActivityLogE2E, ADirectoryInTheWayIsReportedAndTheRunGoesOn) {
  ScratchDir dir;
  MakeDirs(dir / "TALY.LOG");
  const RunResult r = RunFrozen(dir, {"/c1", "/f"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Banner() + CrLf({"Error appending to log file", " Done processing."}));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ListDir(dir / "TALY.LOG").empty());
}

TEST(ActivityLogE2E, WithoutSlashFTheLogIsNeitherCreatedNorChanged) {
  {
    ScratchDir dir;
    const RunResult r = RunFrozen(dir, {"/c1"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(ListDir(dir.path).empty());
  }
  {
    ScratchDir dir;
    // The end mark makes the test sharper: merely opening the log under /f would cut it off, so
    // unchanged bytes show that the log was not opened for writing.
    const std::string old = CrLf({"old entry"}) + "\x1a";
    WriteFile(dir / "TALY.LOG", old);
    const RunResult r = RunFrozen(dir, {"/c1", "verbose"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadFile(dir / "TALY.LOG"), old) << "not even the end mark is cut";
  }
}

TEST(ActivityLogE2E, AnExistingLogThatCannotBeOpenedForAppendingEndsTheRun) {
  ScratchDir dir;
  const std::string old = CrLf({"old entry"});
  WriteFile(dir / "TALY.LOG", old);
  // Stays empty when the permission bits do the work. Both ways lead to the same error, so the
  // checks below hold for either.
  std::map<std::string, std::string> env;
  if (geteuid() == 0) {
    // Permission bits do not stop root; the file layer is made to fail instead.
    env["TALY_FAULTS"] = "append=EACCES";
  } else {
    ASSERT_EQ(chmod((dir / "TALY.LOG").c_str(), 0444), 0);
  }
  const RunResult r = RunFrozen(dir, {"/c1", "/f"}, env);
  EXPECT_EQ(r.exitCode, 74);
  EXPECT_EQ(r.out, Banner());
  ExpectFailureLine(r.err, "TALY.LOG");
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(dir / "TALY.LOG"), old);
}

TEST(ActivityLogE2E, VerboseReportsTheElapsedTimeAfterDone) {
  ScratchDir dir;
  const RunResult r = RunFrozen(dir, {"/c1", "verbose"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Banner() + CrLf({" Done processing.", " Elapsed time =  0.00 secs."}));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ListDir(dir.path).empty());
}

// With a clock that moves on at every read, the figure counts the reads between the start
// and the stop: every date and time the run shows comes from the one clock.
TEST(ActivityLogE2E, VerboseElapsedTimeCountsTheClockReadsOfTheRun) {
  // The first read gives 21:14:07.000 and each later one 250 ms more. Without a log the stop is
  // the second read, hence 0.25; a new log puts two reads in between, so the stop reads .750. One
  // more clock read anywhere between start and stop changes these figures.
  const struct {
    std::vector<std::string> args;
    std::string elapsed;
    std::string log;  // empty: no TALY.LOG
  } cases[] = {
      {{"/c1", "verbose"}, " Elapsed time =  0.25 secs.", ""},
      // The log's header reads the date and then the time: 21:14:07.250 and 21:14:07.500.
      {{"/c1", "/f", "verbose"}, " Elapsed time =  0.75 secs.", kHeader},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const RunResult r =
        RunTaly({.args = c.args, .cwd = dir.path, .frozenTime = "2026-03-05 21:14:07+250ms"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, Banner() + CrLf({" Done processing.", c.elapsed}));
    EXPECT_EQ(r.err, "");
    if (c.log.empty()) {
      EXPECT_TRUE(ListDir(dir.path).empty());
    } else {
      // The header still matches kHeader because its time, read at .500, lies within the same
      // second.
      EXPECT_EQ(ReadFile(dir / "TALY.LOG"), c.log);
    }
  }
}

// The setting is checked before anything else is visible: there is no banner, and no log in spite
// of /f.
TEST(ActivityLogE2E, AMalformedClockSettingEndsTheRunAtOnce) {
  ScratchDir dir;
  const RunResult r = RunTaly({.args = {"/c1", "/f"}, .cwd = dir.path, .frozenTime = "tomorrow"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "taly: malformed TALY_CLOCK: tomorrow\n");
  EXPECT_TRUE(ListDir(dir.path).empty());
}

TEST(ActivityLogE2E, VerboseWithSlashFCreatesTheLogToo) {
  ScratchDir dir;
  const RunResult r = RunFrozen(dir, {"/c1", "/f", "verbose"});
  EXPECT_EQ(r.exitCode, 0);
  // Writing the header reads the clock too, but the frozen clock does not advance, so the figure
  // stays 0.00.
  EXPECT_EQ(r.out, Banner() + CrLf({" Done processing.", " Elapsed time =  0.00 secs."}));
  EXPECT_EQ(ReadFile(dir / "TALY.LOG"), kHeader);
}

}  // namespace
}  // namespace taly::test
