// Download counting when file operations fail (TALY_FAULTS, the fault seam of this build):
// every failure is reported with its own message and leaves every list complete, either the
// old text or the new one.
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

// One download of FOO.ZIP from the BBS log, with one fault.
TEST(DownloadsFaults, CounterUpdateOfTheBbsLog) {
  struct Case {
    std::string faults;
    std::vector<std::string> console;  // between " Using MAX.LOG" and " Done processing."
    bool listUpdated;
    std::string temporary;          // what FILES.$$$ holds afterwards; empty: it does not exist
    std::string logTail = kMarker;  // what the run adds to MAX.LOG
  };
  const std::vector<Case> cases = {
      // The new list stays under its temporary name; the old one keeps its own.
      {"rename@FILES.$$$", {kUpdating, " Cant rename temporary file"}, false, kNewList},
      {"rename@FILES.$$$=EXDEV", {kUpdating, " Cant rename temporary file"}, false, kNewList},
      // A temporary file that could not be written is removed.
      {"write@FILES.$$$", {kUpdating, " Cant write to Temporary file"}, false, ""},
      {"write@FILES.$$$=ENOSPC", {kUpdating, " Cant write to Temporary file"}, false, ""},
      {"sync@FILES.$$$", {kUpdating, " Cant write to Temporary file"}, false, ""},
      {"create@FILES.$$$", {"Cant update C:\\FILES\\UTIL\\FILES.$$$"}, false, ""},
      {"open@FILES.BBS", {"Cant open C:\\FILES\\UTIL\\FILES.BBS"}, false, ""},
      // Without a free-space figure the update goes ahead.
      {"freespace", {kUpdating}, true, ""},
      // The marker cannot be appended: the downloads are counted all the same.
      {"append@MAX.LOG", {kUpdating, "Error opening log file for appending"}, true, "", ""},
      {"write@MAX.LOG", {kUpdating, "Error appending to log file"}, true, "", ""},
      // The marker line is forced to the disk before the run goes on; when that fails it is
      // reported, though the line may have reached the file.
      {"sync@MAX.LOG",
       {kUpdating, "Error appending to log file"},
       true,
       "",
       "+ 05 Mar 21:14:07 TALY Begin Vers. 1.029\r\n"},
      // The first pass reads the log in two calls (its bytes, then the end); the third read
      // is the first of the second pass.
      {"read@MAX.LOG#3", {"Error reading log file"}, false, "", ""},
      {"open@MAX.LOG", {" Cant open log file"}, false, "", ""},
      {"open@MAX.LOG#2", {" Cant open log file"}, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    Bbs bbs(kUtilArea, kNow);
    WriteFile(bbs.List(), kOldList);
    const std::string log = CrLf({Download(kUtil + "FOO.ZIP")});
    WriteFile(bbs.Log(), log);
    const RunResult r = bbs.RunWithFaults({"/u"}, c.faults);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> console = {" Using MAX.LOG"};
    console.insert(console.end(), c.console.begin(), c.console.end());
    EXPECT_EQ(r.out, Out(console));
    EXPECT_EQ(ReadFile(bbs.List()), c.listUpdated ? kNewList : kOldList);
    if (c.temporary.empty()) {
      EXPECT_EQ(ListDir(bbs.C("FILES/UTIL")), std::vector<std::string>{"FILES.BBS"});
    } else {
      EXPECT_EQ(ReadFile(bbs.Temporary()), c.temporary);
    }
    EXPECT_EQ(ReadFile(bbs.Log()), log + c.logTail);
  }
}

// A list larger than the write buffer: the write fails while the lines are still being
// copied, and the partial temporary file is removed all the same.
TEST(DownloadsFaults, WriteFailureWhileCopyingALongList) {
  Bbs bbs(kUtilArea, kNow);
  std::string list = kOldList;
  while (list.size() < 200 * 1024) list += "FILLER.ZIP (   1) Some text to fill the list\r\n";
  WriteFile(bbs.List(), list);
  const std::string log = CrLf({Download(kUtil + "FOO.ZIP")});
  WriteFile(bbs.Log(), log);
  for (const std::string faults : {"write@FILES.$$$#1=ENOSPC", "write@FILES.$$$#2=ENOSPC"}) {
    SCOPED_TRACE(faults);
    const RunResult r = bbs.RunWithFaults({"/u"}, faults);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, Out({" Using MAX.LOG", kUpdating, " Cant write to Temporary file"}));
    EXPECT_EQ(ReadFile(bbs.List()), list);
    EXPECT_EQ(ListDir(bbs.C("FILES/UTIL")), std::vector<std::string>{"FILES.BBS"});
    WriteFile(bbs.Log(), log);
  }
}

