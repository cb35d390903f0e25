// The maintenance pass when a step of the rewrite fails: every failure leaves the old list
// complete under its own name, with the message (or the exit code) for that step.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace taly::test {
namespace {

// A BBS of two areas (test_support.h, MakeTwoAreas below). The faults aim at the first area's
// files; the second area shows that the pass goes on.

const std::string kList = CrLf({"ARC.ZIP Archiver", "-- passed over", "B.ZIP y"});
const std::string kNewList = CrLf({"ARC.ZIP (   0) Archiver", "-- passed over", "B.ZIP (   0) y"});
const std::string kOlderBackup = CrLf({"An older backup"});
const std::string kOther = CrLf({"O.ZIP one", "P.ZIP two", ""});
const std::string kNewOther = CrLf({"O.ZIP (   0) one", "P.ZIP (   0) two", ""});
const char kAdding[] = "Adding counters to new file description";

// The two areas: C:\FILES\FILES.BBS (with an older backup) and C:\OTHER\FILES.BBS.
void MakeTwoAreas(const Bbs& bbs) {
  WriteFile(bbs.dir / "AREA.DAT",
            AreaDatBytes({{.downloadDir = "C:\\FILES\\"}, {.downloadDir = "C:\\OTHER\\"}}));
  WriteFile(bbs.C("FILES/FILES.BBS"), kList);
  WriteFile(bbs.C("FILES/FILES.OLD"), kOlderBackup);
  WriteFile(bbs.C("OTHER/FILES.BBS"), kOther);
}

std::string PassOutput(const std::string& body, std::uint64_t processed) {
  return Banner() + "\r\n\r\n" + CrLf({kAdding}) + body + "\r\n " + std::to_string(processed) +
         " Files processed\r\n Done processing.\r\n";
}

const std::string kProgress = "\rProcessing c:\\files\\files.bbs";
const std::string kOtherProgress = "\rProcessing c:\\other\\files.bbs";

// What the first area's directory holds afterwards: name -> content; a missing name is
// a file that must not be there.
using Files = std::map<std::string, std::string>;

void ExpectDirectory(const std::string& hostDir, const Files& files) {
  std::vector<std::string> names;
  for (const auto& [name, content] : files) {
    names.push_back(name);
    EXPECT_EQ(ReadFile(hostDir + "/" + name), content) << name;
  }
  EXPECT_EQ(ListDir(hostDir), names);
}

bool SeamBuilt() {
#ifdef TALY_FAULT_SEAM
  return true;
#else
  return false;
#endif
}

struct MessageCase {
  const char* faults;
  std::string body;  // what the first area prints
  std::uint64_t firstAreaLines;
  Files afterwards;
};

TEST(MaintenanceFaults, AStepWithAMessageLeavesTheListAndGoesOnWithTheNextArea) {
  if (!SeamBuilt()) GTEST_SKIP() << "built without the fault seam";
  const MessageCase cases[] = {
      {"open@\\FILES\\FILES.BBS",
       "\r\nCant open C:\\FILES\\FILES.BBS\r\n",
       0,
       {{"FILES.BBS", kList}, {"FILES.OLD", kOlderBackup}}},
      {"create@\\FILES\\FILES.$$$",
       "\r\nCant open temporary file ($$$)c:\\files\\files.bbs\r\n",
       0,
       {{"FILES.BBS", kList}, {"FILES.OLD", kOlderBackup}}},
      // The older backup cannot be erased: the new text stays under the temporary name.
      {"erase@\\FILES\\FILES.OLD",
       kProgress + "\r\nCant delete file c:\\files\\files.old\r\n",
       2,
       {{"FILES.$$$", kNewList}, {"FILES.BBS", kList}, {"FILES.OLD", kOlderBackup}}},
      // An older backup that is gone by the time it is erased is as good as erased; the link
      // then finds the name taken, and the backup is a copy.
      {"erase@\\FILES\\FILES.OLD=ENOENT",
       kProgress,
       2,
       {{"FILES.BBS", kNewList}, {"FILES.OLD", kList}}},
      // Neither a link nor a copy gives the backup: the older backup is gone already.
      {"link@\\FILES\\FILES.BBS,create@\\FILES\\FILES.OLD",
       kProgress + "\r\nCant rename .BBS to .OLD in directory c:\\files\\files.bbs\r\n",
       2,
       {{"FILES.$$$", kNewList}, {"FILES.BBS", kList}}},
      // A copy that fails half way is not left behind as a backup.
      {"link@\\FILES\\FILES.BBS,write@\\FILES\\FILES.OLD=ENOSPC",
       kProgress + "\r\nCant rename .BBS to .OLD in directory c:\\files\\files.bbs\r\n",
       2,
       {{"FILES.$$$", kNewList}, {"FILES.BBS", kList}}},
      {"rename@\\FILES\\FILES.$$$",
       kProgress + "\r\nCant rename .$$$ to .BBS in directory c:\\files\\files.bbs\r\n",
       2,
       {{"FILES.$$$", kNewList}, {"FILES.BBS", kList}, {"FILES.OLD", kList}}},
      // Where no link can be made, the backup is a copy.
      {"link@\\FILES\\FILES.BBS", kProgress, 2, {{"FILES.BBS", kNewList}, {"FILES.OLD", kList}}},
      // Without a free-space figure the guard lets the rewrite go ahead.
      {"freespace@\\FILES\\", kProgress, 2, {{"FILES.BBS", kNewList}, {"FILES.OLD", kList}}},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.faults);
    Bbs bbs;
    MakeTwoAreas(bbs);
    const RunResult r = bbs.RunWithFaults({"/i"}, c.faults);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, PassOutput(c.body + kOtherProgress, c.firstAreaLines + 3));
    ExpectDirectory(bbs.C("FILES"), c.afterwards);
    ExpectDirectory(bbs.C("OTHER"), {{"FILES.BBS", kNewOther}, {"FILES.OLD", kOther}});
  }
}

