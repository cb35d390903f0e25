// Download counting when file operations fail (TALY_FAULTS, the fault seam of this build):
// every failure is reported with its own message and leaves every list complete, either the
// old text or the new one. A download that could not be counted for a reason that can pass
// waits in TALY.PND, and the next run without the fault counts it: every download ends up
// counted exactly once, and the log gets exactly one marker.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "downloads_fixture.h"
#include "test_support.h"

namespace taly::test {
namespace {

const std::string kOldList = "FOO.ZIP (  11) Foo\r\nBAR.ZIP (   2) Bar\r\n";
const std::string kNewList = "FOO.ZIP (  12) Foo\r\nBAR.ZIP (   2) Bar\r\n";
const std::string kUpdating = " Updating: ........ FOO.ZIP (  12)";
const std::string kFooPending = "DL\t1\tC:\\FILES\\UTIL\\\tFOO.ZIP\t05 Mar 21:07:45\t\r\n";

std::string FileOrNothing(const std::string& path) {
  return PathExists(path) ? ReadFile(path) : "";
}

// The run after a faulty one, without faults: whatever the fault left waiting is counted now,
// nothing twice.
void ExpectTheNextRunFinishes(const Bbs& bbs, const std::string& list, const std::string& log) {
  const RunResult r = bbs.Run({"/u"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(bbs.List()), list) << r.out;
  EXPECT_EQ(ReadFile(bbs.Log()), log) << "one marker in all";
  EXPECT_EQ(ListDir(bbs.C("FILES/UTIL")), std::vector<std::string>{"FILES.BBS"});
  EXPECT_FALSE(PathExists(bbs.dir / "TALY.PND")) << "nothing waits";
  EXPECT_FALSE(PathExists(bbs.dir / "TALY.JNL")) << "the journal is gone";
}

// One download of FOO.ZIP from the BBS log, with one fault.
TEST(DownloadsFaults, CounterUpdateOfTheBbsLog) {
  struct Case {
    std::string faults;
    std::vector<std::string> console;  // between " Using MAX.LOG" and " Done processing."
    bool listUpdated;
    std::string warning;            // on standard error, after "taly: warning: "
    std::string logTail = kMarker;  // what the run adds to MAX.LOG
    std::string pending = "";       // what TALY.PND holds afterwards
  };
  const std::string foo = "C:\\FILES\\UTIL\\FOO.ZIP: kept pending: ";
  const std::string temporary = "C:\\FILES\\UTIL\\FILES.$$$";
  const std::vector<Case> cases = {
      // The reports come just before the replacement. When it fails the download waits, and
      // its entries go again; no temporary file stays.
      {"rename@FILES.$$$",
       {kUpdating, " Cant rename temporary file"},
       false,
       foo + "cannot rename " + temporary + ": Input/output error",
       kMarker,
       kFooPending},
      {"rename@FILES.$$$=EXDEV",
       {kUpdating, " Cant rename temporary file"},
       false,
       foo + "cannot rename " + temporary + ": Invalid cross-device link",
       kMarker,
       kFooPending},
      // A temporary file that could not be written is removed; nothing was reported yet.
      {"write@FILES.$$$",
       {" Cant write to Temporary file"},
       false,
       foo + "cannot write " + temporary + ": Input/output error",
       kMarker,
       kFooPending},
      {"write@FILES.$$$=ENOSPC",
       {" Cant write to Temporary file"},
       false,
       foo + "cannot write " + temporary + ": No space left on device",
       kMarker,
       kFooPending},
      {"sync@FILES.$$$",
       {" Cant write to Temporary file"},
       false,
       foo + "cannot write " + temporary + ": Input/output error",
       kMarker,
       kFooPending},
      {"create@FILES.$$$",
       {"Cant update " + temporary},
       false,
       foo + "cannot create " + temporary + ": Input/output error",
       kMarker,
       kFooPending},
      {"open@FILES.BBS",
       {"Cant open C:\\FILES\\UTIL\\FILES.BBS"},
       false,
       foo + "cannot open C:\\FILES\\UTIL\\FILES.BBS: Input/output error",
       kMarker,
       kFooPending},
      // Without a free-space figure the update goes ahead.
      {"freespace", {kUpdating}, true, ""},
      // A log that cannot take the marker is not counted at all: the next run counts it once.
      {"append@MAX.LOG",
       {"Error opening log file for appending"},
       false,
       "MAX.LOG: nothing of it counted: cannot open for appending: Input/output error",
       ""},
      // The marker is whole or absent. Without it the journal knows where the scan stands,
      // and the next run appends the marker without counting anything again.
      {"write@MAX.LOG", {kUpdating, "Error appending to log file"}, true, "", ""},
      {"sync@MAX.LOG", {kUpdating, "Error appending to log file"}, true, "", ""},
      // The marker search reads the small log from its end in one call; the second read is
      // the first of the scan's pass.
      {"read@MAX.LOG#2",
       {"Error reading log file"},
       false,
       "MAX.LOG: nothing of it counted: cannot read: Input/output error",
       ""},
      {"open@MAX.LOG",
       {" Cant open log file"},
       false,
       "MAX.LOG: nothing of it counted: cannot open: Input/output error",
       ""},
      // The log is opened for reading once: the scan reads, marks and reads again the file
      // it opened, whatever is put under its name meanwhile. A second open would fail.
      {"open@MAX.LOG#2", {kUpdating}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    Bbs bbs(kUtilArea, kNow);
    WriteFile(bbs.List(), kOldList);
    const std::string log = CrLf({Download(kUtil + "FOO.ZIP")});
    WriteFile(bbs.Log(), log);
    const RunResult r = bbs.RunWithFaults({"/u"}, c.faults);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, c.warning.empty() ? "" : "taly: warning: " + c.warning + "\n");
    std::vector<std::string> console = {" Using MAX.LOG"};
    console.insert(console.end(), c.console.begin(), c.console.end());
    EXPECT_EQ(r.out, Out(console));
    EXPECT_EQ(ReadFile(bbs.List()), c.listUpdated ? kNewList : kOldList);
    EXPECT_EQ(ListDir(bbs.C("FILES/UTIL")), std::vector<std::string>{"FILES.BBS"})
        << "no temporary file is left";
    EXPECT_EQ(ReadFile(bbs.Log()), log + c.logTail);
    EXPECT_EQ(FileOrNothing(bbs.dir / "TALY.PND"), c.pending);
    ExpectTheNextRunFinishes(bbs, kNewList, log + kMarker);
  }
}

// With --strict a run that warned ends with exit code 1, and one that did not with 0.
TEST(DownloadsFaults, StrictRunsEndWithOneAfterAWarning) {
  struct Case {
    std::vector<std::string> args;
    std::string faults;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {{"/u", "--strict"}, "", 0},
      {{"--strict", "/u"}, "rename@FILES.$$$", 1},
      {{"/u", "--strict", "/f"}, "append@MAX.LOG", 1},
      {{"/u"}, "rename@FILES.$$$", 0},  // without --strict a warning changes nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    Bbs bbs(kUtilArea, kNow);
    WriteFile(bbs.List(), kOldList);
    WriteFile(bbs.Log(), CrLf({Download(kUtil + "FOO.ZIP")}));
    const RunResult r = bbs.RunWithFaults(c.args, c.faults);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err.empty(), c.faults.empty()) << r.err;
    EXPECT_EQ(r.out.find("--strict"), std::string::npos);
    EXPECT_EQ(r.out.find("Bad command line"), std::string::npos);
  }
}

// A list larger than the write buffer: the write fails while the lines are still being
// copied, and the partial temporary file is removed all the same.
TEST(DownloadsFaults, WriteFailureWhileCopyingALongList) {
  std::string list = kOldList;
  while (list.size() < 200 * 1024) list += "FILLER.ZIP (   1) Some text to fill the list\r\n";
  std::string newList = list;
  newList.replace(0, kOldList.size(), kNewList);
  const std::string log = CrLf({Download(kUtil + "FOO.ZIP")});
  for (const std::string faults : {"write@FILES.$$$#1=ENOSPC", "write@FILES.$$$#2=ENOSPC"}) {
    SCOPED_TRACE(faults);
    Bbs bbs(kUtilArea, kNow);
    WriteFile(bbs.List(), list);
    WriteFile(bbs.Log(), log);
    const RunResult r = bbs.RunWithFaults({"/u"}, faults);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, Out({" Using MAX.LOG", " Cant write to Temporary file"}));
    EXPECT_EQ(ReadFile(bbs.List()), list);
    EXPECT_EQ(ListDir(bbs.C("FILES/UTIL")), std::vector<std::string>{"FILES.BBS"});
    ExpectTheNextRunFinishes(bbs, newList, log + kMarker);
  }
}

// The downloads of a run are applied in batches, each list rewritten once for all of its
// downloads: when its replacement fails, every download of that list in the batch waits, and
// the other lists are updated all the same. The reports keep the order of the log.
TEST(DownloadsFaults, AFailedUpdateDoesNotStopTheNextDownload) {
  const std::string games = "C:\\FILES\\GAMES\\";
  Bbs bbs({{kUtil, ""}, {games, ""}}, kNow);
  WriteFile(bbs.List(), kOldList);
  const std::string gamesList = bbs.C("FILES/GAMES/FILES.BBS");
  WriteFile(gamesList, "GAME.ZIP (   4) A game\r\n");
  const std::string log = CrLf(
      {Download(kUtil + "FOO.ZIP"), Download(games + "GAME.ZIP"), Download(kUtil + "FOO.ZIP")});
  WriteFile(bbs.Log(), log);
  const RunResult r = bbs.RunWithFaults({"/u", "/f"}, "rename@FILES.$$$#1");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Out({" Using MAX.LOG", " Using TALY.LOG", kUpdating,
                        " Cant rename temporary file", " Updating: ....... GAME.ZIP (   5)",
                        " Updating: ........ FOO.ZIP (  13)", " Cant rename temporary file"}));
  EXPECT_EQ(ReadFile(bbs.List()), kOldList);
  EXPECT_EQ(ReadFile(gamesList), "GAME.ZIP (   5) A game\r\n");
  EXPECT_EQ(ListDir(bbs.C("FILES/UTIL")), std::vector<std::string>{"FILES.BBS"});
  EXPECT_EQ(ReadFile(bbs.Log()), log + kMarker);
  EXPECT_EQ(ReadFile(bbs.dir / "TALY.PND"), kFooPending + kFooPending);
  // Only the raise that took place has its entry.
  const std::string header = "TALY Vers. 1.029 Log  Created 05 Mar 21:14:07\r\n";
  const std::string game = "DL:   05 Mar 21:07:45 ....... GAME.ZIP (   5)\r\n";
  EXPECT_EQ(ReadFile(bbs.ActivityLog()), header + game);
  // The next run counts the downloads that waited, with their console lines and entries, first.
  const RunResult next = bbs.Run({"/u", "/f"});
  EXPECT_EQ(next.exitCode, 0);
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(next.out, Out({kUpdating, " Updating: ........ FOO.ZIP (  13)", " Using MAX.LOG",
                           " Using TALY.LOG"}));
  EXPECT_EQ(ReadFile(bbs.List()), "FOO.ZIP (  13) Foo\r\nBAR.ZIP (   2) Bar\r\n");
  EXPECT_EQ(ReadFile(bbs.ActivityLog()), header + game +
                                             "DL:   05 Mar 21:07:45 ........ FOO.ZIP (  12)\r\n" +
                                             "DL:   05 Mar 21:07:45 ........ FOO.ZIP (  13)\r\n");
  EXPECT_FALSE(PathExists(bbs.dir / "TALY.PND"));
  EXPECT_FALSE(PathExists(bbs.dir / "TALY.JNL"));
}