TEST(DownloadsFaults, AFailedUpdateDoesNotStopTheNextDownload) {
  Bbs bbs(kUtilArea, kNow);
  WriteFile(bbs.List(), kOldList);
  const std::string log = CrLf({Download(kUtil + "FOO.ZIP"), Download(kUtil + "FOO.ZIP")});
  WriteFile(bbs.Log(), log);
  const RunResult r = bbs.RunWithFaults({"/u"}, "rename@FILES.$$$#1");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Out({" Using MAX.LOG", kUpdating, " Cant rename temporary file", kUpdating}));
  EXPECT_EQ(ReadFile(bbs.List()), kNewList);
  EXPECT_EQ(ListDir(bbs.C("FILES/UTIL")), std::vector<std::string>{"FILES.BBS"});
  EXPECT_EQ(ReadFile(bbs.Log()), log + kMarker);
}

TEST(DownloadsFaults, ListWithAnotherExtension) {
  struct Case {
    std::string faults;
    std::vector<std::string> console;
    std::vector<std::string> files;  // in C:\MAX afterwards
    std::map<std::string, std::string> contents;
  };
  const std::vector<Case> cases = {
      // The old name could not be erased: it stays the list, and the new text is back under
      // the temporary name.
      {"erase@AREA1.LST",
       {kUpdating, "Error erasing C:\\MAX\\AREA1.LST"},
       {"AREA1.$$$", "AREA1.LST"},
       {{"AREA1.$$$", kNewList}, {"AREA1.LST", kOldList}}},
      {"rename@AREA1.$$$",
       {kUpdating, " Cant rename temporary file"},
       {"AREA1.$$$", "AREA1.LST"},
       {{"AREA1.$$$", kNewList}, {"AREA1.LST", kOldList}}},
      {"write@AREA1.$$$",
       {kUpdating, " Cant write to Temporary file"},
       {"AREA1.LST"},
       {{"AREA1.LST", kOldList}}},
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
    EXPECT_EQ(ListDir(bbs.C("MAX")), c.files);
    for (const auto& [name, text] : c.contents)
      EXPECT_EQ(ReadFile(bbs.C("MAX/" + name)), text) << name;
  }
}

TEST(DownloadsFaults, MailerLog) {
  struct Case {
    std::string faults;
    std::vector<std::string> console;  // between " Using MAILER.LOG" and " Done processing."
    bool counted;
    bool markerAppended;
  };
  const std::string updating = " Updating: ........ BAR.ZIP (   3)";
  // The messages show the path as it was given, lower-cased by the command line.
  const std::vector<Case> cases = {
      {"append@MAILER.LOG", {updating, "Error openingmailer.log for appending"}, true, false},
      {"write@MAILER.LOG", {updating, "Error appending to mailer.log"}, true, false},
      {"read@MAILER.LOG#3", {"Error reading mailer.log"}, false, false},
      {"open@MAILER.LOG#2", {" Cant open mailer.log"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    Bbs bbs(kUtilArea, kNow);
    WriteFile(bbs.List(), kOldList);
    const std::string log = CrLf({Sent(kUtil + "BAR.ZIP")});
    WriteFile(bbs.Mailer(), log);
    const RunResult r = bbs.RunWithFaults({"/mmailer.log"}, c.faults);
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> console = {" Using MAILER.LOG"};
    console.insert(console.end(), c.console.begin(), c.console.end());
    EXPECT_EQ(r.out, Out(console));
    EXPECT_EQ(ReadFile(bbs.List()),
              c.counted ? "FOO.ZIP (  11) Foo\r\nBAR.ZIP (   3) Bar\r\n" : kOldList);
    EXPECT_EQ(ReadFile(bbs.Mailer()), c.markerAppended ? log + kMailerMarker : log);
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