struct FatalCase {
  const char* faults;
  std::string stdoutAfterHeader;
  std::string stderrLine;
  Files afterwards;
  Files other = {{"FILES.BBS", kOther}};  // the second area's directory
};

TEST(MaintenanceFaults, AFailureWithoutAMessageEndsTheRunWithCode74) {
  if (!SeamBuilt()) GTEST_SKIP() << "built without the fault seam";
  const FatalCase cases[] = {
      {"read@\\FILES\\FILES.BBS",
       kProgress,
       "taly: cannot read: C:\\FILES\\FILES.BBS: Input/output error\n",
       {{"FILES.BBS", kList}, {"FILES.OLD", kOlderBackup}}},
      {"write@\\FILES\\FILES.$$$=ENOSPC",
       kProgress,
       "taly: cannot write: C:\\FILES\\FILES.$$$: No space left on device\n",
       {{"FILES.BBS", kList}, {"FILES.OLD", kOlderBackup}}},
      {"chmod@\\FILES\\FILES.$$$=EPERM",
       kProgress,
       "taly: cannot write: C:\\FILES\\FILES.$$$: Operation not permitted\n",
       {{"FILES.BBS", kList}, {"FILES.OLD", kOlderBackup}}},
      {"sync@\\FILES\\FILES.$$$",
       kProgress,
       "taly: cannot write: C:\\FILES\\FILES.$$$: Input/output error\n",
       {{"FILES.BBS", kList}, {"FILES.OLD", kOlderBackup}}},
      // Closing fails after the backup was made.
      {"close@\\FILES\\FILES.$$$",
       kProgress,
       "taly: cannot close: C:\\FILES\\FILES.$$$: Input/output error\n",
       {{"FILES.BBS", kList}, {"FILES.OLD", kList}}},
      // The directory cannot be flushed after the rename: the new list is in place. The
      // directories are flushed once both lists of the chunk are in place, so the second
      // area's new list is there too.
      {"syncdir@\\FILES\\FILES.BBS",
       kProgress + kOtherProgress,
       "taly: cannot flush directory of: C:\\FILES\\FILES.BBS: Input/output error\n",
       {{"FILES.BBS", kNewList}, {"FILES.OLD", kList}},
       {{"FILES.BBS", kNewOther}, {"FILES.OLD", kOther}}},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.faults);
    Bbs bbs;
    MakeTwoAreas(bbs);
    const RunResult r = bbs.RunWithFaults({"/i"}, c.faults);
    EXPECT_EQ(r.exitCode, 74);
    EXPECT_EQ(r.err, c.stderrLine);
    EXPECT_EQ(r.out, Banner() + "\r\n\r\n" + CrLf({kAdding}) + c.stdoutAfterHeader);
    ExpectDirectory(bbs.C("FILES"), c.afterwards);
    ExpectDirectory(bbs.C("OTHER"), c.other);
  }
}