TEST(DownloadsFaults, ListWithAnotherExtension) {
  struct Case {
    std::string faults;
    std::vector<std::string> console;
    bool counted;  // otherwise the list keeps its old text and the download waits
  };
  const std::vector<Case> cases = {
      // The list keeps its name: nothing is erased, so an erase that would fail changes
      // nothing, and the download is counted.
      {"erase@AREA1.LST#1+", {kUpdating}, true},
      {"rename@AREA1.$$$", {kUpdating, " Cant rename temporary file"}, false},
      {"write@AREA1.$$$", {" Cant write to Temporary file"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    Bbs bbs({{kUtil, "C:\\MAX\\AREA1.LST"}}, kNow);
    WriteFile(bbs.C("MAX/AREA1.LST"), kOldList);
    WriteFile(bbs.Log(), CrLf({Download(kUtil + "FOO.ZIP")}));
    const RunResult r = bbs.RunWithFaults({"/u"}, c.faults);
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> console = {" Using MAX.LOG"};
    console.insert(console.end(), c.console.begin(), c.console.end());
    EXPECT_EQ(r.out, Out(console));
    EXPECT_EQ(ListDir(bbs.C("MAX")), std::vector<std::string>{"AREA1.LST"});
    EXPECT_EQ(ReadFile(bbs.C("MAX/AREA1.LST")), c.counted ? kNewList : kOldList);
    EXPECT_EQ(FileOrNothing(bbs.dir / "TALY.PND"), c.counted ? "" : kFooPending);
  }
}

TEST(DownloadsFaults, MailerLog) {
  struct Case {
    std::string faults;
    std::vector<std::string> console;  // between " Using MAILER.LOG" and " Done processing."
    bool counted;
    bool markerAppended;
    std::string warning;
  };
  const std::string updating = " Updating: ........ BAR.ZIP (   3)";
  // The messages show the path as it was given, lower-cased by the command line.
  const std::vector<Case> cases = {
      {"append@MAILER.LOG",
       {"Error openingmailer.log for appending"},
       false,
       false,
       "mailer.log: nothing of it counted: cannot open for appending: Input/output error"},
      {"write@MAILER.LOG", {updating, "Error appending to mailer.log"}, true, false, ""},
      {"read@MAILER.LOG#2",
       {"Error reading mailer.log"},
       false,
       false,
       "mailer.log: nothing of it counted: cannot read: Input/output error"},
      // Opened for reading once; a second open would fail.
      {"open@MAILER.LOG#2", {updating}, true, true, ""},
  };
  const std::string counted = "FOO.ZIP (  11) Foo\r\nBAR.ZIP (   3) Bar\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    Bbs bbs(kUtilArea, kNow);
    WriteFile(bbs.List(), kOldList);
    const std::string log = CrLf({Sent(kUtil + "BAR.ZIP")});
    WriteFile(bbs.Mailer(), log);
    const RunResult r = bbs.RunWithFaults({"/mmailer.log"}, c.faults);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, c.warning.empty() ? "" : "taly: warning: " + c.warning + "\n");
    std::vector<std::string> console = {" Using MAILER.LOG"};
    console.insert(console.end(), c.console.begin(), c.console.end());
    EXPECT_EQ(r.out, Out(console));
    EXPECT_EQ(ReadFile(bbs.List()), c.counted ? counted : kOldList);
    EXPECT_EQ(ReadFile(bbs.Mailer()), c.markerAppended ? log + kMailerMarker : log);
    // The next run counts what is left, once, and appends the one marker.
    const RunResult next = bbs.Run({"/mmailer.log"});
    EXPECT_EQ(next.exitCode, 0);
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(ReadFile(bbs.List()), counted);
    EXPECT_EQ(ReadFile(bbs.Mailer()), log + kMailerMarker);
    EXPECT_FALSE(PathExists(bbs.dir / "TALY.JNL"));
  }
}

