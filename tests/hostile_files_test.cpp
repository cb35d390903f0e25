// Files that another account on the BBS machine (or a damaged AREA.DAT) can put in the way of
// a run: names that are really the list, second names of the list, links to other people's
// files, FIFOs and devices. None of them may cost a list, get anything written outside the
// file it was meant for, or make a run wait forever.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "downloads_fixture.h"
#include "test_support.h"

namespace taly::test {
namespace {

const std::string kListText = CrLf({"FOO.ZIP  A file", "BAR.ZIP  (  12) Other file"});
const std::string kBarLog = CrLf({Caller("Joe Caller"), Download("C:\\FILES\\UTIL\\BAR.ZIP")});

// Runs taly in the BBS and waits for it, but no longer than a minute: a run that still waits
// then (in an open of a FIFO, say) is killed, and the test fails.
BackgroundResult RunOrKill(const Bbs& bbs, const std::vector<std::string>& args) {
  const BackgroundRun run = StartInBackground(bbs.Request(args), bbs.dir / "run");
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  BackgroundResult result;
  while (!PollRun(run, result)) {
    if (Clock::now() > deadline) {
      kill(run.pid, SIGKILL);
      result = WaitForRun(run);
      ADD_FAILURE() << "the run hung and was killed";
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return result;
}

bool FaultSeamBuilt() {
#ifdef TALY_FAULT_SEAM
  return true;
#else
  return false;
#endif
}

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// ---- Names that are the list itself --------------------------------------------------------

// The host path is cut at a NUL, so the temporary and backup names formed from such a path
// are the list's own name: the list must be left as it is, never truncated or erased.
TEST(HostileFilesE2E, ANulInAnAreaDatPathNeverCostsTheList) {
  const std::string nulList = std::string("C:\\FILES\\UTIL\\FILES.BBS\0.X", 26);
  const std::string nulDir = std::string("C:\\FILES\\UTIL\\FILES.BBS\0.\\", 26);
  struct Case {
    const char* name;
    AreaSetup area;
    std::vector<std::string> args;
    std::string log;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/i, list file", {kUtil, nulList}, {"/i"}, "", "Cant open temporary file ($$$)"},
      {"/r, list file", {kUtil, nulList}, {"/r"}, "", "Cant open temporary file ($$$)"},
      {"/t /z, list file", {kUtil, nulList}, {"/t", "/z"}, "", "Cant open temporary file ($$$)"},
      {"/u, list file", {kUtil, nulList}, {"/u"}, kBarLog, "Cant update C:\\FILES\\UTIL\\"},
      {"/i, download directory", {nulDir, ""}, {"/i"}, "", "Cant open temporary file ($$$)"},
      {"/u, download directory",
       {nulDir, ""},
       {"/u"},
       CrLf({Caller("Joe Caller"), Download(nulDir + "BAR.ZIP")}),
       "Cant update C:\\FILES\\UTIL\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs({c.area}, kNow);
    WriteFile(bbs.List(), kListText);
    if (!c.log.empty()) WriteFile(bbs.Log(), c.log);
    const RunResult r = bbs.Run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(bbs.List()), kListText);
    EXPECT_EQ(ListDir(bbs.C("FILES/UTIL")), std::vector<std::string>{"FILES.BBS"});
  }
}

// FILES.$$$ as a second name of FILES.BBS: the temporary file is a new file, so the list
// (and with /i its backup) keeps its text.
TEST(HostileFilesE2E, ASecondNameOfTheListUnderTheTemporaryNameEmptiesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string list;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"/i",
       {"/i"},
       CrLf({"FOO.ZIP  (   0) A file", "BAR.ZIP  (  12) Other file"}),
       {"FILES.BBS", "FILES.OLD"}},
      {"/u", {"/u"}, CrLf({"FOO.ZIP  A file", "BAR.ZIP  (  13) Other file"}), {"FILES.BBS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs(kUtilArea, kNow);
    WriteFile(bbs.List(), kListText);
    WriteFile(bbs.Log(), kBarLog);
    ASSERT_EQ(link(bbs.List().c_str(), bbs.Temporary().c_str()), 0);
    const RunResult r = bbs.Run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(bbs.List()), c.list);
    EXPECT_EQ(ListDir(bbs.C("FILES/UTIL")), c.files);
    if (c.files.size() == 2) {
      EXPECT_EQ(ReadFile(bbs.C("FILES/UTIL/FILES.OLD")), kListText);
    }
  }
}

// ---- Links to files of others --------------------------------------------------------------

// The account the BBS runs under plants links in the BBS directory, where a cron job runs
// taly as root: each must be refused unless it is root's or the running user's own, with the
// message the failed open has anyway and a line on standard error that names the link.
TEST(HostileFilesE2E, LinksOfAnotherOwnerAreNotWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link another owner needs root";
  const std::string kTarget = "# a shell start-up file\n\x1a tail\n";
  struct Case {
    const char* name;
    std::string link;  // below the BBS directory
    std::vector<std::string> args;
    int exitCode;
    std::string message;  // on the console
    std::string err;
  };
  const std::string refused = ": symbolic link owned by another user, not followed\n";
  const std::vector<Case> cases = {
      {"TALY.LOG",
       "TALY.LOG",
       {"/u", "/f"},
       74,
       "",
       "taly: cannot open for appending: TALY.LOG" + refused},
      {"MAX.LOG",
       "MAX.LOG",
       {"/u"},
       0,
       "Error opening log file for appending\r\n",
       "taly: cannot open for appending: MAX.LOG" + refused +
           "taly: warning: MAX.LOG: nothing of it counted: cannot open for appending" + refused},
      {"the mailer log",
       "MAILER.LOG",
       {"/mMAILER.LOG"},
       0,
       "Error openingmailer.log for appending\r\n",
       "taly: cannot open for appending: mailer.log" + refused +
           "taly: warning: mailer.log: nothing of it counted: cannot open for appending" + refused},
      {"the list, /i",
       "c/FILES/UTIL/FILES.BBS",
       {"/i"},
       0,
       "\r\nCant open C:\\FILES\\UTIL\\FILES.BBS\r\n",
       "taly: cannot open: C:\\FILES\\UTIL\\FILES.BBS" + refused},
      // The download waits for the list to be fixed.
      {"the list, /u",
       "c/FILES/UTIL/FILES.BBS",
       {"/u"},
       0,
       "Cant open C:\\FILES\\UTIL\\FILES.BBS\r\n",
       "taly: cannot open: C:\\FILES\\UTIL\\FILES.BBS" + refused +
           "taly: warning: C:\\FILES\\UTIL\\BAR.ZIP: kept pending: cannot open "
           "C:\\FILES\\UTIL\\FILES.BBS" +
           refused},
  };
  for (const bool ownLink : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (ownLink ? ", link of root's own" : ", link of another"));
      Bbs bbs(kUtilArea, kNow);
      WriteFile(bbs.List(), kListText);
      WriteFile(bbs.Log(), kBarLog);
      WriteFile(bbs.Mailer(), CrLf({Sent("C:\\FILES\\UTIL\\BAR.ZIP")}));
      WriteFile(bbs.ActivityLog(), CrLf({"TALY Vers. 1.029 Log  Created 04 Mar 20:00:00"}));
      const std::string link = bbs.dir / c.link;
      const std::string target = bbs.dir / "target";
      // The link takes the place of the file; the target holds what the file held (for a
      // log), or a text of its own that nothing may change.
      const bool isList = c.link.find("FILES.BBS") != std::string::npos;
      const std::string targetText = isList ? kListText : kTarget + ReadFile(link);
      WriteFile(target, targetText);
      ASSERT_EQ(unlink(link.c_str()), 0);
      ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
      if (!ownLink) {
        ASSERT_EQ(lchown(link.c_str(), 4242, 4242), 0);
      }

      const BackgroundResult r = RunOrKill(bbs, c.args);
      EXPECT_TRUE(IsLink(link)) << "the link stays";
      if (ownLink) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(ReadFile(target), targetText) << "a link of root's own is followed";
        continue;
      }
      EXPECT_EQ(r.exitCode, c.exitCode);
      EXPECT_EQ(r.err, c.err);
      if (!c.message.empty()) {
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
      }
      EXPECT_EQ(ReadFile(target), targetText) << "nothing cut, nothing appended";
    }
  }
}