TEST(MaintenanceFaults, VerboseWithoutAFreeSpaceFigureShowsTheListSizeAlone) {
  if (!SeamBuilt()) GTEST_SKIP() << "built without the fault seam";
  Bbs bbs;
  MakeTwoAreas(bbs);
  const RunResult r = bbs.RunWithFaults({"/i", "verbose"}, "freespace@\\FILES\\");
  EXPECT_EQ(r.exitCode, 0);
  const std::string expected = Banner() + "\r\n\r\n" + CrLf({kAdding}) +
                               "Files.bbs size:         43 bytes.\r\n" + kProgress +
                               "Space left:    ";
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  ExpectDirectory(bbs.C("FILES"), {{"FILES.BBS", kNewList}, {"FILES.OLD", kList}});
}

// A list of another name is replaced under its own name: no old name is erased, so an
// erase that would fail changes nothing.
TEST(MaintenanceFaults, AListOfAnotherNameIsReplacedUnderItsOwnName) {
  if (!SeamBuilt()) GTEST_SKIP() << "built without the fault seam";
  Bbs bbs;
  WriteFile(bbs.dir / "AREA.DAT", AreaDatBytes({{.listFile = "C:\\MAX\\AREA1.LST"}}));
  WriteFile(bbs.C("MAX/AREA1.LST"), kList);
  const RunResult r = bbs.RunWithFaults({"/i"}, "erase@AREA1.LST#1+");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, PassOutput("\rProcessing c:\\max\\area1.lst", 2));
  ExpectDirectory(bbs.C("MAX"), {{"AREA1.LST", kNewList}, {"AREA1.OLD", kList}});
}

// Another list under the name BBS beside a list of another extension is no concern of it.
TEST(MaintenanceFaults, AnotherListUnderTheNameBbsIsLeftAlone) {
  for (const char* extension : {"LST", "OLD"}) {
    SCOPED_TRACE(extension);
    Bbs bbs;
    const std::string name = std::string("AREA1.") + extension;
    WriteFile(bbs.dir / "AREA.DAT", AreaDatBytes({{.listFile = "C:\\MAX\\" + name}}));
    WriteFile(bbs.C("MAX/" + name), kList);
    WriteFile(bbs.C("MAX/AREA1.BBS"), kOther);
    const RunResult r = bbs.Run({"/i"});
    EXPECT_EQ(r.exitCode, 0);
    std::string lower = "c:\\max\\area1." + name.substr(6);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(r.out, PassOutput("\rProcessing " + lower, 2));
    // A list named .OLD would be its own backup: it has none.
    Files expected = {{"AREA1.BBS", kOther}, {"AREA1.OLD", kList}};
    expected[name] = kNewList;
    ExpectDirectory(bbs.C("MAX"), expected);
  }
}