// The BBS appends to the list while the program works on it: the program starts again from
// the new text, and the download is reported once.
TEST(DownloadsFaults, ListChangedUnderTheProgramIsReworkedAndReportedOnce) {
  Bbs bbs(kUtilArea, kNow);
  WriteFile(bbs.List(), kOldList);
  WriteFile(bbs.Log(), CrLf({Download(kUtil + "FOO.ZIP")}));
  RunResult r;
  // The first write of the temporary file waits, which leaves time to change the list.
  std::thread run([&] {
    r = bbs.RunWithFaults({"/u", "/f", "verbose"}, "write@FILES.$$$#1=sleep1500");
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!PathExists(bbs.Temporary()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const bool seen = PathExists(bbs.Temporary());
  if (seen) {
    std::ofstream list(bbs.List(), std::ios::binary | std::ios::app);
    list << "NEW.ZIP (   0) New\r\n";
  }
  run.join();
  ASSERT_TRUE(seen) << "the temporary file never appeared";
  EXPECT_EQ(r.exitCode, 0);
  // Under verbose the free space is shown once for the download, not once per attempt.
  const std::string head = Banner() + CrLf({" Using MAX.LOG", " Using TALY.LOG"});
  const std::string tail = CrLf({kUpdating, " Done processing."});
  ASSERT_EQ(r.out.substr(0, head.size()), head);
  const std::size_t space = r.out.find("\r\n", head.size()) + 2;
  EXPECT_EQ(r.out.substr(head.size(), 23), " Space left on drive C:");
  EXPECT_EQ(r.out.substr(space, tail.size()), tail);
  EXPECT_EQ(r.out.substr(space + tail.size(), 16), " Elapsed time = ");
  EXPECT_EQ(ReadFile(bbs.List()), kNewList + "NEW.ZIP (   0) New\r\n");
  EXPECT_EQ(ListDir(bbs.C("FILES/UTIL")), std::vector<std::string>{"FILES.BBS"});
  EXPECT_EQ(ReadFile(bbs.dir / "TALY.LOG"),
            "TALY Vers. 1.029 Log  Created 05 Mar 21:14:07\r\n"
            "DL:   05 Mar 21:07:45 ........ FOO.ZIP (  12)\r\n");
}

}  // namespace
}  // namespace taly::test