// The same account can put a link in place of a directory on the way (an upload directory it
// owns, a directory of the drive it may write to): every component below the drive's
// directory is looked at before anything is written, with the same refusal as for a link at
// the end. The drive's directory itself is the sysop's own setting.
TEST(HostileFilesE2E, DirectoryLinksOfAnotherOwnerAreNotWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link another owner needs root";
  const std::string refused = ": symbolic link owned by another user, not followed\n";
  const std::string passwd = "root:x:0:0:root:/root:/bin/bash\n";
  struct Case {
    const char* name;
    std::vector<AreaSetup> areas;
    std::vector<std::pair<std::string, std::string>> files;  // below the BBS directory
    std::string directory;  // that becomes a link to where it was moved
    std::vector<std::string> args;
    std::string message;  // on the console
    std::string err;
  };
  const std::string pending =
      "taly: warning: C:\\FILES\\UTIL\\BAR.ZIP: kept pending: cannot open "
      "C:\\FILES\\UTIL\\FILES.BBS" +
      refused;
  const std::vector<Case> cases = {
      {"a list named in AREA.DAT, /i",
       {{kUtil, "C:\\ETC\\PASSWD"}},
       {{"c/ETC/PASSWD", passwd}},
       "c/ETC",
       {"/i"},
       "\r\nCant open C:\\ETC\\PASSWD\r\n",
       "taly: cannot open: C:\\ETC\\PASSWD" + refused},
      {"the upload directory, /i",
       kUtilArea,
       {},
       "c/FILES/UTIL",
       {"/i"},
       "\r\nCant open C:\\FILES\\UTIL\\FILES.BBS\r\n",
       "taly: cannot open: C:\\FILES\\UTIL\\FILES.BBS" + refused},
      {"a directory above it, /u",
       kUtilArea,
       {},
       "c/FILES",
       {"/u"},
       "Cant open C:\\FILES\\UTIL\\FILES.BBS\r\n",
       "taly: cannot open: C:\\FILES\\UTIL\\FILES.BBS" + refused + pending},
      {"the BBS log's directory on a drive, /l",
       kUtilArea,
       {{"c/LOGS/MAX.LOG", kBarLog}},
       "c/LOGS",
       {"/u", "/lC:\\LOGS\\MAX.LOG"},
       "Error opening log file for appending\r\n",
       "taly: cannot open for appending: c:\\logs\\max.log" + refused +
           "taly: warning: c:\\logs\\max.log: nothing of it counted: cannot open for appending" +
           refused},
      {"the BBS log's directory without a drive, /l",
       kUtilArea,
       {{"LOGS/MAX.LOG", kBarLog}},
       "LOGS",
       {"/u", "/lLOGS\\MAX.LOG"},
       "Error opening log file for appending\r\n",
       "taly: cannot open for appending: logs\\max.log" + refused +
           "taly: warning: logs\\max.log: nothing of it counted: cannot open for appending" +
           refused},
      {"the mailer log's directory, /m",
       kUtilArea,
       {{"c/LOGS/MAILER.LOG", CrLf({Sent("C:\\FILES\\UTIL\\BAR.ZIP")})}},
       "c/LOGS",
       {"/mC:\\LOGS\\MAILER.LOG"},
       "Error openingc:\\logs\\mailer.log for appending\r\n",
       "taly: cannot open for appending: c:\\logs\\mailer.log" + refused +
           "taly: warning: c:\\logs\\mailer.log: nothing of it counted: cannot open for "
           "appending" +
           refused},
  };
  for (const bool ownLink : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (ownLink ? ", link of root's own" : ", link of another"));
      Bbs bbs(c.areas, kNow);
      WriteFile(bbs.List(), kListText);
      WriteFile(bbs.Log(), kBarLog);
      for (const auto& [path, bytes] : c.files) WriteFile(bbs.dir / path, bytes);
      const std::string link = bbs.dir / c.directory;
      const std::string moved = bbs.dir / "elsewhere";
      ASSERT_EQ(rename(link.c_str(), moved.c_str()), 0);
      ASSERT_EQ(symlink(moved.c_str(), link.c_str()), 0);
      if (!ownLink) {
        ASSERT_EQ(lchown(link.c_str(), 4242, 4242), 0);
      }
      const Tree before = SnapshotTree(moved);

      const BackgroundResult r = RunOrKill(bbs, c.args);
      EXPECT_TRUE(IsLink(link)) << "the link stays";
      if (ownLink) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(SnapshotTree(moved), before) << "a link of root's own is followed";
        continue;
      }
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.err, c.err);
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
      EXPECT_EQ(SnapshotTree(moved), before) << "nothing made, changed or removed there";
    }
  }

  // The drive's directory given as a link of the other user's is followed.
  Bbs bbs(kUtilArea, kNow);
  WriteFile(bbs.List(), kListText);
  WriteFile(bbs.Log(), kBarLog);
  const std::string drive = bbs.dir / "drive";
  ASSERT_EQ(symlink(bbs.driveC.c_str(), drive.c_str()), 0);
  ASSERT_EQ(lchown(drive.c_str(), 4242, 4242), 0);
  const RunResult r = bbs.Run({"/u"}, {{"TALY_DRIVE_C", drive}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(bbs.List()), CrLf({"FOO.ZIP  A file", "BAR.ZIP  (  13) Other file"}));
}