TEST(MaintenanceFaults, LinksUnderTheTemporaryAndBackupNamesAreReplacedNotFollowed) {
  Bbs bbs;
  MakeTwoAreas(bbs);
  std::remove(bbs.C("FILES/FILES.OLD").c_str());
  WriteFile(bbs.dir / "victim.txt", "precious\r\n");
  WriteFile(bbs.dir / "victim2.txt", "also precious\r\n");
  ASSERT_EQ(symlink((bbs.dir / "victim.txt").c_str(), bbs.C("FILES/FILES.$$$").c_str()), 0);
  ASSERT_EQ(symlink((bbs.dir / "victim2.txt").c_str(), bbs.C("FILES/FILES.OLD").c_str()), 0);
  const RunResult r = bbs.Run({"/i"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, PassOutput(kProgress + kOtherProgress, 5));
  EXPECT_EQ(ReadFile(bbs.dir / "victim.txt"), "precious\r\n");
  EXPECT_EQ(ReadFile(bbs.dir / "victim2.txt"), "also precious\r\n");
  ExpectDirectory(bbs.C("FILES"), {{"FILES.BBS", kNewList}, {"FILES.OLD", kList}});
}

// The check that the list is still the file that was read fails on the given attempts (the
// seam makes the look-up fail, as for a list that is gone or replaced).
std::string ChecksFailing(int attempts) {
  std::string rules;
  for (int i = 1; i <= attempts; ++i) {
    // Each attempt looks the list up twice: once when it is opened, once before the rename.
    if (!rules.empty()) rules += ",";
    rules += "stat@\\FILES\\FILES.BBS#" + std::to_string(2 * i);
  }
  return rules;
}

TEST(MaintenanceFaults, AListThatChangesIsWorkedOnAgainUpToFiveTimes) {
  if (!SeamBuilt()) GTEST_SKIP() << "built without the fault seam";
  {
    SCOPED_TRACE("four changes: the fifth attempt succeeds");
    Bbs bbs;
    MakeTwoAreas(bbs);
    const RunResult r = bbs.RunWithFaults({"/i"}, ChecksFailing(4));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, PassOutput(kProgress + kOtherProgress, 5)) << "each line counted once";
    ExpectDirectory(bbs.C("FILES"), {{"FILES.BBS", kNewList}, {"FILES.OLD", kList}});
  }
  {
    SCOPED_TRACE("five changes: the list is left alone");
    Bbs bbs;
    MakeTwoAreas(bbs);
    const RunResult r = bbs.RunWithFaults({"/i"}, ChecksFailing(5));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              PassOutput(kProgress +
                             "\r\nCant rename .$$$ to .BBS in directory c:\\files\\files.bbs\r\n" +
                             kOtherProgress,
                         3));
    // The backup is made only once the list is known to be unchanged: the older one stays.
    ExpectDirectory(bbs.C("FILES"), {{"FILES.BBS", kList}, {"FILES.OLD", "An older backup\r\n"}});
    ExpectDirectory(bbs.C("OTHER"), {{"FILES.BBS", kNewOther}, {"FILES.OLD", kOther}});
  }
}

// The BBS adds an upload line while the list is being rewritten: the line is not lost.
TEST(MaintenanceFaults, AnUploadAddedDuringTheRewriteIsKept) {
  if (!SeamBuilt()) GTEST_SKIP() << "built without the fault seam";
  Bbs bbs;
  MakeTwoAreas(bbs);
  std::remove(bbs.C("FILES/FILES.OLD").c_str());
  // The check before the rename waits a moment, once the new list is written.
  const BackgroundRun b = StartInBackground(
      bbs.Request({"/i"}, {{"TALY_FAULTS", "stat@\\FILES\\FILES.BBS#2=sleep800"}}),
      bbs.dir / "run");
  ASSERT_GT(b.pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!PathExists(bbs.C("FILES/FILES.$$$")) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool sawTemporary = PathExists(bbs.C("FILES/FILES.$$$"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Appended in place, the way the BBS adds an upload.
  const int fd = open(bbs.C("FILES/FILES.BBS").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  const std::string upload = "NEW.ZIP Just uploaded\r\n";
  ASSERT_EQ(write(fd, upload.data(), upload.size()), static_cast<ssize_t>(upload.size()));
  close(fd);
  const RunResult r = WaitForRun(b);
  ASSERT_TRUE(sawTemporary);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, PassOutput(kProgress + kOtherProgress, 6));
  ExpectDirectory(bbs.C("FILES"), {{"FILES.BBS", kNewList + "NEW.ZIP (   0) Just uploaded\r\n"},
                                   {"FILES.OLD", kList + upload}});
}

}  // namespace
}  // namespace taly::test