// ---- FIFOs and devices ---------------------------------------------------------------------

// A FIFO under any name that a run opens would make the open wait for its other end forever,
// with AREA.DAT locked, so that every later run on every node would wait too. Only regular
// files are read or written; anything else fails as an open fails.
TEST(HostileFilesE2E, AFifoOrADeviceNeverHangsARun) {
  struct Case {
    const char* name;
    std::string path;  // below the BBS directory
    bool device;       // a link to /dev/zero, not a FIFO
    std::vector<std::string> args;
    int exitCode;
    std::string message;  // on the console
    std::string err;
  };
  const std::string notRegular = ": not a regular file\n";
  const std::vector<Case> cases = {
      {"FILES.BBS, /i",
       "c/FILES/UTIL/FILES.BBS",
       false,
       {"/i"},
       0,
       "\r\nCant open C:\\FILES\\UTIL\\FILES.BBS\r\n",
       "taly: cannot open: C:\\FILES\\UTIL\\FILES.BBS" + notRegular},
      {"FILES.BBS, /u",
       "c/FILES/UTIL/FILES.BBS",
       false,
       {"/u"},
       0,
       "Cant open C:\\FILES\\UTIL\\FILES.BBS\r\n",
       "taly: cannot open: C:\\FILES\\UTIL\\FILES.BBS" + notRegular +
           "taly: warning: C:\\FILES\\UTIL\\BAR.ZIP: kept pending: cannot open "
           "C:\\FILES\\UTIL\\FILES.BBS" +
           notRegular},
      {"FILES.BBS a device, /i",
       "c/FILES/UTIL/FILES.BBS",
       true,
       {"/i"},
       0,
       "\r\nCant open C:\\FILES\\UTIL\\FILES.BBS\r\n",
       "taly: cannot open: C:\\FILES\\UTIL\\FILES.BBS" + notRegular},
      {"FILES.$$$, /i", "c/FILES/UTIL/FILES.$$$", false, {"/i"}, 0, " 2 Files processed", ""},
      {"FILES.$$$, /u", "c/FILES/UTIL/FILES.$$$", false, {"/u"}, 0, " Updating: ", ""},
      {"MAX.LOG",
       "MAX.LOG",
       false,
       {"/u"},
       0,
       " Cant open log file\r\n",
       "taly: cannot open: MAX.LOG" + notRegular +
           "taly: warning: MAX.LOG: nothing of it counted: cannot open" + notRegular},
      {"MAX.LOG a device",
       "MAX.LOG",
       true,
       {"/u"},
       0,
       " Cant open log file\r\n",
       "taly: cannot open: MAX.LOG" + notRegular +
           "taly: warning: MAX.LOG: nothing of it counted: cannot open" + notRegular},
      {"the mailer log",
       "MAILER.LOG",
       false,
       {"/mMAILER.LOG"},
       0,
       " Cant open mailer.log\r\n",
       "taly: cannot open: mailer.log" + notRegular +
           "taly: warning: mailer.log: nothing of it counted: cannot open" + notRegular},
      {"AREA.DAT", "AREA.DAT", false, {"/i"}, 74, "", "taly: cannot open: area.dat" + notRegular},
      {"TALY.LOG",
       "TALY.LOG",
       false,
       {"/i", "/f"},
       74,
       "",
       "taly: cannot open for appending: TALY.LOG" + notRegular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs(kUtilArea, kNow);
    WriteFile(bbs.List(), kListText);
    WriteFile(bbs.Log(), kBarLog);
    WriteFile(bbs.Mailer(), CrLf({Sent("C:\\FILES\\UTIL\\BAR.ZIP")}));
    const std::string path = bbs.dir / c.path;
    unlink(path.c_str());
    if (c.device) {
      ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
    } else {
      ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    }
    const BackgroundResult r = RunOrKill(bbs, c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    if (c.path.find("FILES.$$$") != std::string::npos) {
      EXPECT_EQ(ListDir(bbs.C("FILES/UTIL")).front(), "FILES.BBS");
      EXPECT_FALSE(PathExists(bbs.Temporary())) << "the FIFO went, the new list took its place";
      EXPECT_NE(ReadFile(bbs.List()), kListText);
    }
  }
}

// /dev/null as TALY.LOG (a sysop who wants no activity log but keeps /f in the batch file):
// it is written like a file and never flushed, which a device refuses.
TEST(HostileFilesE2E, TheNullDeviceAsActivityLogEndsACompleteRunNormally) {
  struct Case {
    const char* name;
    bool link;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"a link to /dev/null, /u /f", true, {"/u", "/f"}},
      {"a link to /dev/null, /i /f", true, {"/i", "/f"}},
      {"the device node itself, /u /f", false, {"/u", "/f"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.link && geteuid() != 0) {
      std::printf("[ skipped  ] %s: making a device node needs root\n", c.name);
      continue;
    }
    Bbs bbs(kUtilArea, kNow);
    WriteFile(bbs.List(), kListText);
    WriteFile(bbs.Log(), kBarLog);
    if (c.link) {
      ASSERT_EQ(symlink("/dev/null", bbs.ActivityLog().c_str()), 0);
    } else {
      ASSERT_EQ(mknod(bbs.ActivityLog().c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    const BackgroundResult r = RunOrKill(bbs, c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(" Done processing.\r\n"), std::string::npos) << r.out;
    EXPECT_NE(ReadFile(bbs.List()), kListText) << "the list was rewritten";
    struct stat st;
    ASSERT_EQ(stat(bbs.ActivityLog().c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "TALY.LOG is still the device";
  }
}

// ---- Signals -----------------------------------------------------------------------------------

// A run stopped by SIGTERM (shutdown), SIGINT (Ctrl-C) or SIGHUP (a closed terminal) while it
// writes a temporary file removes it, and ends with exit code 128 + the signal's number.
TEST(HostileFilesE2E, AStopSignalRemovesTheTemporaryFile) {
  if (!FaultSeamBuilt()) GTEST_SKIP() << "built without the fault seam";
  struct Case {
    const char* name;
    int signal;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"SIGTERM, /i", SIGTERM, {"/i"}}, {"SIGINT, /i", SIGINT, {"/i"}},
      {"SIGHUP, /i", SIGHUP, {"/i"}},   {"SIGTERM, /u", SIGTERM, {"/u", "/f"}},
      {"SIGINT, /u", SIGINT, {"/u"}},   {"SIGHUP, /u", SIGHUP, {"/u"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs(kUtilArea, kNow);
    WriteFile(bbs.List(), kListText);
    WriteFile(bbs.Log(), kBarLog);
    // The first write to the temporary file waits: the signal comes while it exists.
    const BackgroundRun run = StartInBackground(
        {.args = c.args,
         .cwd = bbs.dir.path,
         .env = {{"TALY_DRIVE_C", bbs.driveC}, {"TALY_FAULTS", "write@FILES.$$$#1=sleep5000"}},
         .frozenTime = kNow},
        bbs.dir / "run");
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    while (!PathExists(bbs.Temporary()) && !HasEnded(run) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(PathExists(bbs.Temporary())) << "the run never made its temporary file";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(run.pid, c.signal);
    const BackgroundResult r = WaitForRun(run);
    EXPECT_EQ(r.exitCode, 128 + c.signal);
    EXPECT_EQ(r.err, "");
    EXPECT_LT(r.ms, 5000) << "ended by the signal, not after the wait";
    EXPECT_EQ(ListDir(bbs.C("FILES/UTIL")), std::vector<std::string>{"FILES.BBS"});
    EXPECT_EQ(ReadFile(bbs.List()), kListText);
  }
}

// ---- Memory ------------------------------------------------------------------------------------

// Runs taly to its end and gives its peak resident memory in KiB.
long PeakMemoryKiB(const Bbs& bbs, const std::vector<std::string>& args, RunResult& result) {
  const BackgroundRun run = StartInBackground({.args = args,
                                               .cwd = bbs.dir.path,
                                               .env = {{"TALY_DRIVE_C", bbs.driveC}},
                                               .frozenTime = kNow},
                                              bbs.dir / "run");
  int status = 0;
  struct rusage usage = {};
  while (wait4(run.pid, &status, 0, &usage) < 0) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(run.outPath);
  result.err = ReadFile(run.errPath);
  return usage.ru_maxrss;
}

// The rest of a line beyond its first 255 bytes is streamed from the list to the temporary
// file: a line of 128 MiB costs no more memory than a short one, also when the counter
// update raises its counter and when the pass adds one.
TEST(HostileFilesE2E, MemoryStaysFlatWhateverTheLineLength) {
  constexpr off_t kLine = 128 << 20;
  // The end of the long line, and a continuation line after it, which every job passes over.
  const std::string kAfter = "\r\n   continued description\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string head;
    std::string newHead;
  };
  const std::vector<Case> cases = {
      {"/u raises the counter", {"/u"}, "BAR.ZIP  (  12) ", "BAR.ZIP  (  13) "},
      {"/i adds a counter", {"/i"}, "BAR.ZIP  Other ", "BAR.ZIP  (   0) Other "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs small(kUtilArea, kNow);
    WriteFile(small.List(), kListText);
    WriteFile(small.Log(), kBarLog);
    RunResult r;
    const long smallKiB = PeakMemoryKiB(small, c.args, r);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // One sparse line of 128 MiB (a head, then NUL bytes) and a short line after it.
    Bbs big(kUtilArea, kNow);
    WriteFile(big.List(), c.head);
    WriteFile(big.Log(), kBarLog);
    ASSERT_EQ(truncate(big.List().c_str(), kLine), 0);
    {
      std::FILE* f = std::fopen(big.List().c_str(), "ab");
      ASSERT_NE(f, nullptr);
      std::fputs(kAfter.c_str(), f);
      std::fclose(f);
    }
    const long bigKiB = PeakMemoryKiB(big, c.args, r);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::printf(
        "[ measured ] %s: peak memory %ld KiB with a short list, %ld KiB with a line of "
        "%lld MiB\n",
        c.name, smallKiB, bigKiB, static_cast<long long>(kLine >> 20));
    EXPECT_LT(bigKiB, smallKiB + 16 * 1024) << "the line is not held in memory";
    // The line came through whole: its new head, every NUL byte, and the line after it.
    struct stat st;
    ASSERT_EQ(stat(big.List().c_str(), &st), 0);
    const off_t grown = static_cast<off_t>(c.newHead.size() - c.head.size());
    const off_t after = static_cast<off_t>(kAfter.size());
    EXPECT_EQ(st.st_size, kLine + grown + after);
    std::FILE* f = std::fopen(big.List().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string head(c.newHead.size(), '\0');
    ASSERT_EQ(std::fread(head.data(), 1, head.size(), f), head.size());
    EXPECT_EQ(head, c.newHead);
    std::string tail(kAfter.size() + 4, '\0');
    ASSERT_EQ(std::fseek(f, static_cast<long>(st.st_size - after - 4), SEEK_SET), 0);
    ASSERT_EQ(std::fread(tail.data(), 1, tail.size(), f), tail.size());
    std::fclose(f);
    EXPECT_EQ(tail, std::string(4, '\0') + kAfter);
  }
}

}  // namespace
}  // namespace taly::test
